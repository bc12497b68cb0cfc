"""The activation shortcut hides and shows the window; one held elsewhere ends the start."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402

SHORTCUT = ("ctrl", "shift", "k")  # "CmdOrCtrl+Shift+K" in the configuration


class ActivationShortcut(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("feat-shortcut")

    def shown(self, run, window):
        return (self.desktop.windows_of(run.pid) == [window] and
                fs.map_state(self.desktop, window) == "IsViewable")

    def active(self):
        return self.desktop._run("xdotool", "getactivewindow", check=False).stdout.strip()

    def test_the_shortcut_hides_and_shows_the_window(self):
        run, _, window = self.open_start_page(self.variant_)
        for _ in range(2):
            fs.chord(self.desktop, None, *SHORTCUT)
            kve2e.wait_for(lambda: fs.map_state(self.desktop, window) == "IsUnMapped" and
                           not self.desktop.windows_of(run.pid), 10, "the window to be hidden")
            fs.chord(self.desktop, None, *SHORTCUT)
            kve2e.wait_for(lambda: self.shown(run, window), 10, "the window to be shown")
            fs.wait_value(self.active, str(window), 10, "the shown window to get the focus")
        self.assertTrue(run.running())

    def test_a_shortcut_taken_by_another_program_ends_the_start(self):
        grab = fs.KeyGrab(self.desktop, "k", fs.CONTROL_MASK | fs.SHIFT_MASK).start()
        self.addCleanup(grab.stop)
        run = self.launch(self.variant_)
        self.assertEqual(run.wait(30), 101, f"stderr:\n{run.stderr}")
        last = (run.stderr.rstrip("\n").splitlines() or [""])[-1]
        # The message, then ": " and why the shortcut service refused.
        self.assertTrue(last.startswith("Error registering global evoke shortcuts!: "),
                        f"stderr:\n{run.stderr}")


if __name__ == "__main__":
    kve2e.main()
