// Writing every byte, and the texts of error numbers.
#include "os/write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "os/error_text.h"

namespace {

using kv::os::write_all;

// A write call that takes at most `step` bytes and answers with `script` in turn (a negative
// entry fails with that errno negated, 0 takes nothing) before it takes bytes normally.
struct ScriptedWrite {
  std::string taken;
  std::vector<int> script;
  std::size_t step;
  ssize_t operator()(int, const void* data, std::size_t size) {
    if (!script.empty()) {
      const int next = script.front();
      script.erase(script.begin());
      if (next < 0) {
        errno = -next;
        return -1;
      }
      if (next == 0) return 0;
    }
    const std::size_t n = std::min(size, step);
    taken.append(static_cast<const char*>(data), n);
    return static_cast<ssize_t>(n);
  }
};

TEST(WriteAll, GoesOnAfterShortWritesAndInterruptions) {
  const std::string bytes = "0123456789abcdefghij";
  ScriptedWrite w{{}, {-EINTR, 1, -EINTR}, 3};
  EXPECT_EQ(write_all(7, bytes, w), 0);
  EXPECT_EQ(w.taken, bytes);
}

TEST(WriteAll, StopsAtTheFirstFailure) {
  const struct {
    std::vector<int> script;
    int result;
  } cases[] = {
      {{1, -ENOSPC}, ENOSPC},
      {{-EIO}, EIO},
      {{1, 0}, kv::os::kWroteNothing},
  };
  for (const auto& c : cases) {
    ScriptedWrite w{{}, c.script, 4};
    EXPECT_EQ(write_all(7, "0123456789", w), c.result);
    EXPECT_EQ(w.taken.size(), c.script.size() > 1 ? 4u : 0u);
  }
}

TEST(WriteAll, WritesNothingForNoBytes) {
  ScriptedWrite w{{}, {-EIO}, 4};
  EXPECT_EQ(write_all(7, "", w), 0);
}

TEST(ErrorText, NamesTheNumber) {
  EXPECT_EQ(kv::os::error_message(ENOENT), "No such file or directory");
  EXPECT_EQ(kv::os::error_text(ENOSPC), "No space left on device (os error 28)");
}

}  // namespace
