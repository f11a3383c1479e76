#pragma once
// The window's content: background with its glows, the title bar, the sign-in
// gate, the sidebar with the scrolling page area, the dismiss layers that close
// popups on an outside click, and the dialog layers.
//
// Pages plug in through the view registry (app/view.h): a feature registers a
// factory for its page kind, its capability's work area, or a dialog layer in
// install_views() (shell/views.cpp); kinds without a factory show a
// placeholder with the page header.
#include <QImage>
#include <QPointer>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "desktop/src/app/app.h"
#include "desktop/src/app/view.h"
#include "desktop/src/shell/sidebar.h"
#include "desktop/src/ui/ui.h"

class QScrollArea;

namespace tavorin_desktop::app {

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

class RootView : public PopupHost {
  Q_OBJECT
 public:
  // `hold_sign_in`: the sign-in screen is not built until release_sign_in()
  // (the account's state read at start-up may still come in and make it
  // unneeded); the login area stays empty until then.
  explicit RootView(Desktop& d, QWidget* parent = nullptr, bool hold_sign_in = false);
  void release_sign_in();

  // Brings every part in line with the controller (connected to changed()).
  void sync();

  void show_popup(QWidget* popup) override;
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
  void ensure_login();
  PageView* ensure_page(Page p);
  void sync_layers();
  void fit_overlays();
  void sync_files_banner();

  Desktop& d_;
  TitleBar* title_bar_;
  QStackedWidget* gate_;  // 0: sign-in, 1: body
  // Says which settings files start-up could not read, until dismissed.
  QPointer<QWidget> files_banner_;
  std::string files_banner_text_;
  QWidget* login_area_;
  PageView* login_ = nullptr;
  bool hold_sign_in_ = false;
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
  bool awaiting_background_ = false;  // the background drawn ahead is watched
  bool opaque_asked_ = false;  // marked opaque after the first frame
};

}  // namespace tavorin_desktop::app
