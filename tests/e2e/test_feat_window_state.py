"""The saved window state: written at close, the window brought back as it was left."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402

MAXIMIZED = {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"}


class WindowState(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("feat-state")
        self.configured = (int(self.variant_.window["width"]),
                           int(self.variant_.window["height"]))

    def start(self):
        run, _, window = self.open_start_page(self.variant_)
        return run, window

    def close(self, run, window):
        """Closes the window as the user does; the saved records once the program has ended."""
        self.desktop.request_close(window)
        self.assertEqual(run.wait(15), 0, f"stderr:\n{run.stderr}")
        data = self.home.window_state_file.read_bytes()
        entries = fs.decode_state(data)
        self.assertEqual(list(entries), ["quen"])
        self.assertEqual(len(data), 56)
        return entries["quen"]

    def wait_size(self, window, size):
        fs.wait_value(lambda: fs.client_rect(self.desktop, window)[2:], size, 10,
                      "the window's inner size")

    def wait_frame_at(self, window, origin):
        fs.wait_value(lambda: fs.frame_origin(self.desktop, window), origin, 10,
                      "the window frame's top-left corner")

    def test_size_and_place_come_back_after_a_restart(self):
        self.assertFalse(self.home.window_state_file.exists())
        run, window = self.start()
        self.wait_size(window, self.configured)
        first = self.close(run, window)
        self.assertEqual((first["width"], first["height"]), self.configured)
        self.assertEqual((first["visible"], first["decorated"], first["maximized"],
                          first["fullscreen"]), (1, 1, 0, 0))

        run, window = self.start()
        self.desktop._run("xdotool", "windowmove", str(window), "300", "200")
        self.desktop._run("xdotool", "windowsize", str(window), "700", "500")
        self.wait_size(window, (700, 500))
        self.wait_frame_at(window, (300, 200))
        moved = self.close(run, window)
        self.assertEqual((moved["width"], moved["height"]), (700.0, 500.0))
        self.assertEqual((moved["x"], moved["y"]), (300, 200))
        self.assertEqual((moved["previous_x"], moved["previous_y"]), (first["x"], first["y"]))

        run, window = self.start()
        self.wait_size(window, (700, 500))
        self.wait_frame_at(window, (300, 200))
        self.assertFalse(MAXIMIZED & self.desktop.net_wm_state(window))

    def test_a_window_maximized_at_close_comes_back_maximized(self):
        run, window = self.start()
        self.wait_size(window, self.configured)
        self.desktop._run("xdotool", "windowmove", str(window), "300", "200")
        self.wait_frame_at(window, (300, 200))
        fs.maximize(self.desktop, window)
        kve2e.wait_for(lambda: MAXIMIZED <= self.desktop.net_wm_state(window), 10,
                       "the window to be maximized")
        record = self.close(run, window)
        self.assertEqual(record["maximized"], 1)
        # Size and place stay those of the window before it was maximized.
        self.assertEqual((record["width"], record["height"]), self.configured)
        self.assertEqual((record["previous_x"], record["previous_y"]), (300, 200))

        # Runs that leave it alone keep where it returns to.
        for later in range(2):
            run, window = self.start()
            fs.wait_value(lambda: MAXIMIZED & self.desktop.net_wm_state(window), MAXIMIZED, 10,
                          "the window maximized again")
            again = self.close(run, window)
            self.assertEqual((again["maximized"], again["previous_x"], again["previous_y"]),
                             (1, 300, 200), f"after untouched run {later + 1}")

        run, window = self.start()
        fs.wait_value(lambda: MAXIMIZED & self.desktop.net_wm_state(window), MAXIMIZED, 10,
                      "the window maximized again")

    def test_unusable_files_are_ignored_and_replaced(self):
        odd = dict(fs.DEFAULT_RECORD, width=500.0, height=400.0, x=100, y=100)
        cases = {
            # Counts as no saved state: applying it would make the window 0 by 0 at (0, 0).
            "a default record": fs.encode_state({"quen": fs.DEFAULT_RECORD}),
            "a flag byte of 2": fs.encode_state({"quen": dict(odd, visible=2)}),
            "fewer entries than counted": fs.encode_state({"quen": odd})[:-1],
        }
        for name, content in cases.items():
            with self.subTest(name):
                self.home = self.new_home()
                self.home.window_state_file.parent.mkdir(parents=True)
                self.home.window_state_file.write_bytes(content)
                run, window = self.start()
                self.wait_size(window, self.configured)
                record = self.close(run, window)
                self.assertEqual((record["width"], record["height"]), self.configured)
                self.assertEqual(record["visible"], 1)


if __name__ == "__main__":
    kve2e.main()
