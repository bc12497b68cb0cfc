"""The web view's data folder: created at start, keeps the page's storage across runs."""

import os
import pathlib
import secrets
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402


def files_holding(folder, marker):
    found = []
    needles = (marker.encode(), marker.encode("utf-16-le"))
    for dirpath, _, files in os.walk(folder):
        for f in files:
            try:
                data = pathlib.Path(dirpath, f).read_bytes()
            except OSError:
                continue
            if any(n in data for n in needles):
                found.append(os.path.relpath(os.path.join(dirpath, f), folder))
    return found


class DataFolder(kve2e.E2ETestCase):
    def close(self, run, window):
        self.desktop.request_close(window)
        self.assertEqual(run.wait(15), 0, f"stderr:\n{run.stderr}")
        run.wait_leftovers_gone()

    def test_local_storage_survives_a_restart(self):
        self.assertFalse(self.home.data_folder.exists())
        marker = "kept-" + secrets.token_hex(8)
        run, doc, window = self.open_start_page("plain")
        self.assertTrue(self.home.data_folder.is_dir())
        self.assertIsNone(doc.run("return localStorage.getItem('kv-e2e')"))
        doc.run(f"localStorage.setItem('kv-e2e', '{marker}')")
        self.close(run, window)
        self.assertTrue(files_holding(self.home.data_folder, marker),
                        "the page's storage is not in the data folder")

        run, doc, window = self.open_start_page("plain")
        self.assertEqual(doc.run("return localStorage.getItem('kv-e2e')"), marker)
        self.close(run, window)

    def test_a_file_where_the_data_folder_goes_is_left_alone(self):
        content = b"not a folder\n"
        self.home.data_folder.write_bytes(content)
        run, doc, _ = self.open_start_page("plain")
        self.assertEqual(self.home.data_folder.read_bytes(), content)
        self.assertTrue(run.running())


if __name__ == "__main__":
    kve2e.main()
