"""The local web server the program under test is pointed at.

It serves the pages a test registers (and tests/e2e/pages/ under /pages/), records every request,
collects what pages report (POST /_kv/report) and lets a test run snippets inside a live document
(see harness.js).
"""

import errno
import http.server
import itertools
import json
import os
import pathlib
import socket
import threading
import time
import urllib.parse

from .procs import Deadline

_HERE = pathlib.Path(__file__).resolve().parent
PAGES_DIR = _HERE.parent.parent / "pages"
HARNESS_JS = _HERE / "harness.js"

_POLL_SECONDS = 10


def harness_page(body="", head="", title="kv test page"):
    """A complete HTML page that loads the harness script first thing in its head."""
    return (f"<!DOCTYPE html><html><head><meta charset='utf-8'><title>{title}</title>"
            f"<script src='/_kv/harness.js'></script>{head}</head><body>{body}</body></html>")


class Response:
    def __init__(self, body=b"", status=200, content_type="text/html; charset=utf-8",
                 headers=None, delay=0.0):
        self.body = body.encode() if isinstance(body, str) else body
        self.status = status
        self.content_type = content_type
        self.headers = dict(headers or {})
        self.delay = delay


class Request:
    def __init__(self, method, path, query, headers, body, received):
        self.method, self.path, self.query = method, path, query
        self.headers, self.body, self.received = headers, body, received

    @property
    def host(self):
        return self.headers.get("Host", "")

    @property
    def user_agent(self):
        return self.headers.get("User-Agent", "")


class Report:
    def __init__(self, raw, host, received):
        self.kind = raw.get("kind")
        self.doc = raw.get("doc")
        self.top = raw.get("top")
        self.href = raw.get("href", "")
        self.data = raw.get("data")
        self.host = host
        self.received = received  # time.monotonic() when it arrived

    @property
    def path(self):
        return urllib.parse.urlsplit(self.href).path

    def __repr__(self):
        return f"Report({self.kind!r}, {self.href!r}, {self.data!r})"


class PageError(Exception):
    """A snippet run in a page threw or its promise rejected; `value` is what it threw."""

    def __init__(self, value):
        super().__init__(value)
        self.value = value


class Document:
    """One live document that loaded harness.js (a page or an inner frame)."""

    def __init__(self, server, hello):
        self.server = server
        self.id = hello.doc
        self.hello = hello
        self.href = hello.href
        self.top = hello.top
        self.host = hello.host

    @property
    def facts(self):
        return self.hello.data

    @property
    def path(self):
        return urllib.parse.urlsplit(self.href).path

    def settle(self, js, timeout=20):
        """Runs `js` as the body of an async function in the document: ('ok', value) or
        ('error', what it threw)."""
        return self.server._run_job(self.id, js, timeout)

    def run(self, js, timeout=20):
        kind, value = self.settle(js, timeout)
        if kind == "error":
            raise PageError(value)
        return value

    def __repr__(self):
        return f"Document({self.href!r}, top={self.top})"


