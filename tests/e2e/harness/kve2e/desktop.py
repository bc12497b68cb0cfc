"""A private X desktop: Xvfb, the openbox window manager and a D-Bus session bus."""

import os
import re
import select
import shutil
import subprocess
import tempfile

from . import x11
from .procs import Deadline, descendants, end_pids, end_popen, wait_for

SCREEN = (1920, 1080)


def _need(tool):
    path = shutil.which(tool)
    if not path:
        raise RuntimeError(f"{tool} is needed for the end-to-end tests but is not installed")
    return path


class SessionBus:
    """A private D-Bus session bus, ended by its process id."""

    def __init__(self):
        self.address = None
        self.pid = None
        self._dir = None

    def start(self):
        self._dir = tempfile.mkdtemp(prefix="kv-bus-")
        out = subprocess.run(
            [_need("dbus-daemon"), "--session", "--fork", "--print-address=1", "--print-pid=1",
             f"--address=unix:path={self._dir}/bus"],
            capture_output=True, text=True, timeout=20, check=True,
            env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self._dir})
        lines = out.stdout.split()
        self.address, self.pid = lines[0], int(lines[1])
        return self

    def stop(self):
        if self.pid:
            end_pids([self.pid])
            self.pid = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None


class Desktop:
    """Start with start(), end with stop(); stop() ends everything even after a failed start.
    With `bus` given, the desktop uses that session bus instead of one of its own."""

    def __init__(self, window_manager=True, bus=None):
        self.window_manager = window_manager
        self.display = None
        self._own_bus = bus is None
        self._bus = bus or SessionBus()
        self._xvfb = None
        self._wm = None
        self._dir = None

    @property
    def bus_address(self):
        return self._bus.address

    # --- life --------------------------------------------------------------------------------

    def start(self):
        try:
            self._dir = tempfile.mkdtemp(prefix="kv-desktop-")
            self._start_xvfb()
            if self._own_bus:
                self._bus.start()
            if self.window_manager:
                self._start_openbox()
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        end_popen(self._wm)
        self._wm = None
        if self._own_bus:
            self._bus.stop()
        end_popen(self._xvfb)
        self._xvfb = None
        if self._dir:
            shutil.rmtree(self._dir, ignore_errors=True)
            self._dir = None

    def pids(self):
        """Ids of the desktop's own processes (X server, window manager, bus) and their children."""
        out = set()
        for p in (self._xvfb, self._wm):
            if p is not None:
                out.add(p.pid)
                out.update(descendants(p.pid))
        if self._bus.pid:
            out.add(self._bus.pid)
            out.update(descendants(self._bus.pid))
        return out

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                [_need("Xvfb"), "-displayfd", str(write_fd), "-screen", "0",
                 f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            os.close(write_fd)
            write_fd = None
            deadline = Deadline(20)
            text = b""
            while not text.endswith(b"\n"):
                ready, _, _ = select.select([read_fd], [], [], deadline.left())
                if not ready:
                    raise RuntimeError("Xvfb did not report a display within 20 s")
                chunk = os.read(read_fd, 64)
                if not chunk:
                    raise RuntimeError(f"Xvfb ended before it was ready (status {self._xvfb.wait()})")
                text += chunk
            self.display = ":" + text.decode().strip()
        finally:
            os.close(read_fd)
            if write_fd is not None:
                os.close(write_fd)

    def _start_openbox(self):
        self._wm = subprocess.Popen(
            [_need("openbox"), "--sm-disable"], env=self.base_env(),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        # Openbox announces itself on the root window once it manages the screen.
        wait_for(lambda: self._wm.poll() is not None or self.root_property(
            "_NET_SUPPORTING_WM_CHECK"), 20, "openbox to manage the screen")
        if self._wm.poll() is not None:
            raise RuntimeError(f"openbox ended at start (status {self._wm.returncode})")

    def base_env(self):
        """The environment of the desktop's own helpers."""
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self._dir,
               "XDG_CONFIG_HOME": f"{self._dir}/config", "XDG_CACHE_HOME": f"{self._dir}/cache",
               "XDG_DATA_HOME": f"{self._dir}/data", "NO_AT_BRIDGE": "1", "LANG": "C.UTF-8"}
        if self.display:
            env["DISPLAY"] = self.display
        if self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    # --- X queries and input -------------------------------------------------------------------

    def _run(self, *args, check=True):
        env = self.base_env()
        out = subprocess.run(list(args), capture_output=True, text=True, env=env, timeout=30)
        if check and out.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({out.returncode}): {out.stderr.strip()}")
        return out

    def root_property(self, name):
        out = self._run("xprop", "-root", name, check=False)
        return out.stdout.strip() if out.returncode == 0 and "not found" not in out.stdout \
            and "no such atom" not in out.stdout else ""

    def window_property(self, window, name):
        out = self._run("xprop", "-id", str(window), name, check=False)
        if out.returncode != 0 or "not found" in out.stdout or "no such atom" in out.stdout:
            return ""
        return out.stdout.strip()

    def windows_of(self, pid):
        """Visible top-level windows whose _NET_WM_PID is `pid`."""
        out = self._run("xdotool", "search", "--onlyvisible", "--pid", str(pid), check=False)
        return [int(w) for w in out.stdout.split()]

    def wait_window(self, pid, timeout=30, alive=None):
        def found():
            if alive is not None and not alive():
                raise RuntimeError(f"process {pid} ended before it showed a window")
            wins = self.windows_of(pid)
            return wins[0] if wins else None
        return wait_for(found, timeout, f"a visible window of process {pid}")

    def geometry(self, window):
        """Client area (x, y, width, height) in root coordinates."""
        out = self._run("xdotool", "getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.stdout.split())
        return (int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"]))

    def window_name(self, window):
        """_NET_WM_NAME, or None when the window has none."""
        text = self.window_property(window, "_NET_WM_NAME")
        if "=" not in text:
            return None
        value = text.split("=", 1)[1].strip()
        return value[1:-1] if value.startswith('"') else value

    def net_wm_state(self, window):
        text = self.window_property(window, "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", text))

    def frame_extents(self, window):
        """(left, right, top, bottom) of the window manager's frame, None when there is none."""
        text = self.window_property(window, "_NET_FRAME_EXTENTS")
        numbers = [int(n) for n in re.findall(r"\d+", text.split("=", 1)[-1])] if text else []
        return tuple(numbers) if len(numbers) == 4 else None

    def screenshot(self, path):
        self._run("import", "-window", "root", str(path))
        return path

    def activate(self, window):
        self._run("xdotool", "windowactivate", "--sync", str(window))

    def key(self, window, *keys):
        """Real key presses into `window`, made the active window first."""
        self.activate(window)
        self._run("xdotool", "key", "--clearmodifiers", *keys)

    def click(self, window, x, y, button=1):
        """A real click at (x, y) inside the window's client area."""
        self.activate(window)
        self._run("xdotool", "mousemove", "--window", str(window), str(x), str(y),
                  "click", str(button))

    def request_close(self, window, via_wm=False):
        """Asks the window to close, as the user does; never destroys it from outside."""
        if via_wm:
            x11.request_close_via_wm(self.display, window)
        else:
            x11.send_delete_window(self.display, window)
