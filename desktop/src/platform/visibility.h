#pragma once
// How much of a window other windows cover, as the window system reports it.
//
// A window hidden behind others is still mapped and exposed, so exposure
// alone cannot tell that nobody sees it. On X11 a window that selects
// visibility changes hears from the X server whenever it becomes unobscured,
// partly or fully obscured (VisibilityNotify). Where there is no such report
// (Wayland, the offscreen platform, or a compositing manager, which reports
// every window unobscured) the cover stays unknown and callers go by exposure
// alone.
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <cstdint>
#include <vector>

namespace tavorin_desktop::visibility {

enum class Cover {
  Unknown,  // no report
  None,     // nothing covers the window
  Partial,  // some of it can be seen
  Full,     // other windows cover all of it
};

// The cover an X11 VisibilityNotify state names (0 unobscured, 1 partially
// obscured, 2 fully obscured); Unknown for anything else.
Cover from_x11_state(uint8_t state);

// Whether anything of a window can be seen: not minimised, exposed, and not
// fully covered by other windows. An unknown cover counts as seen.
bool can_be_seen(bool minimised, bool exposed, Cover cover);

// The covers of the windows watched, one record for the application.
class Watch : public QObject {
  Q_OBJECT
 public:
  static Watch& instance();

  // Starts watching `w` once it has a native window: on X11 its native
  // window selects visibility changes (again after it was made anew); on
  // other platforms nothing happens and its cover stays unknown.
  void watch(QWindow* w);
  // The last report for `w`; Unknown before any, or for a window not watched.
  Cover cover(const QWindow* w) const;
  // Records what the window system says of `w` and tells `changed` when it
  // differs. The X11 filter calls it; tests stand in for the window system.
  void report(QWindow* w, Cover c);

 signals:
  void changed(QWindow* w, Cover c);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  struct Entry {
    QPointer<QWindow> window;
    quintptr native = 0;  // the native window the X server names in its reports
    Cover cover = Cover::Unknown;
  };
  friend class X11Filter;
  void report_native(quintptr native, Cover c);
  Entry* find(const QWindow* w);
  void forget_gone();

  std::vector<Entry> entries_;
};

}  // namespace tavorin_desktop::visibility
