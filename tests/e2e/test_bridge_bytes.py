"""How a call's arguments cross the bridge: byte arrays as bytes, everything else as JSON, and
command names with their full length."""

import json
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402


def settle(expression):
    return f"""
      const B = window.__KIRVANEL__;
      try {{ return ['ok', await ({expression})]; }}
      catch (e) {{ return ['error', typeof e === 'string' ? e : String(e)]; }}"""


def binary_call(name, binary, command="download_file_by_binary"):
    return settle(f"B.invoke({json.dumps(command)}, "
                  f"{{params: {{filename: {json.dumps(name)}, binary: {binary}}}}})")


class BridgeBytes(kve2e.E2ETestCase):
    def setUp(self):
        super().setUp()
        self.variant_ = self.variant("plain")
        self.srv = self.server(self.variant_)

    def test_a_nul_in_a_command_name_is_part_of_the_name(self):
        _, doc, _ = self.open_start_page(self.variant_)
        result = doc.run(binary_call("nul.bin", "[1, 2]",
                                     command="download_file_by_binary\u0000x"))
        self.assertEqual(result, ["error", "command download_file_by_binary\u0000x not found"])
        result = doc.run(settle("B.invoke('download_file\\u0000', {})"))
        self.assertEqual(result, ["error", "command download_file\u0000 not found"])
        self.assertEqual(sorted(p.name for p in self.home.downloads.iterdir()), [])

    def test_a_byte_array_where_the_shell_wants_a_text_is_no_text(self):
        _, doc, _ = self.open_start_page(self.variant_)
        result = doc.run(settle("B.invoke('shell|open', {url: [104, 116, 116, 112]})"))
        self.assertEqual(result, ["error", "invalid args `url` for command `open`"])
        self.assertEqual(self.home.opened_addresses(), [])

    def test_files_arrive_byte_for_byte_and_bad_arrays_keep_their_messages(self):
        _, doc, _ = self.open_start_page(self.variant_)
        # Several parts on the way, the last one short.
        size = 3 * 1048576 + 12345
        made = f"Array.from({{length: {size}}}, (_, i) => (i * 31 + (i >> 11)) & 255)"
        self.assertEqual(doc.run(binary_call("big.bin", made)), ["ok", None])
        expected = bytes((i * 31 + (i >> 11)) & 255 for i in range(size))
        saved = self.home.downloads / "big.bin"
        kve2e.wait_for(lambda: saved.exists() and saved.stat().st_size == size, 20, "big.bin")
        self.assertEqual(saved.read_bytes(), expected)
        self.assertEqual(doc.run(binary_call("empty.bin", "[]")), ["ok", None])
        kve2e.wait_for(lambda: (self.home.downloads / "empty.bin").exists(), 20, "empty.bin")
        self.assertEqual((self.home.downloads / "empty.bin").read_bytes(), b"")

        prefix = "invalid args `params` for command `download_file_by_binary`: "
        bad = {
            "[1, , 3]": "invalid type: null, expected u8",
            "[1, 256]": "invalid value: integer `256`, expected u8",
            "[-1]": "invalid value: integer `-1`, expected u8",
            "[0.5]": "invalid type: floating point `0.5`, expected u8",
            "({0: 1, length: 1})": "invalid type: map, expected a sequence",
            "(() => { const a = [1]; a.toJSON = () => 'x'; return a; })()":
                "invalid type: string \"x\", expected a sequence",
        }
        for binary, reason in bad.items():
            with self.subTest(binary=binary):
                self.assertEqual(doc.run(binary_call("bad.bin", binary)),
                                 ["error", prefix + reason])
        self.assertEqual(sorted(p.name for p in self.home.downloads.iterdir()),
                         ["big.bin", "empty.bin"])


if __name__ == "__main__":
    kve2e.main()
