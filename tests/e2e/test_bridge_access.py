"""Who may call through the page bridge: the start page's site in window "quen", nobody else."""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402

# Bridge calls by name; each is a JavaScript expression giving the call's promise, with B the
# bridge and OPENED an address for the default browser.
CALLS = {
    "download_file": "B.invoke('download_file', {params: {url: location.origin + '/f.txt', "
                     "filename: 'f.txt'}})",
    "download_file_by_binary": "B.invoke('download_file_by_binary', {params: "
                               "{filename: 'b.txt', binary: [104, 105]}})",
    "unknown command": "B.invoke('no_such_command', {})",
    "window-state service": "B.invoke('plugin:window-state|save_window_state', {flags: 63})",
    "sign-in service": "B.invoke('plugin:oauth|start', {})",
    "is full screen": "B.window.getCurrent().isFullscreen()",
    "set full screen": "B.window.getCurrent().setFullscreen(true)",
    "start dragging": "B.window.getCurrent().startDragging()",
    "open in browser": "B.shell.open(OPENED)",
}


def settle_calls(names, opened):
    """A page snippet: settles each named call, giving {name: ["ok"|"error", value]}."""
    body = ",".join(f"{json.dumps(n)}: () => {CALLS[n]}" for n in names)
    return f"""
      const B = window.__KIRVANEL__;
      const OPENED = {json.dumps(opened)};
      const calls = {{{body}}};
      const out = {{}};
      for (const [name, call] of Object.entries(calls)) {{
        try {{ out[name] = ['ok', await call()]; }}
        catch (e) {{ out[name] = ['error', typeof e === 'string' ? e : String(e)]; }}
      }}
      return out;"""


# Messages a frame without the bridge could post straight to the message handler.
FORGED = """
  const h = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.kirvanel;
  if (!h) return {handler: false};
  const out = {handler: true};
  const tries = {
    'no token': ['', 'plugin:window-state|save_window_state', '{}'],
    'guessed token': ['0'.repeat(32), 'shell|open', JSON.stringify({url: OPENED})],
    'not a list': 'shell|open',
  };
  for (const [name, message] of Object.entries(tries)) {
    try { out[name] = ['ok', await h.postMessage(message)]; }
    catch (e) { out[name] = ['error', String(e)]; }
  }
  return out;"""


