"""unittest glue: one private desktop per test class, a fresh home and clean server per test.

A test file ends with `kve2e.main()` and is run as
    python3 test_x.py --program NAME=PATH [--program ...] [--artifacts DIR] [unittest options]
where NAME is a configuration in tests/e2e/configs/NAME.json and PATH the program built with it.
"""

import argparse
import pathlib
import re
import shutil
import sys
import unittest

from .desktop import Desktop
from .home import Home
from .program import Variant, launch
from .procs import Deadline
from .server import PageServer

CONFIGS_DIR = pathlib.Path(__file__).resolve().parent.parent.parent / "configs"

_programs = {}
_artifacts = None


class E2ETestCase(unittest.TestCase):
    window_manager = True

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop(window_manager=cls.window_manager).start()
        cls._servers = {}

    @classmethod
    def tearDownClass(cls):
        for s in cls._servers.values():
            s.stop()
        cls.desktop.stop()

    def setUp(self):
        if _artifacts:
            shutil.rmtree(self._artifact_dir(), ignore_errors=True)
        self.home = self.new_home()
        for s in self._servers.values():
            s.reset()
        self._runs = 0

    def new_home(self):
        home = Home()
        self.addCleanup(home.remove)
        return home

    # --- the program -------------------------------------------------------------------------

    @staticmethod
    def variant(name):
        if name not in _programs:
            raise unittest.SkipTest(f"program variant {name!r} was not given (--program)")
        return _programs[name]

    def server(self, variant):
        """The page server on the variant's fixed start-page port, started on first use."""
        variant = self.variant(variant) if isinstance(variant, str) else variant
        port = variant.port
        if port not in self._servers:
            type(self)._servers[port] = PageServer(port).start()
        return self._servers[port]

    def launch(self, variant, home=None, lang="C.UTF-8", env=None):
        """Starts the program; it is stopped (by id, with what it started) after the test."""
        variant = self.variant(variant) if isinstance(variant, str) else variant
        home = self.home if home is None else home
        run = launch(variant, self.desktop, home, lang=lang, env=env)
        self._runs += 1
        number = self._runs
        self.addCleanup(self._finish_run, run, number)
        return run

    def _finish_run(self, run, number):
        try:
            if _artifacts and self._failed() and run.running():
                out = self._artifact_dir()
                self.desktop.screenshot(out / f"run{number}.png")
        finally:
            run.stop()
            stderr = run.stderr
            if _artifacts:
                (self._artifact_dir() / f"run{number}.stderr").write_text(stderr)

    def open_start_page(self, variant, **launch_args):
        """Starts the program and waits for its start page: (run, document, window id)."""
        variant = self.variant(variant) if isinstance(variant, str) else variant
        server = self.server(variant)
        if not server.has_route(variant.start_path):
            server.page(variant.start_path, body="<h1>start page</h1>")
        since = server.mark()
        run = self.launch(variant, **launch_args)
        doc = self.wait_doc(server, run, lambda d: d.top and d.path == variant.start_path,
                            since=since)
        return run, doc, run.window()

    def wait_doc(self, server, run, where, since=0, timeout=30):
        """Like server.wait_doc, failing at once with the program's stderr if it ends."""
        deadline = Deadline(timeout)
        while True:
            try:
                return server.wait_doc(where, since=since, timeout=min(1.0, deadline.left()))
            except TimeoutError:
                if not run.running():
                    self.fail(f"{run.name} ended with status {run.returncode} before "
                              f"the page reported; stderr:\n{run.stderr}")
                if deadline.passed():
                    seen = [(r.kind, r.href) for r in server.reports()[since:]]
                    asked = [(r.method, r.host, r.path) for r in server.requests()]
                    raise TimeoutError(
                        f"no matching document within {timeout:g} s; reports: {seen}; "
                        f"requests: {asked}; stderr:\n{run.stderr}") from None

    # --- failure details ---------------------------------------------------------------------

    def _failed(self):
        result = getattr(getattr(self, "_outcome", None), "result", None)
        if result is None:
            return False
        # A failed subTest is recorded under a stand-in that names the test case.
        return any(getattr(t, "test_case", t) is self for t, _ in result.errors + result.failures)

    def _artifact_dir(self):
        name = re.sub(r"[^A-Za-z0-9_.-]+", "_", self.id())
        d = _artifacts / name
        d.mkdir(parents=True, exist_ok=True)
        return d


def main():
    global _artifacts
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--program", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--artifacts", type=pathlib.Path)
    args, rest = parser.parse_known_args()
    for item in args.program:
        name, _, path = item.partition("=")
        _programs[name] = Variant(name, path, CONFIGS_DIR / f"{name}.json")
    if args.artifacts:
        _artifacts = args.artifacts
        _artifacts.mkdir(parents=True, exist_ok=True)
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
