#!/usr/bin/env python3
"""What the X tools cannot ask the X server, through libX11.

  x11_probe.py tray-owned [seconds]   waits until a system tray owns its
                                      selection (_NET_SYSTEM_TRAY_S0): exit 0,
                                      or 1 when none did in time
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

def tray_owned(dpy, limit):
    selection = X.XInternAtom(dpy, b"_NET_SYSTEM_TRAY_S0", 0)
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if X.XGetSelectionOwner(dpy, selection):
            return 0
        time.sleep(0.05)
    return 1


def main():
    dpy = X.XOpenDisplay(None)
    if not dpy:
        print("no X display", file=sys.stderr)
        return 2
    if sys.argv[1:2] == ["tray-owned"]:
        return tray_owned(dpy, float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    print(__doc__, file=sys.stderr)
    return 2


sys.exit(main())
