/*
 * Tests saved window state: its binary layout, reading the file and replacing it whole, the
 * monitor check, and the service that ties these to windows. A file holds a little-endian u64
 * count, then for each entry a u64 label length, the UTF-8 label, 32 bytes of sizes and positions,
 * and four flag bytes in the order maximized, visible, decorated, full screen. Faults turns any
 * one system call of replace_file into a failure, and TempDir gives each test its own folder. The
 * service tests use a fake app: on_start reads the file, a new window gets its record applied,
 * moves and close requests update the record, and on_exit or save writes it back.
 */
#include "services/window_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>

#include "support/fake_shell.h"

namespace kv::shell {
namespace {

namespace fs = std::filesystem;
using K = SavedStateKinds;

// The 56-byte file of one "quen" entry: 1200 x 780 at (100, 50), not maximized, visible,
// decorated, full screen.
const std::string example_bytes = std::string(
    "\x01\0\0\0\0\0\0\0"
    "\x04\0\0\0\0\0\0\0"
    "quen"
    "\0\0\0\0\0\xC0\x92\x40"
    "\0\0\0\0\0\x60\x88\x40"
    "\x64\0\0\0"
    "\x32\0\0\0"
    "\0\0\0\0\0\0\0\0"
    "\0\x01\x01\x01",
    56);

// Only the label is set; everything else keeps the WindowSpec defaults.
WindowSpec settings(const std::string& label) {
  WindowSpec s;
  s.label = label;
  return s;
}

// Matches example_bytes; every field not set here keeps its SavedWindowState default.
SavedWindowState example_state() {
  SavedWindowState s;
  s.width = 1200.0;
  s.height = 780.0;
  s.x = 100;
  s.y = 50;
  s.fullscreen = true;
  return s;
}

// Least significant byte first: 1 becomes 01 followed by seven zero bytes.
std::string u64le(std::uint64_t v) {
  std::string out;
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return out;
}

// One entry with `label` and the flag bytes given; sizes and positions zero.
std::string entry(std::string_view label,
                  std::string_view flags = std::string_view("\0\1\1\0", 4)) {
  // The entry is 8 bytes plus the label plus 32 plus 4 bytes, so 48 for quen; putting u64le(1) in
  // front gives a one-entry file.
  return u64le(label.size()) + std::string(label) + std::string(32, '\0') + std::string(flags);
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The extra parentheses keep this a variable definition rather than a function declaration.
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "kv-window-state-XXXXXX").string();
    // mkdtemp fills in the six X characters inside t's own buffer and returns that buffer.
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  // Lists the direct entries of a subfolder ("" for the folder itself) in directory order, which
  // is unspecified, so callers compare a single name or sort first.
  std::vector<std::string> names(const fs::path& sub) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path_ / sub)) out.push_back(e.path().filename());
    return out;
  }

 private:
  fs::path path_;
};

// ---- The file layout ----

TEST(WindowStateCodec, ExampleFileIsFiftySixBytes) {
  const SavedWindowStates states{{"quen", example_state()}};
  // Encoding must give exactly these bytes, and decoding them must give the same map back.
  EXPECT_EQ(encode_window_states(states), example_bytes);
  auto decoded = decode_window_states(example_bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, states);
}

TEST(WindowStateCodec, RoundTripsEveryValue) {
  SavedWindowState a;
  a.width = 0.5;
  a.height = -3.25;
  a.x = std::numeric_limits<std::int32_t>::min();
  a.y = -1;
  a.previous_x = std::numeric_limits<std::int32_t>::max();
  a.previous_y = -77;
  a.maximized = true;
  a.visible = false;
  a.decorated = false;
  a.fullscreen = true;
  // An empty label and a non-ASCII UTF-8 label round-trip as well, and i32 extremes and a negative
  // height come back unchanged.
  const SavedWindowStates states{{"quen", a}, {"", SavedWindowState{}}, {"fenêtre 窗口", a}};
  auto decoded = decode_window_states(encode_window_states(states));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, states);
  // No entries encode to the count alone.
  EXPECT_EQ(encode_window_states({}), u64le(0));
}