class BridgeAccess(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("plain")
        self.srv = self.server(self.variant_)

    def opened_url(self, tag):
        return self.srv.url(f"/opened-by-page/{tag}")

    def assert_refused(self, results, page_url):
        for name, (kind, value) in results.items():
            with self.subTest(call=name):
                self.assertEqual(kind, "error", f"{name} was not refused: {value!r}")
                # The refusal names the page's address; it never reached the program.
                self.assertIn(page_url, value)

    def assert_no_effect(self, window, downloads_before=()):
        self.assertEqual(self.home.opened_addresses(), [])
        self.assertNotIn("_NET_WM_STATE_FULLSCREEN", self.desktop.net_wm_state(window))
        self.assertEqual(sorted(p.name for p in self.home.downloads.iterdir()),
                         sorted(downloads_before))
        self.assertEqual(self.srv.requests("/f.txt"), [])

    def test_the_start_page_may_call_but_not_services(self):
        _, doc, window = self.open_start_page(self.variant_)
        opened = self.opened_url("start")
        results = doc.run(settle_calls(
            ["unknown command", "window-state service", "sign-in service", "is full screen",
             "open in browser"], opened))
        self.assertEqual(results["unknown command"],
                         ["error", "command no_such_command not found"])
        self.assertEqual(results["window-state service"], ["error", "Not allowed by the scope"])
        self.assertEqual(results["sign-in service"], ["error", "Not allowed by the scope"])
        self.assertEqual(results["is full screen"], ["ok", False])
        self.assertEqual(results["open in browser"], ["ok", None])
        kve2e.wait_for(lambda: self.home.opened_addresses() == [opened], 10,
                       f"the default browser to be asked for {opened}")

    def test_a_page_of_another_host_in_the_window_is_refused(self):
        run, doc, window = self.open_start_page(self.variant_)
        other = self.srv.other_host_url("/other")
        self.srv.page("/other")
        mark = self.srv.mark()
        doc.run(f"setTimeout(() => {{ location.href = {json.dumps(other)}; }}, 0)")
        page = self.wait_doc(self.srv, run, lambda d: d.top, since=mark)
        self.assertEqual(page.href, other)
        # The start scripts and the bridge object are there; the access rule refuses the calls.
        self.assertEqual(page.facts["bridge"], "object")
        self.assertIsNotNone(page.facts["quenConfig"])
        results = page.run(settle_calls(list(CALLS), self.opened_url("other")))
        self.assert_refused(results, other)
        self.assert_no_effect(window)

    def test_an_inner_frame_of_another_origin_gets_no_bridge(self):
        frame_url = self.srv.other_host_url("/frame")
        self.srv.page(self.variant_.start_path, body=f"<iframe src='{frame_url}'></iframe>")
        self.srv.page("/frame")
        run, doc, window = self.open_start_page(self.variant_)
        frame = self.wait_doc(self.srv, run, lambda d: not d.top)
        self.assertEqual(frame.href, frame_url)
        self.assertEqual(frame.facts["bridge"], "undefined")
        kind, value = frame.settle("return typeof window.top.__KIRVANEL__")
        self.assertEqual(kind, "error", f"the frame reached the top page's bridge: {value}")
        forged = frame.run(f"const OPENED = {json.dumps(self.opened_url('frame'))};" + FORGED)
        for name, outcome in forged.items():
            if name == "handler":
                continue
            with self.subTest(message=name):
                kind, value = outcome
                # The handler answers a refusal as a text beginning with "0".
                self.assertTrue(kind == "error" or (isinstance(value, str) and value[:1] == "0"),
                                f"{name} was accepted: {outcome}")
        self.assert_no_effect(window)

    def attack_while_leaving(self, target, route=None):
        """From a page of another host, starts a navigation to `target` and calls the bridge as
        fast as it can until the page is gone. Gives the addresses the default browser was
        asked for once the program has ended, and the answers that made it out."""
        run, doc, window = self.open_start_page(self.variant_)
        other = self.srv.other_host_url("/other")
        self.srv.page("/other")
        if route:
            self.srv.route(*route)
        mark = self.srv.mark()
        doc.run(f"setTimeout(() => {{ location.href = {json.dumps(other)}; }}, 0)")
        page = self.wait_doc(self.srv, run, lambda d: d.top, since=mark)
        # The page's own requests stop with the navigation; beacons outlive it.
        page.run(f"""
          const beacon = (kind, data) => navigator.sendBeacon('/_kv/report',
              JSON.stringify({{kind, doc: kv.doc, href: location.href, data}}));
          window.addEventListener('pagehide', () => beacon('gone', null));
          setTimeout(async () => {{
            location.href = {json.dumps(target)};
            for (let i = 0; ; i++) {{
              try {{
                beacon('leaving', ['ok', await window.__KIRVANEL__.shell.open(
                    {json.dumps(self.opened_url('leaving'))} + '/' + i)]);
              }} catch (e) {{ beacon('leaving', ['error', String(e)]); }}
            }}
          }}, 0)""")
        try:
            self.srv.wait_report("gone", where=lambda r: r.doc == page.id, timeout=20)
        except TimeoutError:
            # Kept for the back-forward cache, a page busy with its calls may not hide for a long
            # while; the calls it made while the next address took over are the ones that count.
            pass
        self.desktop.request_close(window)
        self.assertEqual(run.wait(15), 0)
        kve2e.wait_for(lambda: not self.home.opener_running(), 10, "the stand-in browser")
        answers = [r.data for r in self.srv.reports("leaving") if r.doc == page.id]
        return self.home.opened_addresses(), answers, other

    def test_another_host_stays_refused_while_it_navigates_away(self):
        # The leaving page still runs while the window loads the next address, and its last
        # calls may be answered after that address has taken over: the access rule must judge
        # the page that called, not the address being loaded.
        cases = [
            ("the start site", self.srv.url("/slow"),
             ("/slow", kve2e.Response(kve2e.harness_page(), delay=1))),
            ("built-in content", "kirvanel://localhost/nothing", None),
        ]
        for name, target, route in cases:
            for attempt in range(3):
                with self.subTest(target=name, attempt=attempt):
                    self.home = self.new_home()
                    opened, answers, other = self.attack_while_leaving(target, route)
                    self.assertEqual(opened, [], f"calls accepted from {other}")
                    for kind, value in answers:
                        self.assertEqual(kind, "error", f"accepted: {value!r}")
                        self.assertIn(other, value)

if __name__ == "__main__":
    kve2e.main()
