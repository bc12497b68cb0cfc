/*
 * Checks how the roaming config folder and the downloads folder are found inside a throwaway home
 * directory. The fixture points HOME at a fresh mkdtemp folder and clears XDG_CONFIG_HOME, then
 * puts both variables back and deletes the folder after each test. Both lookups report only
 * folders that already exist as directories, and they never create one. The downloads folder is
 * read from a user-dirs.dirs file under the config folder, and falls back to HOME/Downloads.
 */
#include "os/known_folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kv::shell {
namespace {

namespace fs = std::filesystem;

// A temporary home, with HOME and XDG_CONFIG_HOME set for the test and put back after.
class KnownFolders : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in tmpl in place, so home_ takes the name that was actually made.
  void SetUp() override {
    char tmpl[] = "/tmp/kv-home-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      // Only variables that were set are saved; a missing key tells TearDown to unset that
      // variable rather than restore it.
      if (const char* v = std::getenv(name)) saved_[name] = v;
    }
    setenv("HOME", home_.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
  }
  void TearDown() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      auto it = saved_.find(name);
      if (it != saved_.end()) {
        setenv(name, it->second.c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
    // The whole temporary home is removed, including any config files a test wrote.
    fs::remove_all(home_);
  }

  // Creates the folder if needed and truncates the file, so each call leaves only the given text;
  // the temporary ofstream flushes when it is destroyed at the end of the statement.
  void write_user_dirs(const fs::path& config, const std::string& text) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << text;
  }

  fs::path home_;
  std::map<std::string, std::string> saved_;
};

TEST_F(KnownFolders, RoamingAppData) {
  EXPECT_EQ(roaming_app_data_folder(), std::nullopt);  // ~/.config missing: nothing, not made
  EXPECT_FALSE(fs::exists(home_ / ".config"));
  fs::create_directory(home_ / ".config");
  EXPECT_EQ(roaming_app_data_folder(), home_ / ".config");

  fs::create_directory(home_ / "cfg");
  setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  EXPECT_EQ(roaming_app_data_folder(), home_ / "cfg");
  // A relative XDG_CONFIG_HOME is ignored, so the lookup falls back to HOME/.config.
  setenv("XDG_CONFIG_HOME", "cfg", 1);  // relative: ignored
  EXPECT_EQ(roaming_app_data_folder(), home_ / ".config");

  unsetenv("XDG_CONFIG_HOME");
  fs::remove(home_ / ".config");
  // A regular file named .config is not a folder, so nothing is found.
  std::ofstream(home_ / ".config") << "a file";
  EXPECT_EQ(roaming_app_data_folder(), std::nullopt);
}

TEST_F(KnownFolders, DownloadsDefaultsToHomeDownloads) {
  EXPECT_EQ(downloads_folder(), std::nullopt);
  EXPECT_FALSE(fs::exists(home_ / "Downloads"));
  fs::create_directory(home_ / "Downloads");
  EXPECT_EQ(downloads_folder(), home_ / "Downloads");
  unsetenv("HOME");
  EXPECT_EQ(downloads_folder(), std::nullopt);
}

// XDG_DOWNLOAD_DIR lines as xdg-user-dirs writes them, and how they are read.
TEST_F(KnownFolders, DownloadsFromUserDirs) {
  fs::create_directories(home_ / "Downloads");
  fs::create_directories(home_ / "Téléchargements");
  fs::create_directories(home_ / "my \"dl\"");
  fs::create_directories(home_ / "abs");
  struct Case {
    std::string text;
    std::optional<fs::path> want;
  } cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n", home_ / "Téléchargements"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR = "
       "\"$HOME/Téléchargements/\"\n",
       home_ / "Téléchargements"},
      {"XDG_DOWNLOAD_DIR=\"" + (home_ / "abs").native() + "\"\n", home_ / "abs"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/my \\\"dl\\\"\"\n", home_ / "my \"dl\""},
      {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", home_},
      {"XDG_DOWNLOAD_DIR=\"$HOME/gone\"\n", std::nullopt},  // named but missing: nothing
      {"XDG_DOWNLOAD_DIR=\"$HOME/abs\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
       home_ / "Downloads"},                                     // the last line wins
      {"XDG_DOWNLOAD_DIR=\"relative\"\n", home_ / "Downloads"},  // unreadable lines are skipped
      {"XDG_DOWNLOAD_DIRX=\"$HOME/abs\"\n", home_ / "Downloads"},
      {"XDG_DOWNLOAD_DIR=$HOME/abs\n", home_ / "Downloads"},
  };
  // Every case rewrites the same file; because HOME/Downloads exists, each case whose line is not
  // taken falls back to it.
  for (const auto& c : cases) {
    write_user_dirs(home_ / ".config", c.text);
    EXPECT_EQ(downloads_folder(), c.want) << c.text;
  }
  EXPECT_FALSE(fs::exists(home_ / "gone"));

  // The file is looked for under XDG_CONFIG_HOME.
  write_user_dirs(home_ / "cfg", "XDG_DOWNLOAD_DIR=\"$HOME/abs\"\n");
  // With cfg as the config folder, only the file written there is read; the unquoted line the last
  // case left in .config plays no part.
  setenv("XDG_CONFIG_HOME", (home_ / "cfg").c_str(), 1);
  EXPECT_EQ(downloads_folder(), home_ / "abs");
}

}  // namespace
}  // namespace kv::shell
