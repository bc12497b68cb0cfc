#include "util/free_file_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kv {
namespace {

namespace fs = std::filesystem;

class FreeFilePath : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-free-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void make_file(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
  std::string in_dir(const std::string& name) { return (dir_ / name).native(); }

  fs::path dir_;
};

// The numbering rule, one folder per row: names present, name asked for, name given.
TEST_F(FreeFilePath, NumbersTakenNames) {
  struct Case {
    std::vector<std::string> existing;
    std::string asked, want;
  } cases[] = {
      {{}, "a.txt", "a.txt"},
      {{"a.txt"}, "a.txt", "a-1.txt"},
      {{"a.txt", "a-1.txt"}, "a.txt", "a-2.txt"},
      {{"a.txt", "a-1.txt", "a-2.txt"}, "a.txt", "a-3.txt"},
      {{"a.txt", "a-2.txt"}, "a.txt", "a-1.txt"},
      {{"a-1.txt", "a-2.txt"}, "a-1.txt", "a-3.txt"},
      {{"photo-5.jpg"}, "photo-5.jpg", "photo-6.jpg"},
      {{"my-file.txt"}, "my-file.txt", "my-file-1.txt"},
      {{"x-y-3.txt"}, "x-y-3.txt", "x-y-4.txt"},
      {{"a-1-x.txt"}, "a-1-x.txt", "a-1-x-1.txt"},
      {{"a-007.txt"}, "a-007.txt", "a-8.txt"},
      {{"a-+3.txt"}, "a-+3.txt", "a-4.txt"},
      {{"a-.txt"}, "a-.txt", "a--1.txt"},
      {{"-5.txt"}, "-5.txt", "-6.txt"},
      {{"a-4294967295.txt"}, "a-4294967295.txt", "a-0.txt"},
      {{"a-4294967296.txt"}, "a-4294967296.txt", "a-4294967296-1.txt"},
      {{"a.tar.gz"}, "a.tar.gz", "a.tar-1.gz"},
      {{"notes."}, "notes.", "notes-1."},
      {{"a- 3.txt"}, "a- 3.txt", "a- 3-1.txt"},
      {{"a--3.txt"}, "a--3.txt", "a--4.txt"},
      // No extension: the whole name is numbered.
      {{"README"}, "README", "README-1"},
      {{"README", "README-1"}, "README", "README-2"},
      {{".profile"}, ".profile", ".profile-1"},
      {{"..foo"}, "..foo", ".-1.foo"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    for (const auto& name : c.existing) make_file(name);
    auto got = next_free_file_path(in_dir(c.asked));
    ASSERT_TRUE(got.ok()) << c.asked << ": " << got.error();
    EXPECT_EQ(*got, in_dir(c.want)) << "asked for " << c.asked;
  }
}

// Anything under the name makes it taken: a folder, a link to a file; a dangling link is seen
// through and counts as free.
TEST_F(FreeFilePath, WhatCountsAsTaken) {
  fs::create_directory(dir_ / "a.txt");
  EXPECT_EQ(*next_free_file_path(in_dir("a.txt")), in_dir("a-1.txt"));

  make_file("target");
  fs::create_symlink(dir_ / "target", dir_ / "b.txt");
  EXPECT_EQ(*next_free_file_path(in_dir("b.txt")), in_dir("b-1.txt"));

  fs::create_symlink(dir_ / "nowhere", dir_ / "c.txt");
  EXPECT_EQ(*next_free_file_path(in_dir("c.txt")), in_dir("c.txt"));
  // ... which is why a caller that finds it taken after all asks for the next one.
  EXPECT_EQ(*next_free_file_path_after(in_dir("c.txt")), in_dir("c-1.txt"));
}

// The given text comes back exactly when free, and numbering keeps the folder as written.
TEST_F(FreeFilePath, KeepsTheFolderPart) {
  EXPECT_EQ(*next_free_file_path("relative-name-that-is-free.txt"),
            "relative-name-that-is-free.txt");
  std::string doubled = dir_.native() + "//a.txt";
  EXPECT_EQ(*next_free_file_path(doubled), doubled);
  make_file("a.txt");
  EXPECT_EQ(*next_free_file_path(doubled), in_dir("a-1.txt"));
  // A name at the root keeps its single slash.
  ASSERT_TRUE(fs::exists("/etc"));
  EXPECT_EQ(*next_free_file_path("/etc"), fs::exists("/etc-1") ? "/etc-2" : "/etc-1");
}

TEST_F(FreeFilePath, TakenPathWithoutFileNameFails) {
  for (std::string p : {dir_.native() + "/", dir_.native() + "/.", dir_.native() + "/.."}) {
    EXPECT_FALSE(next_free_file_path(p).ok()) << p;
  }
}

}  // namespace
}  // namespace kv
