"""What the feature tests need beyond the harness: user-like key chords and clicks, the notices
a page shows, screen pixels, the window-state file, EWMH state changes and a rival key grab."""

import json
import os
import struct
import subprocess
import sys
import textwrap

from . import x11
from .procs import end_popen, wait_for

def wait_value(get, want, timeout, what):
    """Polls get() until it gives `want`; the failure names the last value seen."""
    last = []

    def reached():
        last[:] = [get()]
        return last[0] == want
    try:
        wait_for(reached, timeout, what, interval=0.05)
    except TimeoutError as e:
        raise TimeoutError(f"{e} (wanted {want!r}, last saw {last[0]!r})") from None


# --- input ---------------------------------------------------------------------------------


def chord(desktop, window, *keys):
    """Presses `keys` in order and lets go in reverse, as a hand does: the last key comes up
    while the modifiers are still held (xdotool's `key` lets go of them first). The window is
    made the active one first; with window None the keys go to whatever has the focus."""
    if window is not None:
        desktop.activate(window)
    args = []
    for k in keys:
        args += ["keydown", k]
    for k in reversed(keys):
        args += ["keyup", k]
    desktop._run("xdotool", *args)


# A link whose box does not hang on font metrics, which may change while fonts load.
BIG_LINK = "display:block;width:400px;height:80px;margin:10px;background:#eef"


def element_centre(doc, selector):
    """Centre of the first element matching `selector`, in the window's client coordinates
    (the web view fills the window)."""
    x, y = doc.run(f"""
      const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];""")
    return x, y


def click_element(desktop, window, doc, selector):
    """A real pointer click on the element."""
    desktop.click(window, *element_centre(doc, selector))


# --- notices in the page -------------------------------------------------------------------

# Keeps every notice box the page appends to its body, even after the box is gone again.
_WATCH_NOTICES = """
  if (!window.__kvNotices) {
    window.__kvNotices = [];
    new MutationObserver((changes) => {
      for (const c of changes) {
        for (const n of c.addedNodes) {
          if (n.nodeType === 1 && n.tagName === 'DIV' && n.parentNode === document.body &&
              n.id !== 'quen-top-dom') {
            window.__kvNotices.push(n.textContent);
          }
        }
      }
    }).observe(document.body, {childList: true});
  }"""


def watch_notices(doc):
    doc.run(_WATCH_NOTICES)


def notices(doc):
    """The texts of the notice boxes shown since watch_notices, in order."""
    return doc.run("return window.__kvNotices")


def wait_notices(doc, count, timeout=20):
    """The texts of the notices shown so far, once there are at least `count`."""
    def enough():
        seen = notices(doc)
        return seen if len(seen) >= count else None
    return wait_for(enough, timeout, f"{count} notices in the page", interval=0.05)


# --- screen --------------------------------------------------------------------------------


class Screenshot:
    """The whole X screen as 8-bit RGB, read with ImageMagick's import."""

    def __init__(self, desktop):
        out = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"],
                             capture_output=True, env=desktop.base_env(), timeout=30,
                             check=True)
        self.data = out.stdout
        from .desktop import SCREEN
        self.width, self.height = SCREEN
        if len(self.data) != self.width * self.height * 3:
            raise RuntimeError(f"import gave {len(self.data)} bytes for a {SCREEN} screen")

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])


# --- window-state file ---------------------------------------------------------------------

_ENTRY_TAIL = struct.Struct("<ddiiiiBBBB")
FIELDS = ("width", "height", "x", "y", "previous_x", "previous_y", "maximized", "visible",
          "decorated", "fullscreen")
DEFAULT_RECORD = dict(width=0.0, height=0.0, x=0, y=0, previous_x=0, previous_y=0,
                      maximized=0, visible=1, decorated=1, fullscreen=0)


def encode_state(entries):
    """The file's bytes for {label: record}; flag values are written as given (0, 1 or not)."""
    out = struct.pack("<Q", len(entries))
    for label, record in entries.items():
        raw = label.encode()
        out += struct.pack("<Q", len(raw)) + raw
        out += _ENTRY_TAIL.pack(*(record[f] for f in FIELDS))
    return out


def decode_state(data):
    """{label: record} from the file's bytes; fails on anything but a well-formed file."""
    (count,), at = struct.unpack_from("<Q", data, 0), 8
    entries = {}
    for _ in range(count):
        (length,) = struct.unpack_from("<Q", data, at)
        label = data[at + 8:at + 8 + length].decode()
        values = _ENTRY_TAIL.unpack_from(data, at + 8 + length)
        entries[label] = dict(zip(FIELDS, values))
        for f in FIELDS[6:]:
            if entries[label][f] not in (0, 1):
                raise ValueError(f"flag {f} of {label!r} is {entries[label][f]}")
        at += 8 + length + _ENTRY_TAIL.size
    if at != len(data):
        raise ValueError(f"{len(data) - at} bytes after the last entry")
    return entries