// Any of these makes the whole file count as absent.
TEST(WindowStateCodec, MalformedFilesGiveNoRecords) {
  const std::string good = entry("quen");
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"short count", std::string(7, '\0')},
      {"count without entries", u64le(1)},
      {"count beyond the entries", u64le(2) + good},
      {"entry cut short", u64le(1) + good.substr(0, good.size() - 1)},
      {"maximized byte 2", u64le(1) + entry("quen", std::string_view("\2\1\1\0", 4))},
      {"visible byte 2", u64le(1) + entry("quen", std::string_view("\0\2\1\0", 4))},
      {"decorated byte 0xFF", u64le(1) + entry("quen", std::string_view("\0\1\xFF\0", 4))},
      {"fullscreen byte 2", u64le(1) + entry("quen", std::string_view("\0\1\1\2", 4))},
      {"bad flag in a later entry", u64le(2) + good + entry("b", std::string_view("\0\1\1\2", 4))},
      {"label byte 0xFF", u64le(1) + entry("qu\xFFn")},
      {"overlong label", u64le(1) + entry("\xC0\x80")},
      {"surrogate in label", u64le(1) + entry("\xED\xA0\x80")},
      {"label beyond U+10FFFF", u64le(1) + entry("\xF4\x90\x80\x80")},
      {"label cut in a character", u64le(1) + entry("a\xE2\x82")},
      {"huge count", u64le(~0ull) + good},
      {"huge label length", u64le(1) + u64le(~0ull) + std::string(40, '\0')},
      {"label length one past the end", u64le(1) + u64le(5) + good.substr(8)},
  };
  // Decoding must refuse each case: flag bytes other than 0 or 1, labels that are not valid UTF-8,
  // and counts or lengths that run past the bytes, including the u64 maximum, which must not wrap.
  for (const auto& c : cases) {
    EXPECT_FALSE(decode_window_states(c.bytes)) << c.what;
  }
}

TEST(WindowStateCodec, TrailingBytesIgnoredAndLaterEntryWins) {
  // Bytes after the last counted entry are not read.
  auto decoded = decode_window_states(example_bytes + "\x07garbage");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, (SavedWindowStates{{"quen", example_state()}}));

  // The count is 2: first a zero-sized quen entry, then the quen entry of example_bytes without
  // its count; the second replaces the first.
  auto twice = decode_window_states(u64le(2) + entry("quen") + example_bytes.substr(8));
  ASSERT_TRUE(twice);
  EXPECT_EQ(*twice, (SavedWindowStates{{"quen", example_state()}}));
}

TEST(WindowStateCodec, ReadsOnlyRegularFiles) {
  TempDir dir;
  EXPECT_FALSE(read_window_state_file(dir.path() / "missing"));
  EXPECT_FALSE(read_window_state_file(dir.path()));  // a folder
  write_bytes(dir.path() / "f", example_bytes);
  auto read = read_window_state_file(dir.path() / "f");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->at("quen"), example_state());
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_window_state_file(dir.path() / "fifo"));  // returns, without a writer
}

// Bytes after the entries are ignored, but a file beyond 1 MiB holds no records at all.
TEST(WindowStateCodec, AFileBeyondOneMebibyteHoldsNoRecords) {
  TempDir dir;
  const fs::path at_limit = dir.path() / "at-limit", beyond = dir.path() / "beyond";
  write_bytes(at_limit, example_bytes);
  // resize_file pads with zero bytes after the entry, and those bytes are ignored; a file of
  // exactly window_state_file_limit bytes is accepted, and one byte more is refused.
  fs::resize_file(at_limit, window_state_file_limit);
  write_bytes(beyond, example_bytes);
  fs::resize_file(beyond, window_state_file_limit + 1);
  const auto read = read_window_state_file(at_limit);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, (SavedWindowStates{{"quen", example_state()}}));
  EXPECT_FALSE(read_window_state_file(beyond));
}

// ---- Replacing the file ----

// System calls with a failure injected at one of them.
struct Faults {
  std::string fail;  // "make_temp", "write", "short_write", "write_zero", "fsync", ...
  // The errno that the injected failure sets.
  int err = EIO;
  // The number of write calls that fail with EINTR before the other rules apply.
  int eintr_left = 0;

