"""The web process runs in a sandbox of its own namespaces, and the program still does what it
does: downloads with their notices, local storage kept across runs, pages drawn with WebGL."""

import os
import pathlib
import secrets
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402
from kve2e.procs import descendants  # noqa: E402

NAMESPACES = ("mnt", "pid", "uts")
NOTICES = ["Start downloading~", "Download successful, saved to download directory~"]
FILE = b"%PDF-1.4\n" + bytes(range(256)) + b"\n%%EOF\n"

# A triangle that covers the whole canvas, in one colour, through the full WebGL pipeline.
WEBGL = """
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 32;
  document.body.appendChild(canvas);
  const gl = canvas.getContext('webgl', {preserveDrawingBuffer: true});
  if (!gl) return 'no WebGL context';
  function shader(type, text) {
    const s = gl.createShader(type);
    gl.shaderSource(s, text);
    gl.compileShader(s);
    if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw gl.getShaderInfoLog(s);
    return s;
  }
  const program = gl.createProgram();
  gl.attachShader(program, shader(gl.VERTEX_SHADER,
      'attribute vec2 p; void main() { gl_Position = vec4(p, 0.0, 1.0); }'));
  gl.attachShader(program, shader(gl.FRAGMENT_SHADER,
      'precision mediump float; void main() { gl_FragColor = vec4(1.0, 0.5, 0.25, 1.0); }'));
  gl.linkProgram(program);
  gl.useProgram(program);
  gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
  gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 3, -1, -1, 3]), gl.STATIC_DRAW);
  const at = gl.getAttribLocation(program, 'p');
  gl.enableVertexAttribArray(at);
  gl.vertexAttribPointer(at, 2, gl.FLOAT, false, 0, 0);
  gl.clearColor(0, 0, 0, 0);
  gl.clear(gl.COLOR_BUFFER_BIT);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  const px = new Uint8Array(4);
  gl.readPixels(16, 16, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
  return Array.from(px);"""


def namespaces(pid):
    return {ns: os.readlink(f"/proc/{pid}/ns/{ns}") for ns in NAMESPACES}


def web_processes(run):
    found = []
    for pid in descendants(run.pid):
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        if os.path.basename(exe) == "WebKitWebProcess":
            found.append(pid)
    return found


class Sandbox(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("feat-page")
        self.srv = self.server(self.variant_)

    def close(self, run, window):
        self.desktop.request_close(window)
        self.assertEqual(run.wait(15), 0, f"stderr:\n{run.stderr}")
        run.wait_leftovers_gone()

    def test_the_web_process_has_namespaces_and_sees_none_of_the_users_files(self):
        run, doc, window = self.open_start_page(self.variant_)
        pids = kve2e.wait_for(lambda: web_processes(run), 10, "a web process below the program")
        own = namespaces(run.pid)
        for pid in pids:
            theirs = namespaces(pid)
            # IPC stays shared: X11's shared-memory images need it.
            for ns in ("mnt", "pid", "uts"):
                with self.subTest(pid=pid, namespace=ns):
                    self.assertNotEqual(theirs[ns], own[ns], f"the web process shares {ns}")
            # Its own view of the file system: of the home only run-time sockets and caches
            # WebKit binds in, nothing of the download folder, and of the data folder only
            # WebKit's media-keys store (the network process keeps cookies and storage there).
            root = f"/proc/{pid}/root"
            self.assertTrue(self.home.downloads.is_dir() and self.home.data_folder.is_dir())
            with self.subTest(pid=pid, folder="home"):
                self.assertFalse(os.path.exists(root + str(self.home.downloads)),
                                 "the web process sees the download folder")
                seen = sorted(os.listdir(root + str(self.home.root)))
                self.assertLessEqual(set(seen), {".cache", ".config", "runtime"}, seen)
            with self.subTest(pid=pid, folder="data folder"):
                hidden = os.listdir(self.home.data_folder)
                seen = sorted(os.listdir(root + str(self.home.data_folder)))
                self.assertLessEqual(set(seen), {"mediakeys"}, seen)
                self.assertGreater(len(hidden), len(seen), hidden)
        self.assertTrue(run.running())

    def test_downloads_notices_storage_and_webgl_still_work(self):
        self.srv.route("/files/kept.pdf", kve2e.Response(FILE, content_type="application/pdf"))
        self.srv.page(self.variant_.start_path,
                      body=f"<a id='file' href='/files/kept.pdf' style='{fs.BIG_LINK}'>file</a>")
        marker = "kept-" + secrets.token_hex(8)
        run, doc, window = self.open_start_page(self.variant_)
        self.assertTrue(web_processes(run))

        with self.subTest("download and notices"):
            fs.watch_notices(doc)
            fs.click_element(self.desktop, window, doc, "#file")
            path = self.home.downloads / "kept.pdf"
            kve2e.wait_for(lambda: path.is_file() and path.read_bytes() == FILE, 20,
                           "kept.pdf in the download folder")
            self.assertEqual(fs.wait_notices(doc, 2), NOTICES)

        with self.subTest("WebGL"):
            pixel = doc.run(WEBGL)
            self.assertIsInstance(pixel, list, pixel)
            for got, want in zip(pixel, (255, 128, 64, 255)):
                self.assertLessEqual(abs(got - want), 2, pixel)

        doc.run(f"localStorage.setItem('kv-e2e', '{marker}')")
        self.close(run, window)
        run, doc, window = self.open_start_page(self.variant_)
        self.assertEqual(doc.run("return localStorage.getItem('kv-e2e')"), marker)
        self.close(run, window)


if __name__ == "__main__":
    kve2e.main()
