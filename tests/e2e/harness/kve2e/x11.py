"""Small X11 helpers: what xdotool and xprop do not do, done with Xlib through ctypes."""

import ctypes
import ctypes.util

_ClientMessage = 33
_SubstructureNotifyMask = 1 << 19
_SubstructureRedirectMask = 1 << 20


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]


_xlib = None


def _lib():
    global _xlib
    if _xlib is None:
        name = ctypes.util.find_library("X11")
        if not name:
            raise RuntimeError("libX11 not found")
        lib = ctypes.CDLL(name)
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(_Event)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        _xlib = lib
    return _xlib


def _send(display_name, window, message_type, data, to_root):
    lib = _lib()
    dpy = lib.XOpenDisplay(display_name.encode())
    if not dpy:
        raise RuntimeError(f"cannot open display {display_name}")
    try:
        ev = _Event()
        ev.xclient.type = _ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = lib.XInternAtom(dpy, message_type.encode(), 0)
        ev.xclient.format = 32
        for i, v in enumerate(data):
            ev.xclient.l[i] = lib.XInternAtom(dpy, v.encode(), 0) if isinstance(v, str) else v
        if to_root:
            target = lib.XDefaultRootWindow(dpy)
            mask = _SubstructureNotifyMask | _SubstructureRedirectMask
        else:
            target, mask = window, 0
        if not lib.XSendEvent(dpy, target, 0, mask, ctypes.byref(ev)):
            raise RuntimeError("XSendEvent failed")
        lib.XSync(dpy, 0)
    finally:
        lib.XCloseDisplay(dpy)


def send_delete_window(display_name, window):
    """The WM_DELETE_WINDOW message a window manager sends when the user closes a window."""
    _send(display_name, window, "WM_PROTOCOLS", ["WM_DELETE_WINDOW", 0], to_root=False)


def request_maximize(display_name, window):
    """_NET_WM_STATE add, both directions: as the window manager's maximize button does."""
    _send(display_name, window, "_NET_WM_STATE",
          [1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 2], to_root=True)


def request_close_via_wm(display_name, window):
    """_NET_CLOSE_WINDOW: asks the window manager to close the window as its close button does."""
    _send(display_name, window, "_NET_CLOSE_WINDOW", [0, 2], to_root=True)
