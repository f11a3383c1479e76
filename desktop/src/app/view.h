#pragma once
// What a view is to the window: the kinds of retained views (pages, work
// areas, dialog layers), the registry through which each feature plugs its
// views in, and the window's popup host. The window (shell/) builds itself
// from the registry and implements the host; views name only these.
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/ui/keyed_list.h"
#include "desktop/src/ui/ui.h"

namespace tavorin_desktop::app {

// A retained view: built once, then synced from the controller whenever it
// changed (and when it is shown). Pages are PageViews; so are the sign-in
// screen and the dialogs.
class PageView : public ui::Box {
  Q_OBJECT
 public:
  using ui::Box::Box;
  virtual void sync(const Desktop& d) = 0;
  // Notices the page shows below its scrolling content, outside the scroll
  // area (none by default): one shown there is in view at any window size and
  // moves none of the page's controls. Asked once, when the page is placed.
  virtual QWidget* notice_strip() { return nullptr; }
};

using ViewFactory = std::function<PageView*(Desktop& d, Page page)>;

// The work area of a capability page: what the capability does, below the
// frame every capability page shares (header card, notices, model gate).
// Built once per page and synced with it.
class WorkArea : public QWidget {
  Q_OBJECT
 public:
  using QWidget::QWidget;
  virtual void sync(const Desktop& d) = 0;
  // True when the area takes the window's height and scrolls inside itself
  // (a conversation); otherwise it sits in the card's padded body and the
  // page scrolls.
  virtual bool fills_height() const { return false; }
  // The area's own notices, shown in its page's notice strip (none by
  // default); asked once, when the page is built.
  virtual QWidget* notices() { return nullptr; }
};

using WorkAreaFactory = std::function<WorkArea*(Desktop& d, data::Domain domain)>;

// A view over the whole window (a dialog), shown while `visible` holds.
struct Layer {
  std::string name;  // element id of the layer
  std::function<PageView*(Desktop& d)> make;
  std::function<bool(const Desktop& d)> visible;
};

// Which view draws what.
class ViewRegistry {
 public:
  static ViewRegistry& instance();
  // One factory per page kind; a capability page is built once per Domain.
  void set_page(Page::Kind kind, ViewFactory f);
  const ViewFactory* page(Page::Kind kind) const;
  // One work area per capability domain; a domain without one (or with an
  // empty factory) shows the capability frame with an empty body.
  void set_work_area(data::Domain domain, WorkAreaFactory f);
  const WorkAreaFactory* work_area(data::Domain domain) const;
  // The sign-in screen.
  void set_login(std::function<PageView*(Desktop& d)> f);
  const std::function<PageView*(Desktop& d)>& login() const { return login_; }
  // Dialog layers, drawn over everything in the order added.
  void add_layer(Layer l);
  const std::vector<Layer>& layers() const { return layers_; }

 private:
  std::map<Page::Kind, ViewFactory> pages_;
  std::map<data::Domain::Value, WorkAreaFactory> work_areas_;
  std::function<PageView*(Desktop& d)> login_;
  std::vector<Layer> layers_;
};

// The clock a view's build budget is read on: the controller's time source.
inline ui::BuildClock build_clock(const Desktop& d) {
  return [time = d.time] { return time->now(); };
}

// The window's content view as the pages see it: it floats a page's popup
// (a menu, a drawer) above the page, in its own coordinates.
class PopupHost : public ui::Box {
  Q_OBJECT
 public:
  using ui::Box::Box;
  // Puts a floating popup of a page above the page and the dismiss layers;
  // the popup positions itself in the host's coordinates.
  virtual void show_popup(QWidget* popup) = 0;
  // The host `w` sits in; none outside a window's content.
  static PopupHost* of(QWidget* w);
};

}  // namespace tavorin_desktop::app