  // Starts from the real calls and replaces each one with a lambda that captures this, so fields
  // changed after ops() still take effect, as the service tests rely on. The Faults object must
  // outlive the ops it returns.
  detail::FileOps ops() {
    detail::FileOps o = detail::system_file_ops();
    const detail::FileOps real = detail::system_file_ops();
    o.make_temp = [this, real](char* name_template) {
      if (fail != "make_temp") return real.make_temp(name_template);
      errno = err;
      return -1;
    };
    o.write = [this, real](int fd, const void* data, std::size_t n) -> ssize_t {
      if (eintr_left > 0) {
        --eintr_left;
        errno = EINTR;
        return -1;
      }
      // Writes half the requested bytes, then turns into a plain write failure for the next call.
      if (fail == "short_write") {
        fail = "write";  // half reaches the disk, then the disk is full
        return real.write(fd, data, n / 2);
      }
      // A write that takes nothing on every call; replace_file is expected to report failure
      // rather than keep looping.
      if (fail == "write_zero") return 0;
      if (fail != "write") return real.write(fd, data, n);
      errno = err;
      return -1;
    };
    o.fsync = [this, real](int fd) {
      if (fail != "fsync") return real.fsync(fd);
      errno = err;
      return -1;
    };
    o.close = [this, real](int fd) {
      const int r = real.close(fd);  // the descriptor is gone even when close reports a failure
      if (fail != "close") return r;
      errno = err;
      return -1;
    };
    o.rename = [this, real](const char* from, const char* to) {
      if (fail != "rename") return real.rename(from, to);
      errno = err;
      return -1;
    };
    return o;
  }
};

// The target starts with old contents; the two EINTR failures come first, and all the bytes still
// arrive.
TEST(ReplaceFile, WritesAllBytesAndLeavesNothingBeside) {
  TempDir dir;
  const fs::path target = dir.path() / ".window-state";
  write_bytes(target, "old");
  Faults faults;
  faults.eintr_left = 2;  // interrupted writes are retried
  ASSERT_TRUE(replace_file(target, example_bytes, faults.ops()));
  EXPECT_EQ(read_bytes(target), example_bytes);
  // No temporary file is left beside the target.
  EXPECT_EQ(dir.names(""), std::vector<std::string>{".window-state"});
}

