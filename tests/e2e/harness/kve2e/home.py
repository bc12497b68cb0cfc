"""A temporary home folder with every XDG folder inside it, and a recording default browser."""

import os
import pathlib
import shutil
import stat
import tempfile

IDENTIFIER = "com.quen.d63acd"
PRODUCT = "Kirvanel"

_RECORDER = """#!/bin/sh
# Stands in for the user's default browser: notes each address it is asked to open.
printf '%s\\n' "$1" >> "{log}"
"""

_DESKTOP = """[Desktop Entry]
Type=Application
Name=Address recorder
Exec={exe} %u
NoDisplay=true
MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;
"""


class Home:
    def __init__(self, root=None):
        self._owned = root is None
        self.root = pathlib.Path(root or tempfile.mkdtemp(prefix="kv-home-"))
        self.config = self.root / ".config"
        self.data = self.root / ".local" / "share"
        self.cache = self.root / ".cache"
        self.state = self.root / ".local" / "state"
        self.runtime = self.root / "runtime"
        self.downloads = self.root / "Downloads"
        self.opened_log = self.root / "opened-addresses.txt"
        for d in (self.config, self.data, self.cache, self.state, self.downloads):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        (self.config / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        self._install_recorder()

    def _install_recorder(self):
        exe = self.root / "open-recorder"
        exe.write_text(_RECORDER.format(log=self.opened_log))
        exe.chmod(exe.stat().st_mode | stat.S_IXUSR)
        apps = self.data / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "kv-recorder.desktop").write_text(_DESKTOP.format(exe=exe))
        schemes = ("http", "https", "mailto")
        defaults = "".join(f"x-scheme-handler/{s}=kv-recorder.desktop\n" for s in schemes)
        (self.config / "mimeapps.list").write_text("[Default Applications]\n" + defaults)

    @property
    def data_folder(self):
        return self.config / PRODUCT

    @property
    def window_state_file(self):
        return self.config / IDENTIFIER / ".window-state"

    def opened_addresses(self):
        """Addresses handed to the default browser so far."""
        try:
            return self.opened_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def opener_running(self):
        """Whether a stand-in browser of this home is still at work (it may not have noted its
        address yet)."""
        exe = str(self.root / "open-recorder").encode()
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if exe in f.read():
                        return True
            except OSError:
                continue
        return False

    def env(self):
        return {
            "HOME": str(self.root),
            "XDG_CONFIG_HOME": str(self.config),
            "XDG_DATA_HOME": str(self.data),
            "XDG_CACHE_HOME": str(self.cache),
            "XDG_STATE_HOME": str(self.state),
            "XDG_RUNTIME_DIR": str(self.runtime),
        }

    def remove(self):
        if self._owned:
            # A test may have made parts read-only or odd; make them removable first.
            for dirpath, dirnames, _ in os.walk(self.root):
                for d in dirnames:
                    try:
                        os.chmod(os.path.join(dirpath, d), 0o700)
                    except OSError:
                        pass
            shutil.rmtree(self.root, ignore_errors=True)
