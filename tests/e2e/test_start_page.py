"""The main window on its start page: address, user agent, window.quenConfig, start scripts."""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402

FIELDS = ("url", "hide_title_bar", "fullscreen", "width", "height", "resizable", "url_type",
          "always_on_top", "disabled_web_shortcuts", "activation_shortcut")

# What the listeners of the start scripts do, in the order they must do it, around the test
# page's own DOMContentLoaded listeners (see pages/order.html).
ORDER = ["toast", "top-dom", "behaviour", "page-document-listener", "style",
         "page-window-listener"]


def page_json(window_config):
    """window.quenConfig as JSON.stringify writes it: the fields in record order."""
    def js(v):
        return int(v) if isinstance(v, float) and v.is_integer() else v
    return json.dumps({k: js(window_config[k]) for k in FIELDS}, separators=(",", ":"),
                      ensure_ascii=False)


class StartPage(kve2e.E2ETestCase):
    def test_opens_the_start_page_with_the_windows_user_agent(self):
        for name in ("plain", "fullscreen"):  # url_type "web" and "local" alike
            with self.subTest(variant=name):
                variant = self.variant(name)
                run, doc, window = self.open_start_page(variant)
                ua = variant.config["user_agent"]["windows"]
                self.assertEqual(doc.href, variant.start_url)
                self.assertEqual(doc.facts["userAgent"], ua)
                self.assertEqual(self.server(variant).requests(variant.start_path)[0].user_agent,
                                 ua)
                self.assertEqual(self.desktop.window_name(window), "")
                # The second window entry is never used: its address is never asked for.
                self.assertEqual(self.server(variant).requests("/second-window"), [])
                run.stop()

    def test_quen_config_holds_the_first_window_config(self):
        variant = self.variant("plain")
        _, doc, _ = self.open_start_page(variant)
        self.assertEqual(doc.facts["quenConfig"], page_json(variant.window))
        members = doc.run("return Object.entries(window.quenConfig)"
                          ".map(([k, v]) => [k, typeof v])")
        self.assertEqual([k for k, _ in members], list(FIELDS))
        self.assertEqual(dict(members)["width"], "number")

    def test_start_scripts_run_in_order_in_every_document(self):
        variant = self.variant("plain")
        server = self.server(variant)
        server.route(variant.start_path,
                     kve2e.Response((kve2e.server.PAGES_DIR / "order.html").read_bytes()))
        expected_config = page_json(variant.window)
        run, doc, _ = self.open_start_page(variant)

        def check(report, what):
            with self.subTest(document=what):
                early = report.data["early"]
                # The configuration assignment and the bridge came before the document's scripts;
                # the notice script's work waits for DOMContentLoaded.
                self.assertEqual(early["config"], expected_config)
                self.assertEqual(early["bridge"], "object")
                self.assertEqual(early["toast"], "undefined")
                self.assertFalse(early["topDom"])
                self.assertEqual(report.data["log"], ORDER)
                self.assertEqual(report.data["toast"], "function")
                self.assertEqual(report.data["config"], expected_config)

        first = server.wait_report("order", where=lambda r: r.doc == doc.id)
        check(first, "start page")

        mark = server.mark()
        doc.run("setTimeout(() => location.reload(), 0)")
        reloaded = self.wait_doc(server, run, lambda d: d.top, since=mark)
        self.assertEqual(reloaded.href, variant.start_url)
        check(server.wait_report("order", where=lambda r: r.doc == reloaded.id, since=mark),
              "after a reload")

        mark = server.mark()
        reloaded.run("setTimeout(() => { location.href = '/pages/order.html?next'; }, 0)")
        moved = self.wait_doc(server, run, lambda d: d.top, since=mark)
        self.assertEqual(moved.path, "/pages/order.html")
        check(server.wait_report("order", where=lambda r: r.doc == moved.id, since=mark),
              "after a navigation")


if __name__ == "__main__":
    kve2e.main()