// A save killed before its rename leaves its temporary file; the next save removes such files
// and nothing else: not a file of another name, a link, a folder or a save still writing.
TEST(ReplaceFile, RemovesTemporaryFilesOfKilledSaves) {
  TempDir dir;
  const fs::path d = dir.path();
  const fs::path target = d / ".window-state";
  write_bytes(target, "old");
  write_bytes(d / ".window-state.Ab3xZ9", "killed");
  write_bytes(d / ".window-state.000000", "killed");
  // Each kept name differs from a removable one in a single way: five or seven characters after
  // the dot, a character that is not a letter or digit, a different word, no leading dot, a
  // different prefix, or a lock held on the file.
  const std::vector<std::string> kept = {
      ".window-state.Ab3xZ", ".window-state.Ab3xZ90", ".window-state.Ab-xZ9", ".window-state.bak",
      "window-state.Ab3xZ9", ".other.Ab3xZ9",         ".window-state.Held01"};
  for (const auto& name : kept) write_bytes(d / name, "keep");
  fs::create_directory(d / ".window-state.Fold01");
  write_bytes(d / "elsewhere", "keep");
  fs::create_symlink(d / "elsewhere", d / ".window-state.Link01");
  const int held = ::open((d / ".window-state.Held01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // Takes an exclusive lock on this descriptor; the test expects replace_file to leave this file
  // alone while the lock is held.
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);  // as a save still writing holds it

  Faults faults;
  ASSERT_TRUE(replace_file(target, example_bytes, faults.ops()));
  ::close(held);
  std::vector<std::string> want = kept;
  want.insert(want.end(),
              {".window-state", ".window-state.Fold01", ".window-state.Link01", "elsewhere"});
  std::vector<std::string> names = dir.names("");
  std::sort(want.begin(), want.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, want);
  EXPECT_EQ(read_bytes(target), example_bytes);
  // The link's target is left untouched, as is the link itself.
  EXPECT_EQ(read_bytes(d / "elsewhere"), "keep");
}

// A failure at any step leaves the earlier file whole and no temporary file behind.
TEST(ReplaceFile, FailureKeepsTheEarlierFile) {
  // Each step fails with ENOSPC in turn, each time in a fresh folder.
  const char* steps[] = {"make_temp", "write", "short_write", "write_zero",
                         "fsync",     "close", "rename"};
  for (const char* step : steps) {
    TempDir dir;
    const fs::path target = dir.path() / ".window-state";
    write_bytes(target, example_bytes);
    Faults faults{step, ENOSPC};
    // 4096 bytes give short_write a real half to write before the failure.
    auto st = replace_file(target, std::string(4096, 'x'), faults.ops());
    ASSERT_FALSE(st) << step;
    // The error names the target and carries the ENOSPC text.
    EXPECT_NE(st.error().find(target.string()), std::string::npos) << st.error();
    EXPECT_NE(st.error().find("No space left on device"), std::string::npos) << st.error();
    EXPECT_EQ(read_bytes(target), example_bytes) << step;
    EXPECT_EQ(dir.names(""), std::vector<std::string>{".window-state"}) << step;
  }
}

// ---- The monitor test ----

TEST(LiesOnMonitor, CornersRoundingAndScale) {
  // A Monitor holds a position, a size and a scale; this one sits at the origin, 1920 by 1080, at
  // scale 1.
  const Monitor main{{0, 0}, {1920, 1080}, 1.0};
  // A window counts as on a monitor when any of its four corners falls inside the monitor's
  // half-open rectangle, so a corner on the right or bottom edge is outside. The size is rounded,
  // scaled by the monitor and rounded again. For example, 32.6 rounds to 33, and 33 times 1.5 is
  // 49.5, which rounds to 50; so x = -50 puts the right corner at 0, inside. Without the first
  // rounding, 48.9 would round to 49 and put the corner at -1.
  struct Case {
    const char* what;
    double width, height;
    std::int32_t x, y;
    Monitor monitor;
    bool on;
  } cases[] = {
      {"top-left inside", 100, 100, 10, 10, main, true},
      {"only bottom-right inside", 100, 100, -100, -100, main, true},
      {"only top-right inside", 100, 100, -100, 500, main, true},
      {"only bottom-left inside", 100, 100, 500, -100, main, true},
      {"all corners left of it", 100, 100, -101, 10, main, false},
      {"right edge is outside", 100, 100, 1920, 10, main, false},
      {"bottom edge is outside", 100, 100, 10, 1080, main, false},
      {"a rectangle spanning it has no corner on it", 4000, 3000, -10, -10, main, false},
      {"half rounds up", 99.5, 10, -100, 10, main, true},
      {"below half rounds down", 99.49, 10, -100, 10, main, false},
      {"scaled by the monitor", 50, 10, -100, 10, {{0, 0}, {1920, 1080}, 2.0}, true},
      {"rounded again after scaling", 33, 10, -50, 10, {{0, 0}, {1920, 1080}, 1.5}, true},
      {"rounded before scaling", 32.6, 10, -50, 10, {{0, 0}, {1920, 1080}, 1.5}, true},
      {"negative width is 0", -500, 10, -10, 10, main, false},
      {"NaN width is 0", std::nan(""), 10, -10, 10, main, false},
      {"monitor off the origin", 100, 100, 1950, 10, {{1920, 0}, {1280, 1024}, 1.0}, true},
      {"left of a second monitor", 10, 10, 1900, 10, {{1920, 0}, {1280, 1024}, 1.0}, false},
      {"no wrap-around of i32 corners",
       1000,
       0,
       2147483000,
       -2147483000,
       {{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min()},
        {1000, 1000},
        1.0},
       false},
  };
  // In the last case, x plus the width passes the i32 maximum; the sum must not wrap round onto
  // the monitor placed at the i32 minimum.
  for (const auto& c : cases) {
    SavedWindowState s;
    s.width = c.width;
    s.height = c.height;
    s.x = c.x;
    s.y = c.y;
    EXPECT_EQ(lies_on_monitor(s, c.monitor), c.on) << c.what;
  }
}

// ---- The service against a fake shell ----

class WindowStateServiceTest : public ::testing::Test {
 protected:
  // The identifier names the folder under the roaming folder, so the file sits at
  // roaming/identifier/.window-state.
  WindowStateServiceTest() {
    app.context_.identifier = "com.quen.d63acd";
    folder = dir.path() / "com.quen.d63acd";
    file = folder / ".window-state";
  }

  // Registers the service and starts it, as the app build does.
  WindowStateService& start(std::uint32_t kinds = kAllStateKinds, bool has_roaming = true) {
    const fs::path roaming = dir.path();
    FolderLookup lookup = [=]() -> std::optional<fs::path> {
      if (!has_roaming) return std::nullopt;
      return roaming;
    };
    // The service gets this fixture's fault ops, so setting faults later affects its saves.
    auto s = std::make_unique<WindowStateService>(kinds, lookup, faults.ops());
    auto& ref = *s;
    app.services.push_back(std::move(s));
    // app.services owns the service, so clearing it destroys the object this reference points to;
    // tests that clear it call start again.
    ref.on_start(app);
    return ref;
  }

  void save_file(const SavedWindowStates& states) {
    fs::create_directories(folder);
    write_bytes(file, encode_window_states(states));
  }

  std::shared_ptr<test::FakeWindow> build(const std::string& label = "quen") {
    // The window is built through the fake app, so registered services see it being made.
    auto w = app.build_window(settings(label));
    EXPECT_TRUE(w);
    return std::static_pointer_cast<test::FakeWindow>(w.value());
  }

  // A window the test prepares before the service sees it.
  std::shared_ptr<test::FakeWindow> prepared(const std::string& label = "quen") {
    auto w = app.add_window(label);
    // Clears the log so that only later calls show; the service has not been told of this window,
    // so the test calls on_window_created itself.
    w->clear_log();
    return w;
  }

  static WindowEvent moved(WindowRef w, std::int32_t x, std::int32_t y) {
    return WindowEvent{WindowEvent::Kind::moved, std::move(w), {x, y}, {}, nullptr};
  }
  static WindowEvent close_requested(WindowRef w) {
    return WindowEvent{
        WindowEvent::Kind::close_requested, std::move(w), {}, {}, std::make_shared<bool>(false)};
  }

  TempDir dir;
  fs::path folder, file;
  Faults faults;
  test::FakeApp app;
};

SavedWindowState saved(double w, double h, std::int32_t x, std::int32_t y) {
  SavedWindowState s;
  s.width = w;
  s.height = h;
  s.x = x;
  s.y = y;
  return s;
}

TEST_F(WindowStateServiceTest, ReadsTheFileAtStart) {
  save_file({{"quen", example_state()}, {"other", saved(1, 2, 3, 4)}});
  auto& service = start();
  EXPECT_EQ(service.records(),
            (SavedWindowStates{{"quen", example_state()}, {"other", saved(1, 2, 3, 4)}}));
}

TEST_F(WindowStateServiceTest, MalformedOrUnreachableFileGivesNoRecords) {
  fs::create_directories(folder);
  write_bytes(file, u64le(1) + entry("quen", std::string_view("\0\1\1\2", 4)));
  // One bad flag byte makes the whole file count as absent, so no records load.
  EXPECT_TRUE(start().records().empty());

  test::FakeApp other;
  other.context_.identifier = "com.quen.d63acd";
  save_file({{"quen", example_state()}});
  // The lookup finds no roaming folder, so the file on disk is never read.
  WindowStateService no_roaming(kAllStateKinds, [] { return std::optional<fs::path>(); });
  no_roaming.on_start(other);
  EXPECT_TRUE(no_roaming.records().empty());
}

// The saved record is applied in a fixed order: frame, size, position, maximize, full screen,
// then show and focus.
TEST_F(WindowStateServiceTest, AppliesTheRecordInOrder) {
  SavedWindowState s = saved(1200, 780, 100, 50);
  s.previous_x = 30;
  s.previous_y = 40;
  s.maximized = true;
  s.decorated = false;
  s.fullscreen = true;
  SavedWindowState plain = saved(640, 480, 100, 50);
  save_file({{"quen", s}, {"plain", plain}});
  start();

  auto w = build("quen");
  // The record is maximized, so the window is placed at previous_x, previous_y before maximizing;
  // size is set before position.
  EXPECT_EQ(w->log(), (std::vector<std::string>{"set_decorations false", "set_inner_size 1200x780",
                                                "set_outer_position 30,40", "maximize",
                                                "set_fullscreen true", "show", "set_focus"}));
  auto p = build("plain");
  // Not maximized: the window is positioned at x, y, and maximize is not called.
  EXPECT_EQ(p->log(), (std::vector<std::string>{"set_decorations true", "set_inner_size 640x480",
                                                "set_outer_position 100,50", "set_fullscreen false",
                                                "show", "set_focus"}));
}

TEST_F(WindowStateServiceTest, AppliesOnlyWhatTheRecordAndKindsSay) {
  SavedWindowState hidden = saved(300, 200, 5000, 5000);  // lies on no monitor
  hidden.visible = false;
  save_file({{"off", hidden}, {"some", saved(300, 200, 10, 10)}, {"default", SavedWindowState{}}});
  // Only size and visibility are applied, so the first window gets no frame, position or full
  // screen call.
  start(K::size | K::visible);
  EXPECT_EQ(build("some")->log(),
            (std::vector<std::string>{"set_inner_size 300x200", "show", "set_focus"}));
  // A record of default values leads to no calls at all under these kinds.
  EXPECT_TRUE(build("default")->log().empty());

  app.services.clear();
  start();
  // With all kinds: 5000,5000 lies on no monitor, so no position is set, and a hidden record is
  // neither shown nor focused.
  EXPECT_EQ(build("off")->log(),
            (std::vector<std::string>{"set_decorations true", "set_inner_size 300x200",
                                      "set_fullscreen false"}));
}

TEST_F(WindowStateServiceTest, MovesWhenAnyMonitorHoldsTheRectangle) {
  save_file({{"quen", saved(300, 200, 2000, 100)}});
  start();
  auto w = app.add_window("quen");
  // The rectangle at x 2000 lies only on the second monitor, which is enough for the position to
  // be applied.
  w->monitors = {{{0, 0}, {1920, 1080}, 1.0}, {{1920, 0}, {1920, 1080}, 1.0}};
  w->clear_log();
  app.services.front()->on_window_created(*w);
  auto log = w->log();
  EXPECT_EQ(std::count(log.begin(), log.end(), "set_outer_position 2000,100"), 1);
}

TEST_F(WindowStateServiceTest, FailedOperationStopsApplyingButWindowIsFollowed) {
  save_file({{"quen", saved(1200, 780, 100, 50)}});
  auto& service = start();
  auto w = prepared();
  w->failing = {"set_inner_size"};
  // Applying stops at the failing set_inner_size, so no position, show or focus follow.
  service.on_window_created(*w);
  EXPECT_EQ(w->log(),
            (std::vector<std::string>{"set_decorations true", "set_inner_size 1200x780"}));
  service.on_window_event(moved(w, 7, 8));
  // The window is still followed, so a later move updates the record.
  EXPECT_EQ(service.records().at("quen").x, 7);
}

// With no record, one is made from the window as it is (maximized or not, size 0 or not), and
// the window is shown and focused.
TEST_F(WindowStateServiceTest, NoRecordMakesOneAndShows) {
  auto& service = start();
  auto w = prepared();
  w->inner = {1600, 0};
  w->scale = 2.0;
  w->position = {10, 20};
  w->maximized = true;
  w->fullscreen = true;
  w->decorated = false;
  service.on_window_created(*w);
  // An inner size of 1600 by 0 at scale 2 gives 800 by 0 logical, and a height of 0 is recorded
  // here. visible is recorded as false, as the window was, and the window is then shown.
  SavedWindowState want = saved(800, 0, 10, 20);
  want.maximized = true;
  want.visible = false;
  want.decorated = false;
  want.fullscreen = true;
  EXPECT_EQ(service.records().at("quen"), want);
  auto log = w->log();
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(log.end() - 2, log.end()),
            (std::vector<std::string>{"show", "set_focus"}));
}

