#!/usr/bin/env python3
"""What the X tools cannot ask the X server, through libX11.

  x11_probe.py answers                exit 0 when the display ($DISPLAY)
                                      takes a connection, 2 otherwise
  x11_probe.py tray-owned [seconds]   waits until a system tray owns its
                                      selection (_NET_SYSTEM_TRAY_S0): exit 0,
                                      or 1 when none did in time
  x11_probe.py tray-icon <pid> [seconds]
                                      waits until the tray holds an icon of
                                      process <pid> that is shown, and prints
                                      its middle ("x y" on the screen): exit
                                      0, or 1 when none was there in time
"""
import ctypes
import ctypes.util
import sys
import time

X = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
c_ulong, c_int, c_void_p = ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p


X.XOpenDisplay.restype = c_void_p
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = c_ulong
X.XDefaultRootWindow.argtypes = [c_void_p]
X.XInternAtom.restype = c_ulong
X.XInternAtom.argtypes = [c_void_p, ctypes.c_char_p, c_int]
X.XGetSelectionOwner.restype = c_ulong
X.XGetSelectionOwner.argtypes = [c_void_p, c_ulong]
X.XQueryTree.argtypes = [c_void_p, c_ulong, ctypes.POINTER(c_ulong), ctypes.POINTER(c_ulong),
                         ctypes.POINTER(ctypes.POINTER(c_ulong)), ctypes.POINTER(ctypes.c_uint)]
X.XFree.argtypes = [c_void_p]
X.XGetWindowProperty.argtypes = [c_void_p, c_ulong, c_ulong, ctypes.c_long, ctypes.c_long, c_int,
                                 c_ulong, ctypes.POINTER(c_ulong), ctypes.POINTER(c_int),
                                 ctypes.POINTER(c_ulong), ctypes.POINTER(c_ulong),
                                 ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
X.XTranslateCoordinates.argtypes = [c_void_p, c_ulong, c_ulong, c_int, c_int,
                                    ctypes.POINTER(c_int), ctypes.POINTER(c_int),
                                    ctypes.POINTER(c_ulong)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", c_int), ("y", c_int), ("width", c_int), ("height", c_int),
                ("border_width", c_int), ("depth", c_int), ("visual", c_void_p),
                ("root", c_ulong), ("c_class", c_int), ("bit_gravity", c_int),
                ("win_gravity", c_int), ("backing_store", c_int),
                ("backing_planes", c_ulong), ("backing_pixel", c_ulong),
                ("save_under", c_int), ("colormap", c_ulong), ("map_installed", c_int),
                ("map_state", c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", c_int), ("screen", c_void_p)]


X.XGetWindowAttributes.argtypes = [c_void_p, c_ulong, ctypes.POINTER(XWindowAttributes)]
IS_VIEWABLE = 2
# A window may go while it is looked at (a menu closing, an icon embedded
# again): its error answers "not there" rather than ending the probe.
ERROR_HANDLER = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)(lambda dpy, event: 0)
X.XSetErrorHandler(ERROR_HANDLER)

def tray_owned(dpy, limit):
    selection = X.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if X.XGetSelectionOwner(dpy, selection):
            return 0
        time.sleep(0.05)
    return 1


def children(dpy, win):
    root, parent = c_ulong(), c_ulong()
    kids, n = ctypes.POINTER(c_ulong)(), ctypes.c_uint()
    if not X.XQueryTree(dpy, win, ctypes.byref(root), ctypes.byref(parent),
                        ctypes.byref(kids), ctypes.byref(n)):
        return []
    out = [kids[i] for i in range(n.value)]
    if kids:
        X.XFree(kids)
    return out


def window_pid(dpy, win):
    atom = X.XInternAtom(dpy, b"_NET_WM_PID", 0)
    kind, fmt, count, after = c_ulong(), c_int(), c_ulong(), c_ulong()
    data = ctypes.POINTER(ctypes.c_ubyte)()
    if X.XGetWindowProperty(dpy, win, atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                            ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0:
        return None
    pid = ctypes.cast(data, ctypes.POINTER(c_ulong))[0] if data and count.value else None
    if data:
        X.XFree(data)
    return pid


def shown_icon(dpy, pid):
    """The middle of a shown window of `pid` that another program's window
    holds (the tray embeds its icons into its own window), or None."""
    todo = [w for top in children(dpy, X.XDefaultRootWindow(dpy))
            if window_pid(dpy, top) != pid for w in children(dpy, top)]
    while todo:
        win = todo.pop()
        attrs = XWindowAttributes()
        if not X.XGetWindowAttributes(dpy, win, ctypes.byref(attrs)):
            continue
        if attrs.map_state == IS_VIEWABLE and window_pid(dpy, win) == pid \
                and attrs.width > 1 and attrs.height > 1:
            x, y, child = c_int(), c_int(), c_ulong()
            X.XTranslateCoordinates(dpy, win, X.XDefaultRootWindow(dpy), attrs.width // 2,
                                    attrs.height // 2, ctypes.byref(x), ctypes.byref(y),
                                    ctypes.byref(child))
            return x.value, y.value
        todo.extend(children(dpy, win))
    return None


def tray_icon(dpy, pid, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        at = shown_icon(dpy, pid)
        if at:
            print(*at)
            return 0
        time.sleep(0.05)
    return 1


def main():
    dpy = X.XOpenDisplay(None)
    if not dpy:
        print("no X display", file=sys.stderr)
        return 2
    if sys.argv[1:2] == ["answers"]:
        return 0
    if sys.argv[1:2] == ["tray-owned"]:
        return tray_owned(dpy, float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    if sys.argv[1:2] == ["tray-icon"] and len(sys.argv) > 2:
        return tray_icon(dpy, int(sys.argv[2]), float(sys.argv[3]) if len(sys.argv) > 3 else 20)
    print(__doc__, file=sys.stderr)
    return 2


sys.exit(main())
