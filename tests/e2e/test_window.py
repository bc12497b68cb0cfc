"""The main window's size and full-screen state as the window manager sees them."""

import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402


class WindowSettings(kve2e.E2ETestCase):
    def test_full_screen_covers_the_screen(self):
        # Whether or not the window is resizable; a window that is not keeps its natural size
        # unless full screen lifts that.
        for name in ("fullscreen", "fullscreen-fixed"):
            with self.subTest(name):
                self.home = self.new_home()
                run, doc, window = self.open_start_page(name)
                full = (0, 0) + kve2e.SCREEN
                kve2e.wait_for(lambda: self.desktop.geometry(window) == full, 10,
                               f"the window to cover the screen {full} "
                               f"(is {self.desktop.geometry(window)})")
                self.assertIn("_NET_WM_STATE_FULLSCREEN", self.desktop.net_wm_state(window))
                kve2e.wait_for(
                    lambda: doc.run("return [innerWidth, innerHeight]") == list(kve2e.SCREEN),
                    10, "the page to fill the screen")
                self.assertIs(doc.run("return await window.__KIRVANEL__.window.getCurrent()"
                                      ".isFullscreen()"), True)
                self.desktop.request_close(window)
                self.assertEqual(run.wait(15), 0, f"stderr:\n{run.stderr}")
                saved = fs.decode_state(self.home.window_state_file.read_bytes())["quen"]
                self.assertEqual((saved["width"], saved["height"], saved["fullscreen"]),
                                 (float(kve2e.SCREEN[0]), float(kve2e.SCREEN[1]), 1))

    def test_windowed_has_the_configured_inner_size_and_keeps_its_title_bar(self):
        variant = self.variant("plain")
        run, doc, window = self.open_start_page(variant)
        size = (int(variant.window["width"]), int(variant.window["height"]))
        kve2e.wait_for(lambda: self.desktop.geometry(window)[2:] == size, 10,
                       f"the inner size {size} (is {self.desktop.geometry(window)[2:]})")
        kve2e.wait_for(lambda: doc.run("return [innerWidth, innerHeight]") == list(size), 10,
                       "the page to get the inner size")
        state = self.desktop.net_wm_state(window)
        for unwanted in ("_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",
                         "_NET_WM_STATE_BELOW", "_NET_WM_STATE_MAXIMIZED_VERT"):
            self.assertNotIn(unwanted, state)
        # hide_title_bar is true in this configuration: only the page sees it.
        frame = self.desktop.frame_extents(window)
        self.assertIsNotNone(frame)
        self.assertGreater(frame[2], 0, f"no title bar: frame extents {frame}")
        self.assertIs(doc.run("return await window.__KIRVANEL__.window.getCurrent()"
                              ".isFullscreen()"), False)


if __name__ == "__main__":
    kve2e.main()