TEST_F(WindowStateServiceTest, NoRecordKeepsDefaultsForKindsNotAsked) {
  auto& service = start(K::size);
  auto w = prepared();
  w->visible = false;
  w->position = {10, 20};
  service.on_window_created(*w);
  // Only the size is read, as inner_size over the scale; the position keeps 0,0 even though the
  // window is at 10,20.
  EXPECT_EQ(service.records().at("quen"), saved(800, 600, 0, 0));
  // No show or focus follows, because the visible kind was not asked for.
  EXPECT_EQ(w->log(), (std::vector<std::string>{"scale_factor", "inner_size"}));
}

TEST_F(WindowStateServiceTest, MovesAreFollowedOnlyForPosition) {
  save_file({{"quen", saved(300, 200, 100, 50)}, {"fixed", saved(300, 200, 100, 50)}});
  auto& service = start();
  auto w = build("quen");
  service.on_window_event(moved(w, 110, 60));
  service.on_window_event(moved(w, 120, 70));
  service.on_window_event(WindowEvent{WindowEvent::Kind::resized, w, {}, {1, 1}, nullptr});
  SavedWindowState want = saved(300, 200, 120, 70);
  want.previous_x = 110;
  want.previous_y = 60;
  // previous_x, previous_y hold the position before the latest move, 110,60; the resize changes
  // nothing in the record.
  EXPECT_EQ(service.records().at("quen"), want);

  app.services.clear();
  save_file({{"fixed", saved(300, 200, 100, 50)}});
  auto& sized = start(K::size | K::visible);
  auto f = build("fixed");
  sized.on_window_event(moved(f, 110, 60));
  // Without the position kind, moves leave the record as it was loaded.
  EXPECT_EQ(sized.records().at("fixed"), saved(300, 200, 100, 50));
}