# --- X: window manager requests, map state, a rival key grab -------------------------------

def maximize(desktop, window):
    """Asks the window manager to maximize the window, as its maximize button does."""
    x11.request_maximize(desktop.display, window)


def client_rect(desktop, window):
    """The client area (x, y, width, height) in root coordinates, from xwininfo (xdotool's
    getwindowgeometry counts a window manager's frame offset twice)."""
    out = desktop._run("xwininfo", "-id", str(window)).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def frame_origin(desktop, window):
    """Top-left corner of the window manager's frame around the window, in root coordinates."""
    x, y, _, _ = client_rect(desktop, window)
    left, _, top, _ = desktop.frame_extents(window) or (0, 0, 0, 0)
    return x - left, y - top


def map_state(desktop, window):
    """"IsViewable", "IsUnMapped" or "IsUnviewable"; None when the window is gone."""
    out = desktop._run("xwininfo", "-id", str(window), check=False)
    for line in out.stdout.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


_GRABBER = textwrap.dedent("""
    import ctypes, ctypes.util, sys
    lib = ctypes.CDLL(ctypes.util.find_library("X11"))
    lib.XOpenDisplay.restype = ctypes.c_void_p
    lib.XDefaultRootWindow.restype = ctypes.c_ulong
    lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    lib.XStringToKeysym.restype = ctypes.c_ulong
    lib.XKeysymToKeycode.restype = ctypes.c_ubyte
    lib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    lib.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                             ctypes.c_int, ctypes.c_int, ctypes.c_int]
    lib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    failed = []
    HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
    on_error = HANDLER(lambda d, e: failed.append(1) or 0)
    lib.XSetErrorHandler(on_error)
    dpy = lib.XOpenDisplay(None)
    code = lib.XKeysymToKeycode(dpy, lib.XStringToKeysym(sys.argv[1].encode()))
    lib.XGrabKey(dpy, code, int(sys.argv[2]), lib.XDefaultRootWindow(dpy), 0, 1, 1)
    lib.XSync(dpy, 0)
    print("failed" if failed or not code else "grabbed", flush=True)
    sys.stdin.read()
""")

CONTROL_MASK, SHIFT_MASK = 1 << 2, 1 << 0


class KeyGrab:
    """Another X client holding a grab of `keysym` with `modifiers` on the root window until
    stop(); started with start(), which fails unless the grab was made."""

    def __init__(self, desktop, keysym, modifiers):
        self.desktop, self.keysym, self.modifiers = desktop, keysym, modifiers
        self.proc = None

    def start(self):
        self.proc = subprocess.Popen(
            [sys.executable, "-c", _GRABBER, self.keysym, str(self.modifiers)],
            env=self.desktop.base_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True, start_new_session=True)
        line = self.proc.stdout.readline().strip()
        if line != "grabbed":
            err = self.proc.stderr.read() if self.proc.poll() is not None else ""
            self.stop()
            raise RuntimeError(f"the rival grab of {self.keysym} was not made: {line!r} {err}")
        return self

    def stop(self):
        if self.proc is not None:
            end_popen(self.proc)
            for f in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
                f.close()
            self.proc = None


# --- the default browser -------------------------------------------------------------------

_EVERY_OPENER = """[Desktop Entry]
Type=Application
Name=Every-type recorder
Exec={exe} %u
NoDisplay=true
MimeType={types}
"""

# Whatever GIO would open for a file address (its scheme and the file's content types).
_FILE_TYPES = ("x-scheme-handler/file", "text/plain", "application/octet-stream",
               "inode/directory")


def record_file_opens(home):
    """Makes the harness's address recorder the default handler for file addresses too, so that
    a file address that got through to GIO would show up in home.opened_addresses()."""
    exe = home.root / "open-recorder"
    apps = home.data / "applications"
    types = "".join(t + ";" for t in _FILE_TYPES)
    (apps / "kv-feat-every-type.desktop").write_text(_EVERY_OPENER.format(exe=exe, types=types))
    mimeapps = home.config / "mimeapps.list"
    text = mimeapps.read_text()
    if "[Default Applications]" not in text:
        text += "[Default Applications]\n"
    text += "".join(f"{t}=kv-feat-every-type.desktop\n" for t in _FILE_TYPES)
    mimeapps.write_text(text)


def downloads_listing(home):
    """Every name in the download folder, hidden ones included, sorted."""
    return sorted(os.listdir(home.downloads))

