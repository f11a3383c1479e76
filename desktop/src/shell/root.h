#pragma once
// The window's content: background with its glows, the title bar, the sign-in
// gate, the sidebar with the scrolling page area, the dismiss layers that close
// popups on an outside click, and the dialog layers.
//
// Pages plug in through the view registry: a feature registers a factory for
// its page kind, its capability's work area, or a dialog layer in
// install_views() (app_views.cpp); kinds without a factory show a placeholder
// with the page header.
#include <QImage>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/shell/sidebar.h"
#include "desktop/src/ui/ui.h"

class QScrollArea;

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

// Registers every view that is built (idempotent). Called once before the
// first root view is made.
void install_views();

// The title and subtitle text keys of a page's header.
std::pair<std::string, std::string> page_head_keys(Page p);

// A page that is not built yet: its header only.
class PlaceholderPage : public PageView {
  Q_OBJECT
 public:
  PlaceholderPage(Page page, QWidget* parent = nullptr);
  void sync(const Desktop& d) override;
  ui::PageHead* head() const { return head_; }

 private:
  Page page_;
  ui::PageHead* head_;
};

// The in-window title bar: brand, engine pill, update pill (signed in), or
// empty (signed out).
class TitleBar : public ui::Box {
  Q_OBJECT
 public:
  explicit TitleBar(QWidget* parent = nullptr);
  void sync(const Desktop& d);

  ui::Text* engine_label() const { return engine_label_; }
  ui::Box* update_pill() const { return update_pill_; }
  ui::Box* brand() const { return brand_; }

 signals:
  void restart_clicked();
  void dismiss_update_clicked();

 private:
  ui::Box* brand_;
  ui::Text* name_;
  ui::Text* subtitle_;
  ui::Dot* engine_dot_;
  ui::Text* engine_label_;
  ui::Box* update_pill_;
  ui::Box* restart_;
  ui::Box* dismiss_;
};

// A transparent layer over the page that closes a popup when clicked.
class DismissLayer : public QWidget {
  Q_OBJECT
 public:
  DismissLayer(const QString& id, QWidget* parent);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* e) override;
};

// Starts drawing the window's background (its gradient and glows, for the
// theme in use, at `size` and `dpr`) on the background pool, so the first
// frame of a window of that size only copies it; called once the theme is
// known, before the window is built.
void prepare_background(QSize size, qreal dpr);

class RootView : public ui::Box {
  Q_OBJECT
 public:
  explicit RootView(Desktop& d, QWidget* parent = nullptr);

  // Brings every part in line with the controller (connected to changed()).
  void sync();

  // Puts a floating popup of a page above the page and the dismiss layers;
  // the popup positions itself in the root view's coordinates.
  void show_popup(QWidget* popup);
  static RootView* of(QWidget* w);

  TitleBar* title_bar() const { return title_bar_; }
  // The sidebar and the content area (one scrolling host per page built so
  // far) are built at the first sign-in: null before it.
  sidebar::Sidebar* sidebar() const { return sidebar_; }
  QStackedWidget* content() const { return content_; }
  PageView* page_view(Page p) const;
  PageView* current_page() const;
  DismissLayer* models_dismiss() const { return models_dismiss_; }
  DismissLayer* cap_dismiss() const { return cap_dismiss_; }
  bool body_shown() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  // The sidebar and the content area, kept out of the first frame of a
  // signed-out start, which never shows them.
  void ensure_body();
  PageView* ensure_page(Page p);
  void sync_layers();
  void fit_overlays();

  Desktop& d_;
  TitleBar* title_bar_;
  QStackedWidget* gate_;  // 0: sign-in, 1: body
  QWidget* login_area_;
  PageView* login_ = nullptr;
  sidebar::Sidebar* sidebar_ = nullptr;
  QStackedWidget* content_ = nullptr;
  // Per page: what the content stack shows (its scroll area, or the area with
  // the page's notice strip below it) and the page.
  std::map<std::string, std::pair<QWidget*, PageView*>> pages_;
  DismissLayer* models_dismiss_;
  DismissLayer* cap_dismiss_;
  std::vector<QPointer<QWidget>> popups_;
  std::map<std::string, PageView*> layers_;
  // The painted background for the current size, pixel ratio and theme.
  QImage background_;
  qreal background_dpr_ = 0;
  bool background_light_ = false;
};

}  // namespace tavorin_desktop::app
