#include "desktop/src/platform/visibility.h"

#include <QAbstractNativeEventFilter>
#include <QEvent>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

namespace tavorin_desktop::visibility {

Cover from_x11_state(uint8_t state) {
  switch (state) {
    case XCB_VISIBILITY_UNOBSCURED:
      return Cover::None;
    case XCB_VISIBILITY_PARTIALLY_OBSCURED:
      return Cover::Partial;
    case XCB_VISIBILITY_FULLY_OBSCURED:
      return Cover::Full;
    default:
      return Cover::Unknown;
  }
}

bool can_be_seen(bool minimised, bool exposed, Cover cover) { return !minimised && exposed && cover != Cover::Full; }

namespace {

xcb_connection_t* x11() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return native ? native->connection() : nullptr;
}

// Adds visibility changes to what the native window reports, keeping the
// events Qt selected.
void select_visibility_changes(xcb_connection_t* c, xcb_window_t w) {
  xcb_get_window_attributes_reply_t* r = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
  if (!r) return;
  const uint32_t mask = r->your_event_mask | XCB_EVENT_MASK_VISIBILITY_CHANGE;
  std::free(r);
  xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(c);
}

}  // namespace

// Passes the X server's visibility reports on; every event goes on to Qt.
class X11Filter final : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7f) != XCB_VISIBILITY_NOTIFY) return false;
    const auto* v = reinterpret_cast<const xcb_visibility_notify_event_t*>(ev);
    Watch::instance().report_native(v->window, from_x11_state(v->state));
    return false;
  }
};

Watch& Watch::instance() {
  static Watch* watch = new Watch;  // lives as long as the application's windows
  return *watch;
}

Watch::Entry* Watch::find(const QWindow* w) {
  for (Entry& e : entries_)
    if (e.window == w) return &e;
  return nullptr;
}

Cover Watch::cover(const QWindow* w) const {
  if (!w) return Cover::Unknown;
  for (const Entry& e : entries_)
    if (e.window == w) return e.cover;
  return Cover::Unknown;
}

void Watch::forget_gone() {
  std::erase_if(entries_, [](const Entry& e) { return e.window.isNull(); });
}

void Watch::watch(QWindow* w) {
  if (!w) return;
  forget_gone();
  Entry* e = find(w);
  if (!e) {
    entries_.push_back({w, 0, Cover::Unknown});
    e = &entries_.back();
    w->installEventFilter(this);
  }
  xcb_connection_t* c = x11();
  // winId() would make the native window of a window never shown.
  if (!c || !w->handle()) return;
  const quintptr native = w->winId();
  if (native == e->native) return;
  // A native window made anew starts without reports.
  e->native = native;
  e->cover = Cover::Unknown;
  static X11Filter* filter = [] {
    auto* f = new X11Filter;
    qApp->installNativeEventFilter(f);
    return f;
  }();
  (void)filter;
  select_visibility_changes(c, xcb_window_t(native));
}

void Watch::report(QWindow* w, Cover c) {
  Entry* e = find(w);
  if (!e || e->cover == c) return;
  e->cover = c;
  emit changed(w, c);
}

void Watch::report_native(quintptr native, Cover c) {
  for (const Entry& e : entries_)
    if (e.native == native && e.window) return report(e.window, c);
}

bool Watch::eventFilter(QObject* watched, QEvent* e) {
  // The X server exposes parts of a window only where they can be seen (and
  // reports the window's visibility before it does): should the report of
  // an uncovering never come (the event mask set anew elsewhere), a window
  // once fully covered does not stay so in our records.
  if (e->type() == QEvent::Expose) {
    auto* w = qobject_cast<QWindow*>(watched);
    if (w && w->isExposed() && cover(w) == Cover::Full) report(w, Cover::Unknown);
  }
  return QObject::eventFilter(watched, e);
}

}  // namespace tavorin_desktop::visibility