TEST_F(WindowStateServiceTest, CloseRequestRefreshesTheRecord) {
  SavedWindowState s = saved(300, 200, 100, 50);
  s.previous_x = 1;
  s.previous_y = 2;
  save_file({{"quen", s}, {"max", s}, {"zero", s}, {"failing", s}});
  auto& service = start();

  auto w = build("quen");
  w->inner = {1000, 500};
  w->scale = 2.0;
  w->position = {-5, 7};
  w->visible = false;
  service.on_window_event(close_requested(w));
  // 1000 by 500 physical at scale 2 gives 500 by 250; previous_x, previous_y stay as loaded.
  SavedWindowState want = saved(500, 250, -5, 7);
  want.previous_x = 1;
  want.previous_y = 2;
  want.visible = false;
  EXPECT_EQ(service.records().at("quen"), want);

  // Maximized: size and position keep the geometry to return to.
  auto m = build("max");
  m->maximized = true;
  m->inner = {1920, 1080};
  m->position = {0, 0};
  service.on_window_event(close_requested(m));
  want = s;
  want.maximized = true;
  // Only the maximized flag changes; the record keeps 300 by 200 at 100,50.
  EXPECT_EQ(service.records().at("max"), want);

  // A size of 0 is not taken.
  auto z = build("zero");
  z->inner = {0, 400};
  z->position = {9, 9};
  service.on_window_event(close_requested(z));
  // A width of 0 leaves the size as loaded, but the position is still taken.
  want = saved(300, 200, 9, 9);
  want.previous_x = 1;
  want.previous_y = 2;
  EXPECT_EQ(service.records().at("zero"), want);

  // A failing query ends the refresh; what was taken before it stays.
  auto f = build("failing");
  f->fullscreen = true;
  f->decorated = false;
  f->inner = {10, 10};
  f->failing = {"is_visible"};
  service.on_window_event(close_requested(f));
  want = s;
  want.fullscreen = true;
  want.decorated = false;
  // Full screen and decoration are read before visibility and the size after it, so 10 by 10 is
  // not recorded.
  EXPECT_EQ(service.records().at("failing"), want);
}

