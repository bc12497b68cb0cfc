"""Every way out of a run keeps what the page stored and the window state, and exits 0; signals
that a write can raise end nothing.

A desktop session that ends kills whatever a program leaves behind at once; here every process
left over from a run is killed with SIGKILL as soon as the program has exited, and the next run
must still see the value the page stored just before the quit request. The session's SIGTERM,
like Ctrl+C's SIGINT and a closed terminal's SIGHUP, reaches WebKit's processes too, together
with the program; they must still end with it, and a program started for the user (the default
browser) must not inherit what the program does with its signals.
"""

import itertools
import os
import pathlib
import re
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402
from kve2e.procs import TIME_SCALE  # noqa: E402

# How long before the quit request the page stores its value, one round each.
DELAYS_MS = (0, 15, 30, 45, 60, 75, 90, 100)


def command_name(pid):
    try:
        return pathlib.Path(f"/proc/{pid}/comm").read_text().strip()
    except OSError:
        return None


class Quit(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("quit")
        self.exit_times = []

    def start(self):
        run, doc, window = self.open_start_page(self.variant_)
        return run, doc, window

    def end_hard(self, run, requested_at):
        """Waits for the exit, then at once kills everything left of the run, as the end of a
        desktop session does."""
        pidfd = os.pidfd_open(run.pid)
        try:
            ended, _, _ = select.select([pidfd], [], [], 15 * TIME_SCALE)
        finally:
            os.close(pidfd)
        if not ended:
            self.fail(f"{run.name} still running 15 s after the quit request")
        # The program leads its own session; unreaped, its id still names the group.
        os.killpg(run.pid, signal.SIGKILL)
        self.exit_times.append(time.monotonic() - requested_at)
        status = run.proc.wait()
        for pid in run.leftovers():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        run.wait_leftovers_gone()
        return status

    def rounds(self, request_quit):
        """Stores a value, asks to quit `len(DELAYS_MS)` times; each next run must see it."""
        previous = None
        for n, delay in enumerate(DELAYS_MS + (None,)):
            run, doc, window = self.start()
            self.assertEqual(doc.run("return localStorage.getItem('kept')"), previous,
                             f"round {n}: the value stored before the last quit was lost")
            if delay is None:
                return
            previous = f"value {n} stored {delay} ms before the quit"
            doc.run(f"localStorage.setItem('kept', {previous!r})")
            time.sleep(delay / 1000)
            requested_at = time.monotonic()
            request_quit(run, window)
            status = self.end_hard(run, requested_at)
            self.assertEqual(status, 0, f"round {n}: stderr:\n{run.stderr}")

    def tearDown(self):
        if self.exit_times:
            times = ", ".join(f"{t * 1000:.0f}" for t in self.exit_times)
            print(f"\n{self.id()}: quit request to exit, ms: {times}", file=sys.stderr)
        super().tearDown()

    def test_close_keeps_what_the_page_stored(self):
        self.rounds(lambda run, window: self.desktop.request_close(window))

    def test_tray_quit_keeps_what_the_page_stored(self):
        self.rounds(lambda run, window: click_tray_item(self.desktop, run.pid, "Quit"))

    def test_termination_signals_keep_what_the_page_stored(self):
        signals = itertools.cycle([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
        self.rounds(lambda run, window: os.kill(run.pid, next(signals)))

    def test_termination_signals_to_the_whole_group_keep_what_the_page_stored(self):
        # As a session's end, Ctrl+C and a closed terminal send them: to WebKit's processes too.
        signals = itertools.cycle([signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
        self.rounds(lambda run, window: os.killpg(run.pid, next(signals)))

    def test_sigterm_saves_the_window_state(self):
        for to, send in (("the program", os.kill), ("its process group", os.killpg)):
            with self.subTest(to=to):
                home = self.new_home()
                run, doc, window = self.open_start_page(self.variant_, home=home)
                self.desktop._run("xdotool", "windowsize", str(window), "700", "500")
                fs.wait_value(lambda: fs.client_rect(self.desktop, window)[2:], (700, 500), 10,
                              "the window's inner size")
                self.assertFalse(home.window_state_file.exists())
                send(run.pid, signal.SIGTERM)
                self.assertEqual(run.wait(15), 0, f"stderr:\n{run.stderr}")
                record = fs.decode_state(home.window_state_file.read_bytes())["quen"]
                self.assertEqual((record["width"], record["height"]), (700.0, 500.0))
                self.assertEqual((record["visible"], record["maximized"]), (1, 0))

    def test_webkit_processes_end_with_the_program(self):
        # They hold the quit signals as the program does, so they end when the program lets them
        # go, or when it dies and their connection to it closes; nothing is left to kill.
        ways = (("SIGTERM to the process group", signal.SIGTERM, os.killpg, 0),
                ("SIGKILL to the program", signal.SIGKILL, os.kill, -signal.SIGKILL))
        for name, sig, send, status in ways:
            with self.subTest(name):
                run, doc, window = self.start()
                names = sorted(command_name(p) for p in run.tree()[1:])
                for expected in ("WebKitNetworkPr", "WebKitWebProces"):
                    self.assertIn(expected, names)
                send(run.pid, sig)
                self.assertEqual(run.wait(15), status, f"stderr:\n{run.stderr}")
                run.wait_leftovers_gone(10)

    def test_a_hung_network_process_holds_the_quit_for_seconds_only(self):
        run, doc, window = self.start()
        network = [p for p in run.tree() if command_name(p) == "WebKitNetworkPr"]
        self.assertEqual(len(network), 1, "the run's network process")
        os.kill(network[0], signal.SIGSTOP)
        self.addCleanup(os.kill, network[0], signal.SIGKILL)
        os.kill(run.pid, signal.SIGTERM)
        self.assertEqual(run.wait(10), 0, f"stderr:\n{run.stderr}")
        self.assertTrue(self.home.window_state_file.exists())


# Notes the signal state it was started with, then its address. awk itself changes neither (a
# shell clears the blocked mask as it starts).
_SIGNAL_RECORDER = """BEGIN {
  while ((getline line < "/proc/self/status") > 0)
    if (line ~ /^Sig(Blk|Ign):/) print line >> "OUT"
  print "address " ARGV[1] >> "OUT"
}
"""

_SIGNAL_RECORDER_ENTRY = """[Desktop Entry]
Type=Application
Name=Signal state recorder
Exec=awk -f {script} %u
NoDisplay=true
MimeType=x-scheme-handler/https;
"""


def signal_numbers(mask_hex):
    mask = int(mask_hex, 16)
    return {n + 1 for n in range(64) if mask >> n & 1}


class LaunchedPrograms(kve2e.E2ETestCase):
    def test_the_default_browser_starts_with_a_plain_signal_state(self):
        out = self.home.root / "browser-signals.txt"
        script = self.home.root / "signal-recorder.awk"
        script.write_text(_SIGNAL_RECORDER.replace("OUT", str(out)))
        apps = self.home.data / "applications"
        (apps / "kv-signal-recorder.desktop").write_text(
            _SIGNAL_RECORDER_ENTRY.format(script=script))
        (self.home.config / "mimeapps.list").write_text(
            "[Default Applications]\nx-scheme-handler/https=kv-signal-recorder.desktop\n")
        run, doc, window = self.open_start_page(self.variant("quit"))
        address = "https://elsewhere.example/page"
        doc.run(f"await window.__KIRVANEL__.shell.open({address!r})")
        lines = kve2e.wait_for(
            lambda: out.exists() and out.read_text().endswith(f"address {address}\n") and
            out.read_text().splitlines(), 10, "the default browser to start")
        state = dict(line.split(":", 1) for line in lines if line.startswith("Sig"))
        held = {signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGPIPE, signal.SIGXFSZ}
        self.assertEqual(signal_numbers(state["SigBlk"]), set())
        self.assertEqual(signal_numbers(state["SigIgn"]) & held, set())


class WriteSignals(kve2e.E2ETestCase):
    def test_a_download_over_the_file_size_limit_fails_alone(self):
        variant = self.variant("quit")
        # Room for what WebKit writes itself (its shared memory is sized with ftruncate).
        limit = 32 * 1024 * 1024
        server = self.server(variant)
        server.page(variant.start_path, body="<h1>start page</h1>")
        server.route("/big.bin", kve2e.Response(b"\x07" * (limit + limit // 2),
                                                content_type="application/octet-stream"))
        server.route("/small.bin", kve2e.Response(b"small", content_type="text/plain"))
        since = server.mark()
        run = kve2e.program.launch(None, self.desktop, self.home, argv=[
            "prlimit", f"--fsize={limit}", "--", str(variant.executable)])
        self.addCleanup(run.stop)
        doc = self.wait_doc(server, run, lambda d: d.top and d.path == variant.start_path,
                            since=since)
        call = ("return await window.__KIRVANEL__.invoke('download_file', {params: "
                "{url: location.origin + '/%s', filename: '%s'}})")
        self.assertEqual(doc.settle(call % ("big.bin", "big.bin"), timeout=60),
                         ("error", "File too large (os error 27)"))
        self.assertTrue(run.running(), f"stderr:\n{run.stderr}")
        self.assertEqual(doc.settle(call % ("small.bin", "small.bin")), ("ok", None))
        self.assertEqual((self.home.downloads / "small.bin").read_bytes(), b"small")
        self.assertFalse((self.home.downloads / "big.bin").exists())


def gdbus(desktop, dest, path, method, *params):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=desktop.bus_address)
    return subprocess.run(["gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                           "--method", method, "--", *params], env=env, check=True,
                          capture_output=True, text=True, timeout=10).stdout


def bus_names_of(desktop, pid):
    bus = ("org.freedesktop.DBus", "/org/freedesktop/DBus")
    names = re.findall(r"'(:[0-9.]+)'", gdbus(desktop, *bus, "org.freedesktop.DBus.ListNames"))
    out = []
    for name in names:
        try:
            owner = gdbus(desktop, *bus, "org.freedesktop.DBus.GetConnectionUnixProcessID", name)
        except subprocess.CalledProcessError:
            continue
        if re.search(rf"\b{pid}\b", owner):
            out.append(name)
    return out


def click_tray_item(desktop, pid, label):
    """Clicks a tray menu item as a panel does: through the indicator's exported menu."""
    path = "/org/ayatana/NotificationItem/main/Menu"
    for name in kve2e.wait_for(lambda: bus_names_of(desktop, pid), 10, "the program on the bus"):
        try:
            layout = gdbus(desktop, name, path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]")
        except subprocess.CalledProcessError:
            continue
        found = re.search(r"\((\d+), \{[^}]*'label': <'" + re.escape(label) + "'>", layout)
        if not found:
            raise AssertionError(f"no menu item {label!r} in {layout}")
        gdbus(desktop, name, path, "com.canonical.dbusmenu.Event", found.group(1), "clicked",
              "<0>", "0")
        return
    raise AssertionError(f"the program exports no menu at {path}")


if __name__ == "__main__":
    kve2e.main()
