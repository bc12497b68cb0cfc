"""Page scripts in the real window: zoom keys that outlast a restart, outside links and the
addresses the default-browser open refuses."""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402

ZOOM = "return [document.documentElement.style.zoom, localStorage.getItem('htmlZoom')]"


class PageScripts(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("feat-page")
        self.srv = self.server(self.variant_)

    def wait_zoom(self, doc, zoom, what):
        fs.wait_value(lambda: doc.run(ZOOM), [zoom, zoom], 10, f"the zoom after {what}")

    def test_zoom_keys_and_the_zoom_kept_across_a_restart(self):
        run, doc, window = self.open_start_page(self.variant_)
        self.assertEqual(doc.run(ZOOM), ["", None])
        fs.chord(self.desktop, window, "ctrl", "equal")
        self.wait_zoom(doc, "110%", "Ctrl+=")
        fs.chord(self.desktop, window, "ctrl", "equal")
        self.wait_zoom(doc, "120%", "Ctrl+= again")
        fs.chord(self.desktop, window, "ctrl", "minus")
        self.wait_zoom(doc, "110%", "Ctrl+-")

        self.desktop.request_close(window)
        self.assertEqual(run.wait(15), 0, f"stderr:\n{run.stderr}")
        run, doc, window = self.open_start_page(self.variant_)
        self.wait_zoom(doc, "110%", "after a restart")
        fs.chord(self.desktop, window, "ctrl", "0")
        self.wait_zoom(doc, "100%", "Ctrl+0")

    def test_outside_links_go_to_the_default_browser_and_file_addresses_nowhere(self):
        fs.record_file_opens(self.home)
        outside = self.srv.other_host_url("/elsewhere?from=link")
        self.srv.page(self.variant_.start_path,
                      body=f"<a id='out' href='{outside}' target='_blank' "
                           f"style='{fs.BIG_LINK}'>another site</a>")
        run, doc, window = self.open_start_page(self.variant_)
        fs.click_element(self.desktop, window, doc, "#out")
        fs.wait_value(self.home.opened_addresses, [outside], 10,
                      "the outside link to reach the default browser")
        # The window stays where it was and never asks for the outside page itself.
        self.assertEqual(doc.run("return [location.href, document.getElementById('out').target]"),
                         [self.variant_.start_url, "_self"])
        self.assertEqual(self.srv.requests("/elsewhere"), [])

        kind, value = doc.settle("return await window.__KIRVANEL__.shell.open("
                                 "'file:///etc/passwd')")
        self.assertEqual(kind, "error", f"the file address was opened: {value!r}")
        # Had the file address gone to GIO, the recorder (its handler here, too) would have
        # noted it by the time a later address arrives.
        later = self.srv.other_host_url("/after-the-refusal")
        doc.run(f"await window.__KIRVANEL__.shell.open({json.dumps(later)})")
        kve2e.wait_for(lambda: later in self.home.opened_addresses(), 10,
                       f"the default browser to get {later}")
        self.assertEqual(self.home.opened_addresses(), [outside, later])

    def test_a_webgl_view_draws_at_once_after_going_back(self):
        # Like a panorama viewer, the page draws its WebGL view once and then only on input.
        green = (0, 153, 51)
        self.srv.page("/webgl", head="<style>html,body{margin:0;height:100%}"
                      "canvas{display:block;width:100%;height:100%}</style>",
                      body="""<canvas id='view'></canvas><script>
                        const c = document.getElementById('view');
                        c.width = innerWidth; c.height = innerHeight;
                        const gl = c.getContext('webgl');
                        gl.clearColor(0, 0.6, 0.2, 1);
                        gl.clear(gl.COLOR_BUFFER_BIT);
                      </script>""")
        self.srv.page("/next", body="<h1>next</h1>")
        run, doc, window = self.open_start_page(self.variant_)
        x, y, w, h = fs.client_rect(self.desktop, window)
        centre = (x + w // 2, y + h // 2)

        def shows_green():
            return fs.Screenshot(self.desktop).pixel(*centre) == green

        mark = self.srv.mark()
        doc.run("location.href = '/webgl'")
        webgl = self.wait_doc(self.srv, run, lambda d: d.top and d.path == "/webgl", since=mark)
        self.assertIs(webgl.run("return !!document.getElementById('view').getContext('webgl')"),
                      True)
        kve2e.wait_for(shows_green, 15, "the WebGL view to show")
        mark = self.srv.mark()
        webgl.run("location.href = '/next'")
        self.wait_doc(self.srv, run, lambda d: d.top and d.path == "/next", since=mark)
        kve2e.wait_for(lambda: not shows_green(), 15, "the next page to show")

        # The pointer stays where it is: nothing but the return may make the view draw.
        fs.chord(self.desktop, window, "ctrl", "bracketleft")
        kve2e.wait_for(shows_green, 10, "the WebGL view to show again after going back")


if __name__ == "__main__":
    kve2e.main()
