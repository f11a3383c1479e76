#include "desktop/src/platform/macwin.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace tavorin_desktop::macwin {

namespace {
std::atomic<int> policy{int(ActivationPolicy::Regular)};
}  // namespace

void disable_native_fullscreen(QWidget*) {}

namespace {

xcb_connection_t* x11() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto* native = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return native ? native->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(r);
  return a;
}

std::vector<xcb_atom_t> wm_states(xcb_connection_t* c, xcb_window_t w, xcb_atom_t state) {
  std::vector<xcb_atom_t> out;
  xcb_get_property_reply_t* r =
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, state, XCB_ATOM_ATOM, 0, 1024), nullptr);
  if (r && r->format == 32 && r->type == XCB_ATOM_ATOM) {
    const auto* v = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

// Asks for the skip-taskbar state both ways the window manager reads it: the
// property (what a window about to be mapped carries; Qt keeps states it does
// not know when it maps the window) and the request to the root window (what
// a mapped window needs).
void apply_skip_taskbar(QWidget* window, bool skip) {
  xcb_connection_t* c = x11();
  if (!c || !window) return;
  const auto w = xcb_window_t(window->winId());
  const xcb_atom_t state = atom(c, "_NET_WM_STATE");
  const xcb_atom_t skip_taskbar = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
  if (state == XCB_ATOM_NONE || skip_taskbar == XCB_ATOM_NONE) return;
  std::vector<xcb_atom_t> states = wm_states(c, w, state);
  std::erase(states, skip_taskbar);
  if (skip) states.push_back(skip_taskbar);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, state, XCB_ATOM_ATOM, 32, uint32_t(states.size()), states.data());
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = w;
  ev.type = state;
  ev.data.data32[0] = skip ? 1 : 0;  // add or remove
  ev.data.data32[1] = skip_taskbar;
  ev.data.data32[3] = 1;  // from an application
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}

// The window manager drops the state when the window is withdrawn (hidden to
// the tray): each show asks for it again, before the window is mapped.
class SkipTaskbarOnShow final : public QObject {
 public:
  using QObject::QObject;
  bool skip = false;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType()) apply_skip_taskbar(static_cast<QWidget*>(o), skip);
    return false;
  }
};

}  // namespace

void set_dock_icon_hidden(bool hidden, QWidget* window) {
  policy.store(int(hidden ? ActivationPolicy::Accessory : ActivationPolicy::Regular));
  if (!window || !x11()) return;
  // Found by its name: without Q_OBJECT a typed findChild would match any child.
  static const QString kName = QStringLiteral("skip-taskbar-on-show");
  auto* keeper = dynamic_cast<SkipTaskbarOnShow*>(window->findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
  if (!keeper) {
    keeper = new SkipTaskbarOnShow(window);
    keeper->setObjectName(kName);
    window->installEventFilter(keeper);
  }
  keeper->skip = hidden;
  apply_skip_taskbar(window, hidden);
}

ActivationPolicy activation_policy() { return ActivationPolicy(policy.load()); }

}  // namespace tavorin_desktop::macwin
