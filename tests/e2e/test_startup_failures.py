"""Start-up failures end the program with status 101 and their message on stderr."""

import os
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "harness"))
import kve2e  # noqa: E402


def missing_roaming(home):
    return {"XDG_CONFIG_HOME": str(home.root / "missing")}


def roaming_is_a_file(home):
    (home.root / "a-file").write_text("x")
    return {"XDG_CONFIG_HOME": str(home.root / "a-file")}


def roaming_below_a_file(home):
    (home.root / "a-file").write_text("x")
    return {"XDG_CONFIG_HOME": str(home.root / "a-file" / "config")}


def no_config_home_and_no_dot_config(home):
    bare = home.root / "bare-home"
    bare.mkdir()
    return {"XDG_CONFIG_HOME": None, "HOME": str(bare)}


def dangling_link_at_data_folder(home):
    home.data_folder.symlink_to(home.root / "nowhere")
    return {}


def roaming_refuses_folders(home):
    # sysfs refuses new folders even to root, so this holds whoever runs the tests.
    return {"XDG_CONFIG_HOME": "/sys"}


class StartupFailures(kve2e.E2ETestCase):
    def expect_failure(self, variant, message, env=None, home=None):
        run = self.launch(variant, home=home, env=env)
        status = run.wait(20)
        lines = run.stderr.rstrip("\n").splitlines()
        self.assertEqual(status, 101, f"stderr:\n{run.stderr}")
        self.assertEqual(lines[-1] if lines else "", message, f"stderr:\n{run.stderr}")
        return run

    def test_configuration_failures(self):
        with self.subTest("an empty window list"):
            self.expect_failure("no-windows", "At least one window configuration is required")
            # The data folder is prepared before the window list is looked at.
            self.assertTrue(self.home.data_folder.is_dir())

        with self.subTest("url_type Web"):
            variant = self.variant("bad-url-type")
            server = self.server(variant)
            self.expect_failure(variant, "url type can only be web or local")
            self.assertEqual(server.requests(), [], "a page was loaded")

    def test_data_folder_failures(self):
        cases = [
            (missing_roaming, "Failed to get data dirname"),
            (roaming_is_a_file, "Failed to get data dirname"),
            (roaming_below_a_file, "Failed to get data dirname"),
            (no_config_home_and_no_dot_config, "Failed to get data dirname"),
            (dangling_link_at_data_folder, "Can't create dir {home}/.config/Kirvanel"),
            (roaming_refuses_folders, "Can't create dir /sys/Kirvanel"),
        ]
        for setup, message in cases:
            with self.subTest(setup.__name__):
                home = self.new_home()
                before = sorted(p for p in home.root.rglob("*"))
                env = setup(home)
                made = sorted(p for p in home.root.rglob("*"))
                self.expect_failure("plain", message.format(home=home.root), env=env, home=home)
                # Nothing is created on the way out (a missing roaming folder stays missing).
                after = sorted(p for p in home.root.rglob("*"))
                self.assertEqual(after, made, f"files made: {set(after) - set(made)}")
                self.assertTrue(set(before) <= set(after))
                if setup is dangling_link_at_data_folder:
                    self.assertTrue(os.path.islink(home.data_folder))


if __name__ == "__main__":
    kve2e.main()