class PageServer:
    def __init__(self, port, pages_dir=PAGES_DIR):
        self.port = port
        self.pages_dir = pathlib.Path(pages_dir)
        self._lock = threading.Condition()
        self._routes = {}
        self._requests = []
        self._reports = []
        self._jobs = {}  # doc id -> list of pending jobs
        self._delivered = {}  # doc id -> the job last handed to it, until it is answered
        self._results = {}
        self._answered = set()
        self._ids = itertools.count(1)
        self._servers = []
        self._threads = []
        self._stopping = False

    # --- life --------------------------------------------------------------------------------

    def start(self, busy_wait=None):
        """Binds the fixed port. Another run of the same tests (another build folder) may hold
        it for a while, so a busy port is retried for `busy_wait` seconds (KV_E2E_PORT_WAIT,
        default 30) before the start fails."""
        handler = self._handler_class()
        if busy_wait is None:
            busy_wait = float(os.environ.get("KV_E2E_PORT_WAIT", "30"))
        deadline = Deadline(busy_wait)
        while True:
            try:
                self._servers.append(_Server(("127.0.0.1", self.port), handler, socket.AF_INET))
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE:
                    raise
                if deadline.passed():
                    raise RuntimeError(
                        f"port {self.port} on 127.0.0.1 is still busy after {busy_wait:g} s: the "
                        "program's configuration fixes this port, so end whatever holds it "
                        f"(ss -ltnp 'sport = :{self.port}')") from e
                time.sleep(0.2)
        # "localhost" may resolve to ::1 first; answer there too when the machine has it.
        try:
            self._servers.append(_Server(("::1", self.port), handler, socket.AF_INET6))
        except OSError:
            pass
        for s in self._servers:
            t = threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.1},
                                 daemon=True)
            t.start()
            self._threads.append(t)
        return self

    def stop(self):
        with self._lock:
            self._stopping = True
            self._lock.notify_all()
        for s in self._servers:
            s.shutdown()
            s.server_close()
        self._servers.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def reset(self):
        """Forgets routes, requests, reports and documents (between tests)."""
        with self._lock:
            self._routes.clear()
            self._requests.clear()
            self._reports.clear()
            self._jobs.clear()
            self._delivered.clear()
            self._results.clear()
            self._answered.clear()

    # --- addresses ---------------------------------------------------------------------------

    def url(self, path="/", host="127.0.0.1"):
        return f"http://{host}:{self.port}{path}"

    def other_host_url(self, path="/"):
        """The same server under another host name: another site as the program sees it."""
        return self.url(path, host="localhost")

    # --- content -----------------------------------------------------------------------------

    def route(self, path, answer):
        """`answer` is a Response, a text (an HTML page) or a callable(Request) -> Response."""
        with self._lock:
            self._routes[path] = answer

    def has_route(self, path):
        with self._lock:
            return path in self._routes

    def page(self, path, body="", head="", **response):
        self.route(path, Response(harness_page(body, head), **response))

    # --- what happened -----------------------------------------------------------------------

    def requests(self, path=None):
        with self._lock:
            return [r for r in self._requests if path is None or r.path == path]

    def reports(self, kind=None):
        with self._lock:
            return [r for r in self._reports if kind is None or r.kind == kind]

    def mark(self):
        """A point in the report stream; wait_report(since=mark) sees only later reports."""
        with self._lock:
            return len(self._reports)

    def wait_report(self, kind, where=None, since=0, timeout=30):
        deadline = Deadline(timeout)
        with self._lock:
            while True:
                for r in self._reports[since:]:
                    if r.kind == kind and (where is None or where(r)):
                        return r
                if deadline.passed():
                    seen = [(r.kind, r.href) for r in self._reports[since:]]
                    raise TimeoutError(
                        f"no {kind!r} report within {timeout:g} s; reports seen: {seen}")
                self._lock.wait(min(0.5, deadline.left()) or 0.01)

    def wait_doc(self, where=None, since=0, timeout=30):
        """The first document (after `since`) that said hello and matches `where`."""
        hello = self.wait_report(
            "hello", where=(lambda r: where(Document(self, r))) if where else None,
            since=since, timeout=timeout)
        return Document(self, hello)

    def wait_request(self, path, timeout=30):
        deadline = Deadline(timeout)
        with self._lock:
            while True:
                for r in self._requests:
                    if r.path == path:
                        return r
                if deadline.passed():
                    raise TimeoutError(f"no request for {path} within {timeout:g} s")
                self._lock.wait(min(0.5, deadline.left()) or 0.01)

    # --- inside ------------------------------------------------------------------------------

    def _run_job(self, doc, js, timeout):
        deadline = Deadline(timeout)
        with self._lock:
            job_id = next(self._ids)
            self._jobs.setdefault(doc, []).append({"id": job_id, "js": js})
            self._lock.notify_all()
            while job_id not in self._results:
                if deadline.passed():
                    raise TimeoutError(
                        f"the page {doc} did not answer within {timeout:g} s: {js[:120]}")
                self._lock.wait(min(0.5, deadline.left()) or 0.01)
            out = self._results.pop(job_id)
        return ("ok", out.get("value")) if out.get("ok") else ("error", out.get("error"))

    def _next_job(self, doc):
        deadline = Deadline(_POLL_SECONDS)
        with self._lock:
            # A page polls only once it has answered its last job: a job still unanswered was
            # lost with a request the page's browser stopped, so it goes out again.
            lost = self._delivered.get(doc)
            if lost is not None and lost["id"] not in self._answered:
                return lost
            while not self._stopping:
                pending = self._jobs.get(doc)
                if pending:
                    self._delivered[doc] = pending[0]
                    return pending.pop(0)
                if deadline.passed():
                    return None
                self._lock.wait(min(0.5, deadline.left()) or 0.01)
        return None

    def _answer(self, req):
        if req.path == "/_kv/harness.js":
            return Response(HARNESS_JS.read_bytes(), content_type="text/javascript")
        if req.path == "/_kv/report" and req.method == "POST":
            raw = json.loads(req.body or b"{}")
            with self._lock:
                self._reports.append(Report(raw, req.host, req.received))
                self._lock.notify_all()
            return Response(b"", status=204)
        if req.path == "/_kv/result" and req.method == "POST":
            raw = json.loads(req.body or b"{}")
            with self._lock:
                self._results[raw["id"]] = raw
                self._answered.add(raw["id"])
                self._lock.notify_all()
            return Response(b"", status=204)
        if req.path == "/_kv/next":
            job = self._next_job(req.query.get("doc", [""])[0])
            if job is None:
                return Response(b"", status=204)
            return Response(json.dumps(job), content_type="application/json")
        with self._lock:
            answer = self._routes.get(req.path)
        if answer is None and req.path.startswith("/pages/"):
            name = req.path[len("/pages/"):]
            file = (self.pages_dir / name).resolve()
            if file.is_relative_to(self.pages_dir.resolve()) and file.is_file():
                kind = "text/javascript" if file.suffix == ".js" else "text/html; charset=utf-8"
                return Response(file.read_bytes(), content_type=kind)
        if answer is None:
            return Response(b"not found", status=404, content_type="text/plain")
        if callable(answer):
            return answer(req)
        if isinstance(answer, str):
            return Response(answer)
        return answer

    def _handler_class(self):
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def _serve(self):
                received = time.monotonic()
                split = urllib.parse.urlsplit(self.path)
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = Request(self.command, split.path, urllib.parse.parse_qs(split.query),
                              dict(self.headers.items()), body, received)
                if not split.path.startswith("/_kv/"):
                    with owner._lock:
                        owner._requests.append(req)
                        owner._lock.notify_all()
                try:
                    res = owner._answer(req)
                except Exception as e:  # a fault in a test's route: show it, keep serving
                    res = Response(f"route failed: {e!r}", status=500, content_type="text/plain")
                if res.delay:
                    time.sleep(res.delay)
                try:
                    self.send_response(res.status)
                    self.send_header("Content-Type", res.content_type)
                    self.send_header("Content-Length", str(len(res.body)))
                    self.send_header("Cache-Control", "no-store")
                    for k, v in res.headers.items():
                        self.send_header(k, v)
                    self.end_headers()
                    if self.command != "HEAD":
                        self.wfile.write(res.body)
                except (BrokenPipeError, ConnectionResetError):
                    pass

            do_GET = do_POST = do_HEAD = _serve

            def log_message(self, *args):
                pass

        return Handler


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, handler, family):
        self.address_family = family
        super().__init__(address, handler)

    def server_bind(self):
        if self.address_family == socket.AF_INET6:
            self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        super().server_bind()