// Runs that leave a maximized window untouched keep where it returns to. On X11 the window
// reports no move while it is hidden, and maximizing may move it twice (the window manager
// takes the border off, then places the frame).
TEST_F(WindowStateServiceTest, MaximizedWindowKeepsItsRestorePositionOverRuns) {
  SavedWindowState s = saved(900, 600, 0, 0);
  s.previous_x = 100;
  s.previous_y = 50;
  s.maximized = true;
  save_file({{"quen", s}});
  // Each run restores the record once, sees the two moves that maximizing reports, closes and
  // writes the file. The record read back must equal the original every time, so -1,-1 and 0,0
  // never become the restore position.
  for (int run = 1; run <= 3; ++run) {
    app.services.clear();
    auto& service = start();
    auto w = build();
    const auto log = w->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "set_outer_position 100,50"), 1) << run;
    w->maximized = true;
    w->position = {0, 0};
    service.on_window_event(moved(w, -1, -1));
    service.on_window_event(moved(w, 0, 0));
    service.on_window_event(close_requested(w));
    service.on_exit(app);
    const auto read = read_window_state_file(file);
    ASSERT_TRUE(read) << run;
    EXPECT_EQ(read->at("quen"), s) << "after run " << run;
  }
}

TEST_F(WindowStateServiceTest, FirstRunThenCloseWritesFiftySixBytes) {
  auto& service = start();
  auto w = build();  // built hidden: recorded as not visible, then shown
  EXPECT_TRUE(w->visible);
  EXPECT_FALSE(service.records().at("quen").visible);
  service.on_window_event(close_requested(w));
  service.on_exit(app);
  const std::string bytes = read_bytes(file);
  // 8 bytes of count, 8 of length, 4 of label, 32 of sizes and positions, and 4 of flags.
  ASSERT_EQ(bytes.size(), 56u);
  // The label starts right after the count and the label length.
  EXPECT_EQ(bytes.substr(16, 4), "quen");
  // The flags: not maximized, not visible, decorated, not full screen.
  EXPECT_EQ(bytes.substr(52), std::string("\0\1\1\0", 4));
}

