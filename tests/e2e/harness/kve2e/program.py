"""Starting the program under test and watching it."""

import json
import os
import pathlib
import subprocess
import tempfile
import time
import urllib.parse

from .procs import Deadline, alive, descendants, end_pids, end_popen, wait_for

# Passed through from the test runner's environment (sanitizer builds and the like).
_PASS_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH")


class Variant:
    """A build of the program with one compiled-in configuration (tests/e2e/configs/NAME.json)."""

    def __init__(self, name, executable, config_file):
        self.name = name
        self.executable = pathlib.Path(executable)
        self.config_file = pathlib.Path(config_file)
        self.config = json.loads(self.config_file.read_text())

    @property
    def start_url(self):
        return self.config["windows"][0]["url"] if self.config.get("windows") else None

    @property
    def port(self):
        """The start page's port; every variant's start page is on 127.0.0.1."""
        for w in self.config.get("windows", []):
            port = urllib.parse.urlsplit(w["url"]).port
            if port:
                return port
        return None

    @property
    def start_path(self):
        return urllib.parse.urlsplit(self.start_url).path or "/"

    @property
    def window(self):
        return self.config["windows"][0]


_started = set()


def started_pids():
    """Ids of the programs this harness has started and not yet waited for."""
    return {p for p in _started}


def _starttime(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            stat = f.read().decode(errors="replace")
        return int(stat[stat.rfind(")") + 2:].split()[19])
    except (OSError, IndexError, ValueError):
        return None


class Running:
    """One run of the program. Use as a context manager or call stop()."""

    def __init__(self, variant, desktop, env, cwd, argv=None):
        self.variant = variant
        self.name = variant.name if variant is not None else pathlib.Path(argv[0]).name
        self.desktop = desktop
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv or [str(variant.executable)], env=env, cwd=cwd,
                                     stdin=subprocess.DEVNULL, stdout=self._out,
                                     stderr=self._err, start_new_session=True)
        self.pid = self.proc.pid
        _started.add(self.pid)
        self._seen = {}  # pid -> start time of every process seen below the program

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _note_children(self):
        for pid in descendants(self.pid):
            self._seen.setdefault(pid, _starttime(pid))

    def running(self):
        self._note_children()
        return self.proc.poll() is None

    def wait(self, timeout=30):
        """The exit status; fails when the program is still running after `timeout` s."""
        deadline = Deadline(timeout)
        while self.proc.poll() is None:
            self._note_children()
            if deadline.passed():
                raise TimeoutError(f"{self.name} still running after {timeout:g} s")
            time.sleep(0.03)
        return self.proc.returncode

    @property
    def returncode(self):
        return self.proc.poll()

    @property
    def stderr(self):
        if self._err.closed:
            return self._stderr
        self._err.seek(0)
        return self._err.read().decode(errors="replace")

    @property
    def stdout(self):
        if self._out.closed:
            return self._stdout
        self._out.seek(0)
        return self._out.read().decode(errors="replace")

    def window(self, timeout=30):
        """The program's visible top-level window (X id)."""
        wid = self.desktop.wait_window(self.pid, timeout, alive=self.running)
        self._note_children()
        return wid

    def tree(self):
        """The program's process and those below it, as they are now."""
        return [self.pid] + descendants(self.pid) if self.proc.poll() is None else []

    def leftovers(self):
        """Processes that ran below the program and are still running (after it ended)."""
        self._note_children()
        return [p for p, t in self._seen.items() if alive(p) and _starttime(p) == t]

    def wait_leftovers_gone(self, timeout=10):
        wait_for(lambda: not self.leftovers(), timeout,
                 f"the processes below {self.name} to end", interval=0.05)

    def stop(self):
        """Ends the program and whatever it started; its output stays readable."""
        if self._err.closed:
            return
        end_popen(self.proc)
        _started.discard(self.pid)
        end_pids(self.leftovers())
        self._stdout, self._stderr = self.stdout, self.stderr
        self._out.close()
        self._err.close()


def program_env(desktop, home, lang="C.UTF-8", extra=None):
    """The program's whole environment: nothing of the test runner's own leaks in."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": desktop.display,
           "DBUS_SESSION_BUS_ADDRESS": desktop.bus_address, "NO_AT_BRIDGE": "1"}
    if lang is not None:
        env["LANG"] = lang
    for k in _PASS_THROUGH:
        if k in os.environ:
            env[k] = os.environ[k]
    if home is not None:
        env.update(home.env())
    for k, v in (extra or {}).items():
        if v is None:
            env.pop(k, None)
        else:
            env[k] = v
    return env


def launch(variant, desktop, home, lang="C.UTF-8", env=None, argv=None):
    """Starts `variant` (or, with variant None, the command `argv`) on the desktop."""
    cwd = str(home.root) if home is not None else "/"
    return Running(variant, desktop, program_env(desktop, home, lang, env), cwd, argv)
