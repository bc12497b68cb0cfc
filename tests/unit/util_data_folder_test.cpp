// The web view's data folder inside the roaming folder.
#include "util/data_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kv {
namespace {

namespace fs = std::filesystem;

// Makes a fresh empty directory for one test. mkdtemp fills in the XXXXXX suffix in place, which
// is why the template is a writable array, and the destructor removes the directory with
// everything inside.
struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/kv-data-folder-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(DataFolder, CreatedWhenNothingIsThere) {
  TempDir roaming;
  auto folder = prepare_data_folder(roaming.path, "Kirvanel");
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, roaming.path / "Kirvanel");
  EXPECT_TRUE(fs::is_directory(*folder));
}

TEST(DataFolder, AnythingThereIsLeftAlone) {
  TempDir roaming;
  { std::ofstream(roaming.path / "Kirvanel") << "a file"; }
  auto folder = prepare_data_folder(roaming.path, "Kirvanel");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(fs::is_regular_file(*folder));
  std::ifstream in(*folder);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "a file");
}

TEST(DataFolder, NoRoamingFolder) {
  auto folder = prepare_data_folder(std::nullopt, "Kirvanel");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to get data dirname");
}

// Two levels are missing under the temporary directory. The error names the full wanted path, and
// the last check shows that the missing parents are not made.
TEST(DataFolder, ParentsAreNotCreated) {
  TempDir base;
  const fs::path missing = base.path / "no" / "such";
  auto folder = prepare_data_folder(missing, "Kirvanel");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Can't create dir " + (missing / "Kirvanel").string());
  EXPECT_FALSE(fs::exists(base.path / "no"));
}

}  // namespace
}  // namespace kv