TEST_F(WindowStateServiceTest, SaveRefreshesLivingWindowsAndCarriesOthersAlong) {
  SavedWindowState gone = saved(11, 22, 33, 44);
  gone.previous_x = -1;
  gone.maximized = true;
  save_file({{"quen", saved(300, 200, 100, 50)}, {"gone", gone}});
  auto& service = start();
  auto w = build();
  w->inner = {640, 480};
  w->position = {5, 6};
  // save_window_state finds the service registered in the app and saves all kinds.
  ASSERT_TRUE(save_window_state(app, kAllStateKinds));
  auto read = read_window_state_file(file);
  ASSERT_TRUE(read);
  // A record with no living window is written back unchanged.
  EXPECT_EQ(read->at("gone"), gone);
  // The living window is read afresh: 640 by 480 at 5,6, with the other fields at their defaults.
  EXPECT_EQ(read->at("quen"), saved(640, 480, 5, 6));
  EXPECT_EQ(*read, service.records());
}

TEST_F(WindowStateServiceTest, SaveCreatesTheFolderAndNeedsTheRoamingFolder) {
  auto& service = start(kAllStateKinds, /*has_roaming=*/false);
  build();
  // With no roaming folder, the save reports success but writes nothing.
  EXPECT_TRUE(service.save(app, kAllStateKinds));
  EXPECT_FALSE(fs::exists(folder));

  app.services.clear();
  auto& reachable = start();
  build("other");
  // The missing identifier folder is created before writing.
  ASSERT_TRUE(reachable.save(app, kAllStateKinds));
  EXPECT_TRUE(read_window_state_file(file));
}

TEST_F(WindowStateServiceTest, FailedSaveLeavesTheFileAsItWas) {
  save_file({{"quen", example_state()}});
  auto& service = start();
  auto w = build();

  w->failing = {"is_fullscreen"};
  auto st = service.save(app, kAllStateKinds);
  ASSERT_FALSE(st);
  // A failing window query ends the save before anything is written.
  EXPECT_EQ(st.error(), "is_fullscreen failed");
  EXPECT_EQ(read_bytes(file), example_bytes);

  w->failing.clear();
  w->inner = {10, 10};
  // Set after start; the service's ops read this field on each call.
  faults.fail = "write";
  faults.err = ENOSPC;
  EXPECT_FALSE(service.save(app, kAllStateKinds));
  EXPECT_EQ(read_bytes(file), example_bytes);
  // No temporary file is left in the identifier folder.
  EXPECT_EQ(dir.names("com.quen.d63acd"), std::vector<std::string>{".window-state"});
}

TEST_F(WindowStateServiceTest, KindsAboveSixtyThreeAndUnknownLabelsAreRefused) {
  auto& service = start();
  // Kinds over 63 are refused, and the number appears in the message.
  auto st = service.save(app, 64);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "Invalid state flags bits: 64");
  auto restored = service.restore(app, "quen", 100);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error(), "Invalid state flags bits: 100");
  auto missing = service.restore(app, "nope", kAllStateKinds);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Couldn't find window with label: nope");
  // None of the refused calls wrote the file.
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(WindowStateServiceTest, RestoreAppliesAsAtCreation) {
  save_file({{"quen", saved(1200, 780, 100, 50)}});
  auto& service = start();
  auto w = prepared();
  ASSERT_TRUE(service.restore(app, "quen", K::size));
  // Only the size kind is applied, and a restore does not show or focus the window.
  EXPECT_EQ(w->log(), std::vector<std::string>{"set_inner_size 1200x780"});
  w->failing = {"set_inner_size"};
  auto st = service.restore(app, "quen", K::size);
  ASSERT_FALSE(st);
  // The error is the name of the failing operation.
  EXPECT_EQ(st.error(), "set_inner_size failed");
}

TEST(SaveWindowState, NeedsTheService) {
  test::FakeApp app;
  // Without the service in app.services, the save is refused.
  auto st = save_window_state(app, kAllStateKinds);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "the window-state service is not registered");
}

}  // namespace
}  // namespace kv::shell
