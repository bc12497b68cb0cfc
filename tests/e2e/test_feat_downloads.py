"""Downloads from the real window: links, page-made files, failures, and their notices."""

import base64
import json
import pathlib
import socket
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402
from kve2e import features_support as fs  # noqa: E402

ENGLISH = ("Start downloading~", "Download successful, saved to download directory~",
           "Download failed, please check your network connection~")
CHINESE = ("开始下载中~", "下载成功，已保存到下载目录~", "下载失败，请检查你的网络连接~")
START, SUCCESS, FAILURE = range(3)

# Every byte value, and bytes that text handling would mangle.
PDF = b"%PDF-1.4\n" + bytes(range(256)) + b"\r\n\x00\xff%%EOF\n"

BOX_BACKGROUND_MAX = 80  # rgba(0, 0, 0, .8) over the white page is about 51 per channel


def closed_port():
    """A port of 127.0.0.1 that nothing listens on."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Downloads(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("feat-page")
        self.srv = self.server(self.variant_)
        self.serve_files()

    def serve_files(self):
        self.srv.route("/files/report.pdf", kve2e.Response(PDF, content_type="application/pdf"))

    def open_page(self, links, lang="C.UTF-8"):
        """The start page with one big link per (id, address), notices watched."""
        body = "".join(f"<a id='{i}' href='{href}' style='{fs.BIG_LINK}'>{i}</a>"
                       for i, href in links)
        self.srv.page(self.variant_.start_path, body=body)
        run, doc, window = self.open_start_page(self.variant_, lang=lang)
        fs.watch_notices(doc)
        return run, doc, window

    def wait_file(self, name, content):
        path = self.home.downloads / name
        try:
            kve2e.wait_for(lambda: path.is_file() and path.read_bytes() == content, 20,
                           f"{name} with the expected bytes in the download folder")
        except TimeoutError as e:
            raise TimeoutError(f"{e}; it holds {fs.downloads_listing(self.home)}") from None

    def test_a_file_link_is_saved_under_a_free_name_with_notices(self):
        for lang, texts in (("C.UTF-8", ENGLISH), ("zh_CN.UTF-8", CHINESE)):
            with self.subTest(LANG=lang):
                self.home = self.new_home()
                self.srv.reset()
                self.serve_files()
                run, doc, window = self.open_page([("pdf", "/files/report.pdf")], lang=lang)
                doc.run("document.cookie = 'session=page-only; path=/'")

                fs.click_element(self.desktop, window, doc, "#pdf")
                self.wait_file("report.pdf", PDF)
                self.assertEqual(fs.wait_notices(doc, 2), [texts[START], texts[SUCCESS]])
                fs.click_element(self.desktop, window, doc, "#pdf")
                self.wait_file("report-1.pdf", PDF)
                self.assertEqual(fs.wait_notices(doc, 4)[2:], [texts[START], texts[SUCCESS]])

                self.assertEqual(fs.downloads_listing(self.home), ["report-1.pdf", "report.pdf"])
                self.assertEqual(doc.run("return location.href"), self.variant_.start_url)
                # The program fetched the file itself, with nothing of the web view's.
                fetches = self.srv.requests("/files/report.pdf")
                self.assertEqual(len(fetches), 2)
                for r in fetches:
                    self.assertNotIn("User-Agent", r.headers)
                    self.assertNotIn("Cookie", r.headers)
                    self.assertNotIn("Referer", r.headers)
                run.stop()

    def test_files_the_page_makes_are_saved_byte_for_byte(self):
        run, doc, window = self.open_page([])
        blob = bytes(range(256)) * 3 + b"\x00"
        data = bytes(reversed(range(256))) + b"end"
        address = "data:application/octet-stream;base64," + base64.b64encode(data).decode()
        made = {
            "made-by-page.bin": (blob, "URL.createObjectURL(new Blob([new Uint8Array("
                                       f"{json.dumps(list(blob))})]))"),
            "data-address.bin": (data, json.dumps(address)),
        }
        for count, (name, (content, href)) in enumerate(made.items(), start=1):
            with self.subTest(name):
                # An anchor made by script and clicked without being put into the document.
                doc.run(f"""
                  const a = document.createElement('a');
                  a.href = {href};
                  a.download = {json.dumps(name)};
                  a.click();""")
                self.wait_file(name, content)
                self.assertEqual(fs.wait_notices(doc, 2 * count)[-2:],
                                 [ENGLISH[START], ENGLISH[SUCCESS]])
        # Each file is saved once: the web view must not save a copy of its own beside the
        # program's (whichever comes first takes the name, the other a numbered one).
        self.assertEqual(fs.downloads_listing(self.home), sorted(made),
                         "a page-made file was saved twice")

    def test_an_unreachable_address_fails_and_leaves_nothing(self):
        address = f"http://127.0.0.1:{closed_port()}/missing.pdf"
        run, doc, window = self.open_page([("gone", address)])
        fs.click_element(self.desktop, window, doc, "#gone")
        self.assertEqual(fs.wait_notices(doc, 2), [ENGLISH[START], ENGLISH[FAILURE]])
        self.assertEqual(fs.downloads_listing(self.home), [])
        self.assertEqual(doc.run("return location.href"), self.variant_.start_url)
        self.assertTrue(run.running())

    def test_notices_are_drawn_at_the_bottom_right_of_the_window(self):
        run, doc, window = self.open_page([("pdf", "/files/report.pdf")])
        doc.run("document.body.style.background = 'rgb(255, 255, 255)'")
        fs.click_element(self.desktop, window, doc, "#pdf")
        fs.wait_notices(doc, 2)
        x, y, width, height = fs.client_rect(self.desktop, window)
        # The box: 28 px from the right, 24 px from the bottom, 32 px high.
        right, bottom = x + width - 28, y + height - 24
        inside = (right - 4, bottom - 16)
        outside = {"right of it": (right + 4, bottom - 16), "below it": (right - 4, bottom + 4),
                   "above it": (right - 4, bottom - 32 - 4)}

        def drawn():
            shot = fs.Screenshot(self.desktop)
            return shot if max(shot.pixel(*inside)) <= BOX_BACKGROUND_MAX else None
        # The boxes are there for 3 s; the page is painted a moment after they are added.
        shot = kve2e.wait_for(drawn, 2.5, f"a dark notice box at {inside}", interval=0.05)
        for where, point in outside.items():
            with self.subTest(where):
                self.assertGreaterEqual(min(shot.pixel(*point)), 240,
                                        f"not the white page at {point}")
        # Gone 3.5 s after it was raised.
        boxes = "return [...document.body.children].filter((e) => e.style.zIndex === '999999')"
        kve2e.wait_for(lambda: doc.run(boxes + ".length") == 0, 10,
                       "the notice boxes to be removed")


if __name__ == "__main__":
    kve2e.main()
