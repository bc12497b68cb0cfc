/*
 * Tests the two download commands. download_file fetches a URL over HTTP and answers later through
 * a sink called from another thread; download_file_by_binary saves given bytes and returns its
 * answer directly. The Downloads fixture gives each test a temporary HOME with a Downloads folder,
 * English LANG, no proxy variables and a fake app whose window "quen" logs the notice scripts it
 * is asked to run. Each test checks the answer text, the notices and the exact names left in the
 * folder. DownloadRoads repeats the file-placing tests over three ways a file reaches its name,
 * chosen through detail flags, and WriteSeam hooks body writes to stall or fail them.
 */
#include "app/invoke/downloads.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/invoke/file_name.h"
#include "app/invoke/part_file.h"
#include "app/invoke/toast.h"
#include "os/task_runtime.h"
#include "support/fake_shell.h"
#include "support/http_test_server.h"

namespace kv::app {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using test::Reply;
using test::SeenRequest;

// Notices in English, because SetUp sets LANG to en_US.UTF-8; NoticesFollowLang shows the notices
// under another language.
const std::string start_script = "quenToast(\"Start downloading~\");";
const std::string success_script =
    "quenToast(\"Download successful, saved to download directory~\");";
const std::string failure_script =
    "quenToast(\"Download failed, please check your network connection~\");";
// One call's notices: the start notice, then success or failure.
const std::vector<std::string> succeeded{start_script, success_script};
const std::vector<std::string> failed{start_script, failure_script};

// The answers of any number of calls, as they arrive from other threads.
class Answers {
 public:
  // The sink captures this, so an Answers must outlive every call that may still answer. Each
  // answer is appended under the lock and wakes any waiter.
  std::function<void(CommandOutcome)> sink() {
    return [this](CommandOutcome o) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(o));
      cv_.notify_all();
    };
  }
  // Waits for `n` answers (generous deadline) and gives all there are.
  std::vector<CommandOutcome> wait(std::size_t n) {
    std::unique_lock lock(mu_);
    // After 60 seconds without n answers it gives back what it has, so a test fails on the count
    // instead of hanging. wait(0) returns at once and shows what has arrived so far, which tests
    // use to check that nothing has answered yet.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return got_.size() >= n; });
    // A copy taken under the lock, so answers arriving later don't change it.
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<CommandOutcome> got_;
};

// Reads the whole file as bytes; a file that can't be opened yields an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A home with a Downloads folder and a main window "quen" in a fake shell.
class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv-dl-XXXXXX";
    // mkdtemp replaces the X's with a unique name and creates the directory; on failure the ASSERT
    // ends SetUp.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    downloads_ = home_ / "Downloads";
    fs::create_directory(downloads_);
    // Every variable in this list is saved and cleared, so the host's settings (a proxy, a config
    // home, a language) can't change downloads or notices; TearDown puts them back.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LANG", "http_proxy", "all_proxy"}) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
    setenv("HOME", home_.c_str(), 1);
    setenv("LANG", "en_US.UTF-8", 1);
    // The fixture's main window, labelled "quen"; its log holds the notices.
    window_ = app_.add_window("quen");
  }
  void TearDown() override {
    // Each variable is unset first, so one that was absent before the test is absent again.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "LANG", "http_proxy", "all_proxy"}) {
      unsetenv(name);
      if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
    }
    // Deletes the temporary home with everything the test wrote there.
    fs::remove_all(home_);
  }

  // Runs download_file and waits for its single answer. If none arrives, the EXPECT fails and a
  // distinct text is returned, so the caller's comparison fails too instead of reading past an
  // empty vector.
  CommandOutcome fetch(const std::string& url, const std::string& filename) {
    Answers answers;
    download_file(app_, {url, filename}, answers.sink());
    auto got = answers.wait(1);
    EXPECT_EQ(got.size(), 1u);
    return got.empty() ? CommandOutcome("test: no answer") : got[0];
  }

  CommandOutcome save(const std::string& filename, const std::string& bytes) {
    // The binary command runs on this thread; the bytes are copied into the params' vector.
    return download_file_by_binary(app_, {filename, {bytes.begin(), bytes.end()}});
  }

  // Every name in the download folder, hidden ones included, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // directory_iterator skips "." and ".."; sorting makes comparisons independent of directory
    // order.
    for (const auto& e : fs::directory_iterator(downloads_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  test::FakeApp app_;
  std::shared_ptr<test::FakeWindow> window_;
  fs::path home_, downloads_;
  // Values of the listed variables that were set before the test, by name.
  std::map<std::string, std::string> saved_;
};

// A 404 body is saved and answered as success like any other. An empty 200 body still creates a
// zero-length file.
TEST_F(Downloads, SavesTheBodyWhateverTheStatus) {
  HttpTestServer server([](const SeenRequest& r) {
    if (r.target == "/gone.html") return Reply::text(404, "<h1>Not Found</h1>");
    return Reply::text(200, "");
  });
  EXPECT_EQ(fetch(server.url("/gone.html"), "page.html"), std::nullopt);
  EXPECT_EQ(read_file(downloads_ / "page.html"), "<h1>Not Found</h1>");
  EXPECT_EQ(window_->scripts(), succeeded);

  window_->clear_log();
  EXPECT_EQ(fetch(server.url("/empty"), "empty.bin"), std::nullopt);
  EXPECT_TRUE(fs::exists(downloads_ / "empty.bin"));
  EXPECT_EQ(fs::file_size(downloads_ / "empty.bin"), 0u);
  EXPECT_EQ(window_->scripts(), succeeded);
  EXPECT_EQ(names(), (std::vector<std::string>{"empty.bin", "page.html"}));
}

// A body of many pieces arrives whole and in order, under the free name.
TEST_F(Downloads, LargeBodyUnderTheFreeName) {
  // 8 << 20 = 8388608 bytes, generated by the server. pattern_byte(i) gives the byte expected at
  // offset i.
  const std::uint64_t size = 8u << 20;
  HttpTestServer server([&](const SeenRequest&) {
    Reply r;
    r.generated_size = size;
    return r;
  });
  // With big.bin taken, the download goes to big-1.bin and the existing file keeps "mine".
  std::ofstream(downloads_ / "big.bin") << "mine";
  EXPECT_EQ(fetch(server.url("/big"), "big.bin"), std::nullopt);
  std::string got = read_file(downloads_ / "big-1.bin");
  ASSERT_EQ(got.size(), size);
  std::uint64_t wrong = 0;
  // Counting mismatches gives one failure message instead of millions.
  for (std::uint64_t i = 0; i < size; ++i)
    wrong += got[i] != static_cast<char>(test::pattern_byte(i));
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(read_file(downloads_ / "big.bin"), "mine");
  EXPECT_EQ(names(), (std::vector<std::string>{"big-1.bin", "big.bin"}));
}

TEST_F(Downloads, RedirectsFollowedUpToNine) {
  HttpTestServer server([](const SeenRequest& r) {
    // substr(5) drops "/hop/", so /hop/n redirects to /hop/n-1 until /hop/0 gives the body. /hop/9
    // needs nine redirects and succeeds; /hop/10 needs ten.
    int n = std::stoi(r.target.substr(5));
    if (n == 0) return Reply::text(200, "the file");
    return Reply::redirect("/hop/" + std::to_string(n - 1));
  });
  EXPECT_EQ(fetch(server.url("/hop/9"), "a.txt"), std::nullopt);
  EXPECT_EQ(read_file(downloads_ / "a.txt"), "the file");

  window_->clear_log();
  // From /hop/10, the tenth redirect is the one /hop/1 answers with, so the error names /hop/1 as
  // its URL.
  EXPECT_EQ(fetch(server.url("/hop/10"), "b.txt"),
            "Network Error: error following redirect for url (" + server.url("/hop/1") +
                "): too many redirects");
  EXPECT_EQ(window_->scripts(), failed);
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt"}));
}

// Failures before and during the transfer: failure notice, the answer's text, and nothing left
// in the folder (no file, no part file).
TEST_F(Downloads, NetworkFailures) {
  HttpTestServer server([](const SeenRequest&) {
    // 300000 bytes are announced, but the connection is cut after 150000, in the middle of the
    // body.
    Reply cut = Reply::text(200, std::string(300000, 'x'));
    cut.cut_after = 150000;
    return cut;
  });
  std::string closed;
  {
    // The server is destroyed when this block ends, so `closed` points at an address nothing
    // answers and the request can't be sent.
    HttpTestServer gone([](const SeenRequest&) { return Reply::text(200, ""); });
    closed = gone.url("/a.pdf");
  }
  // With exact set, the whole answer must equal prefix. Otherwise the answer must start with
  // prefix and carry more text after it.
  struct Case {
    std::string url, prefix;
    bool exact;
  } cases[] = {
      {"/files/a.pdf", "relative URL without a base", true},
      {"http://[::1/a.pdf", "invalid IPv6 address", true},
      {"ftp://127.0.0.1/a.pdf",
       "Network Error: builder error for url (ftp://127.0.0.1/a.pdf): URL scheme is not allowed",
       true},
      {closed, "Network Error: error sending request for url (" + closed + "): ", false},
      {server.url("/cut"),
       "Network Error: request or response body error for url (" + server.url("/cut") + "): ",
       false},
  };
  for (const auto& c : cases) {
    window_->clear_log();
    auto answer = fetch(c.url, "a.pdf");
    ASSERT_TRUE(answer.has_value()) << c.url;
    if (c.exact) {
      EXPECT_EQ(*answer, c.prefix);
    } else {
      EXPECT_TRUE(answer->starts_with(c.prefix)) << *answer;
      EXPECT_GT(answer->size(), c.prefix.size()) << *answer;
    }
    EXPECT_EQ(window_->scripts(), failed) << c.url;
    EXPECT_EQ(names(), std::vector<std::string>{}) << c.url;
  }
  // The bad URLs fail before any request and `closed` names another server, so only the cut case
  // reaches `server`.
  EXPECT_EQ(server.requests().size(), 1u);  // only the cut one reached a server
}

// Only the final component of `filename` is used, in the download folder itself.
TEST(FileName, FinalComponentOnly) {
  // A want of nullopt means no usable name: the call fails.
  struct Case {
    std::string filename;
    std::optional<std::string> want;
  } cases[] = {
      {"a.txt", "a.txt"},
      {"sub/dir/a.txt", "a.txt"},
      {"..\\..\\a.txt", "a.txt"},
      {"C:\\Windows\\a.txt", "a.txt"},
      {"C:x.txt", "x.txt"},
      {"a/b/", "b"},
      {"a\\b\\\\", "b"},
      {"report%2F1.pdf", "report%2F1.pdf"},
      {"1:x", "1:x"},
      {"what?.txt", "what?.txt"},
      {".hidden", ".hidden"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"..", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"C:", std::nullopt},
      {"C:..", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  // Both '/' and '\\' separate components, and trailing separators are ignored. A leading "C:" is
  // dropped, "%2F" is not decoded, and "1:x" and "what?.txt" stay as given. Empty, "/", "." and
  // "..", a bare drive and a name with a NUL byte yield no name.
  for (const auto& c : cases) EXPECT_EQ(file_name_of(c.filename), c.want) << c.filename;
}

TEST_F(Downloads, FileNameRuleAtWork) {
  for (std::string filename :
       {"sub/dir/a.txt", "..\\..\\b.txt", "C:\\Windows\\c.txt", "../../../../../../tmp/d.txt"}) {
    window_->clear_log();
    EXPECT_EQ(save(filename, "x"), std::nullopt) << filename;
    EXPECT_EQ(window_->scripts(), succeeded);
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt"}));
  // No directory is created from the path components.
  EXPECT_FALSE(fs::exists(downloads_ / "sub"));

  HttpTestServer server([](const SeenRequest&) { return Reply::text(200, "x"); });
  // An unusable name stops both commands with a failure notice, and fetch sends nothing; the four
  // files stay the only names.
  for (std::string filename : {"", "/", ".."}) {
    window_->clear_log();
    EXPECT_TRUE(save(filename, "x").has_value()) << filename;
    EXPECT_EQ(window_->scripts(), failed);
    window_->clear_log();
    EXPECT_TRUE(fetch(server.url("/x"), filename).has_value()) << filename;
    EXPECT_EQ(window_->scripts(), failed);
  }
  EXPECT_EQ(server.requests().size(), 0u);  // no file name: nothing sent
  EXPECT_EQ(names().size(), 4u);
}

TEST_F(Downloads, BinaryTakesAFreeNameAndNeverReplaces) {
  // An existing name is never replaced: the new bytes take report-1.pdf. For a name without an
  // extension the number goes at the end, as in README-1.
  std::ofstream(downloads_ / "report.pdf") << "old";
  EXPECT_EQ(save("report.pdf", "new"), std::nullopt);
  EXPECT_EQ(read_file(downloads_ / "report.pdf"), "old");
  EXPECT_EQ(read_file(downloads_ / "report-1.pdf"), "new");
  EXPECT_EQ(save("nothing.bin", ""), std::nullopt);
  EXPECT_EQ(fs::file_size(downloads_ / "nothing.bin"), 0u);
  std::ofstream(downloads_ / "README") << "readme";
  EXPECT_EQ(save("README", "more"), std::nullopt);
  EXPECT_EQ(read_file(downloads_ / "README-1"), "more");
  EXPECT_EQ(names(), (std::vector<std::string>{"README", "README-1", "nothing.bin", "report-1.pdf",
                                               "report.pdf"}));
}

// Stalled servers hold no worker: with 64 downloads waiting, a binary save is answered.
TEST_F(Downloads, StalledDownloadsHoldUpNothing) {
  // Requests are received but not answered until release_stalls; after that, each of these
  // downloads ends with a send error.
  HttpTestServer server([](const SeenRequest&) {
    Reply r;
    r.stall = true;
    return r;
  });
  Answers stalled;
  for (int i = 0; i < 64; ++i) {
    // Each download starts from its own task on the shell's task runtime, as the commands do.
    shell::spawn_task([&, i] {
      download_file(app_, {server.url("/" + std::to_string(i)), "s.bin"}, stalled.sink());
    });
  }
  ASSERT_TRUE(server.wait_for_requests(64));

  Answers quick;
  // The save runs on the same task runtime. Its answer, while 64 downloads are waiting, shows they
  // hold no worker.
  shell::spawn_task([&, sink = quick.sink()] { sink(save("quick.txt", "done")); });
  EXPECT_EQ(quick.wait(1), std::vector<CommandOutcome>{std::nullopt});
  EXPECT_EQ(read_file(downloads_ / "quick.txt"), "done");
  // No stalled download has answered yet.
  EXPECT_EQ(stalled.wait(0).size(), 0u);

  server.release_stalls();
  auto ends = stalled.wait(64);
  ASSERT_EQ(ends.size(), 64u);
  for (const auto& e : ends) {
    ASSERT_TRUE(e.has_value());
    EXPECT_TRUE(e->starts_with("Network Error: error sending request for url (")) << *e;
  }
  // All 64 failed, so s.bin never appears.
  EXPECT_EQ(names(), std::vector<std::string>{"quick.txt"});
}

// A writer seam: writes of the file named `slow.bin` wait until released; those of `oom.bin`
// fail as a failed allocation does.
struct WriteSeam {
  // Static state shared between the hook, which runs on the writers' threads, and the test thread;
  // the constructor resets it.
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline int waiting = 0;
  static inline bool released = false;

  // Runs before each body write with the file's name. oom.bin throws bad_alloc; slow.bin counts
  // itself as waiting, wakes wait_until_stalled and blocks until release; other names return at
  // once.
  static void hook(std::string_view name) {
    if (name == "oom.bin") throw std::bad_alloc();
    if (name != "slow.bin") return;
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [] { return released; });
  }
  static bool wait_until_stalled() {
    std::unique_lock lock(mu);
    // False if no writer reached the hook within 30 seconds.
    return cv.wait_for(lock, std::chrono::seconds(30), [] { return waiting > 0; });
  }
  static void release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }

  // The constructor installs the hook. The destructor releases any blocked writer before removing
  // the hook, so no writer is left blocked after the test.
  WriteSeam() {
    waiting = 0;
    released = false;
    detail::before_body_write = hook;
  }
  ~WriteSeam() {
    release();
    detail::before_body_write = nullptr;
  }
};

// A download whose writes stall (a slow or hung download folder) holds up no other transfer:
// another download runs to its end meanwhile. Once the writes go on, the stalled download's body
// arrives whole.
TEST_F(Downloads, StalledWriterHoldsUpOnlyItsDownload) {
  // 32 << 20 = 33554432 bytes for the stalled download's body.
  const std::uint64_t size = 32u << 20;
  HttpTestServer server([&](const SeenRequest& r) {
    if (r.target == "/quick") return Reply::text(200, "quick");
    Reply big;
    big.generated_size = size;
    return big;
  });
  WriteSeam seam;
  Answers slow;
  // Not waited for: its writer soon blocks in the hook.
  download_file(app_, {server.url("/slow"), "slow.bin"}, slow.sink());
  ASSERT_TRUE(WriteSeam::wait_until_stalled());

  EXPECT_EQ(fetch(server.url("/quick"), "quick.txt"), std::nullopt);
  EXPECT_EQ(read_file(downloads_ / "quick.txt"), "quick");
  // The quick download has finished while the stalled one has not answered.
  EXPECT_EQ(slow.wait(0).size(), 0u);

  WriteSeam::release();
  ASSERT_EQ(slow.wait(1), std::vector<CommandOutcome>{std::nullopt});
  std::string got = read_file(downloads_ / "slow.bin");
  ASSERT_EQ(got.size(), size);
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < size; ++i)
    wrong += got[i] != static_cast<char>(test::pattern_byte(i));
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(names(), (std::vector<std::string>{"quick.txt", "slow.bin"}));
}

TEST_F(Downloads, NoFolderOrWindow) {
  // With the Downloads folder gone, the save fails with the failure notice and does not create the
  // folder.
  fs::remove(downloads_);
  EXPECT_EQ(save("a.txt", "x"), "download folder not found");
  EXPECT_EQ(window_->scripts(), failed);
  EXPECT_FALSE(fs::exists(downloads_));  // never created

  HttpTestServer server([](const SeenRequest&) { return Reply::text(200, "x"); });
  // An app with no window "quen": both commands answer "main window not found", and fetch sends no
  // request.
  test::FakeApp windowless;
  EXPECT_EQ(download_file_by_binary(windowless, {"a.txt", {}}), "main window not found");
  Answers answers;
  download_file(windowless, {server.url("/"), "a.txt"}, answers.sink());
  EXPECT_EQ(answers.wait(1), std::vector<CommandOutcome>{"main window not found"});
  EXPECT_EQ(server.requests().size(), 0u);
}

// How a download reaches its name: an unnamed file linked in, or a hidden named file renamed
// (or, without a no-replace rename, hard-linked) into place.
enum class Road { unnamed, hidden, hidden_link };

// The parameter selects a road by setting detail flags before each test. TearDown clears them, so
// other tests run with both false.
class DownloadRoads : public Downloads, public ::testing::WithParamInterface<Road> {
 protected:
  void SetUp() override {
    Downloads::SetUp();
    // unnamed: both flags false. hidden: unnamed files off. hidden_link: unnamed files and the
    // no-replace rename both off.
    detail::unnamed_files_unsupported = GetParam() != Road::unnamed;
    detail::rename_noreplace_unsupported = GetParam() == Road::hidden_link;
  }
  void TearDown() override {
    detail::unnamed_files_unsupported = false;
    detail::rename_noreplace_unsupported = false;
    Downloads::TearDown();
  }

  // Whether this process holds a file in the download folder that has no name there.
  bool holds_unnamed_file() const {
    // Each /proc/self/fd entry links to an open file. For a file with no name on Linux, the link
    // target ends in " (deleted)". ec absorbs entries that close while being read.
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      std::string target = fs::read_symlink(e.path(), ec).native();
      if (target.starts_with(downloads_.native() + "/") && target.ends_with(" (deleted)")) {
        return true;
      }
    }
    return false;
  }

  template <class F>
  static bool eventually(F condition) {
    // Polls every millisecond and gives up after 30 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// Gives each instance a readable suffix.
std::string road_name(const ::testing::TestParamInfo<Road>& info) {
  switch (info.param) {
    case Road::unnamed:
      return "unnamed";
    case Road::hidden:
      return "hidden";
    case Road::hidden_link:
      return "hidden_link";
  }
  return "?";
}

// The empty prefix yields names such as DownloadRoads.ExistingFileIsKept/hidden.
INSTANTIATE_TEST_SUITE_P(, DownloadRoads,
                         ::testing::Values(Road::unnamed, Road::hidden, Road::hidden_link),
                         road_name);

TEST_P(DownloadRoads, ExistingFileIsKept) {
  std::ofstream(downloads_ / "a.txt") << "old";
  EXPECT_EQ(save("a.txt", "new"), std::nullopt);
  EXPECT_EQ(read_file(downloads_ / "a.txt"), "old");
  EXPECT_EQ(read_file(downloads_ / "a-1.txt"), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"a-1.txt", "a.txt"}));
}

// Mid-transfer the final name holds nothing; what exists is unnamed, or hidden.
TEST_P(DownloadRoads, NothingUnderTheNameUntilComplete) {
  // A 3 MiB body paused after 1 MiB; the rest waits for release_stalls, so the folder can be
  // examined in mid-transfer.
  const std::uint64_t size = 3u << 20;
  HttpTestServer server([&](const SeenRequest&) {
    Reply r;
    r.generated_size = size;
    r.pause_after = 1u << 20;
    return r;
  });
  Answers answers;
  download_file(app_, {server.url("/big"), "big.bin"}, answers.sink());
  if (GetParam() == Road::unnamed) {
    ASSERT_TRUE(eventually([&] { return holds_unnamed_file(); }));
    EXPECT_EQ(names(), std::vector<std::string>{});
  } else {
    ASSERT_TRUE(eventually([&] { return names().size() == 1; }));
    // A hidden part file is named from a dot, the final name and ".kvpart-".
    EXPECT_TRUE(names()[0].starts_with(".big.bin.kvpart-")) << names()[0];
  }
  server.release_stalls();
  ASSERT_EQ(answers.wait(1), std::vector<CommandOutcome>{std::nullopt});
  EXPECT_EQ(fs::file_size(downloads_ / "big.bin"), size);
  EXPECT_EQ(names(), std::vector<std::string>{"big.bin"});
  // Once the download is finished, no unnamed file is left open.
  EXPECT_FALSE(holds_unnamed_file());
}

// A connection cut in the middle of the body: failure notice, no file, no part file.
TEST_P(DownloadRoads, CutConnectionLeavesNothing) {
  HttpTestServer server([](const SeenRequest&) {
    Reply r;
    r.generated_size = 2u << 20;
    // The connection is cut after 1 MiB of a 2 MiB body.
    r.cut_after = 1u << 20;
    return r;
  });
  auto answer = fetch(server.url("/cut.bin"), "cut.bin");
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->starts_with("Network Error: request or response body error for url (" +
                                  server.url("/cut.bin") + "): "))
      << *answer;
  EXPECT_EQ(window_->scripts(), failed);
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_FALSE(holds_unnamed_file());
}

// A name taken while a download runs (by another program, or a dangling link the free-name test
// sees through) keeps what it holds; the download takes the next free name.
TEST_P(DownloadRoads, NameTakenDuringTheTransfer) {
  HttpTestServer server([](const SeenRequest&) {
    Reply r = Reply::text(200, "downloaded");
    // hold keeps the reply until release_stalls, so the names can be taken while the request is
    // outstanding.
    r.hold = true;
    return r;
  });
  Answers answers;
  download_file(app_, {server.url("/a"), "a.txt"}, answers.sink());
  ASSERT_TRUE(server.wait_for_requests(1));
  std::ofstream(downloads_ / "a.txt") << "written meanwhile";
  // A dangling link at a-1.txt takes the name even though exists() through it is false. The
  // download must not write through it: "nowhere" stays absent and a-2.txt is used.
  fs::create_symlink(downloads_ / "nowhere", downloads_ / "a-1.txt");
  server.release_stalls();
  ASSERT_EQ(answers.wait(1), std::vector<CommandOutcome>{std::nullopt});
  EXPECT_EQ(read_file(downloads_ / "a.txt"), "written meanwhile");
  EXPECT_TRUE(fs::is_symlink(downloads_ / "a-1.txt"));
  EXPECT_FALSE(fs::exists(downloads_ / "nowhere"));
  EXPECT_EQ(read_file(downloads_ / "a-2.txt"), "downloaded");
  EXPECT_EQ(names(), (std::vector<std::string>{"a-1.txt", "a-2.txt", "a.txt"}));
}

// Both downloads choose the same free name before either has a file: both files are kept.
TEST_P(DownloadRoads, TwoDownloadsOfOneNameAtOnce) {
  HttpTestServer server([](const SeenRequest& r) {
    Reply reply = Reply::text(200, "body of " + r.target);
    // Both replies are held, so both downloads choose a name before either has a file.
    reply.hold = true;
    return reply;
  });
  Answers answers;
  download_file(app_, {server.url("/one"), "same.txt"}, answers.sink());
  download_file(app_, {server.url("/two"), "same.txt"}, answers.sink());
  ASSERT_TRUE(server.wait_for_requests(2));
  server.release_stalls();
  auto got = answers.wait(2);
  EXPECT_EQ(got, (std::vector<CommandOutcome>{std::nullopt, std::nullopt}));
  // Which body gets same.txt is not fixed, so the bodies are compared after sorting.
  EXPECT_EQ(names(), (std::vector<std::string>{"same-1.txt", "same.txt"}));
  std::vector<std::string> bodies{read_file(downloads_ / "same.txt"),
                                  read_file(downloads_ / "same-1.txt")};
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"body of /one", "body of /two"}));
}

// File-system failures end in the failure notice with the system's text, and leave neither a
// partial file under the name nor a part file.
TEST_P(DownloadRoads, FileFailuresLeaveNothing) {
  std::string long_name(300, 'n');
  // A 300-character name fails with the system's text for that errno.
  EXPECT_EQ(save(long_name, "x"), "File name too long (os error 36)");
  EXPECT_EQ(window_->scripts(), failed);
  EXPECT_EQ(names(), std::vector<std::string>{});

  // A file-size limit makes writes fail as a full disk would.
  struct sigaction ignore {
  }, old{};
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of ending the
  // process.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit small = saved;
  // 4096 bytes; both 10000-byte bodies exceed it.
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);

  window_->clear_log();
  auto by_binary = save("big.bin", std::string(10000, 'b'));
  HttpTestServer server(
      [](const SeenRequest&) { return Reply::text(200, std::string(10000, 'h')); });
  auto fetched = fetch(server.url("/big"), "big.bin");

  // The limit and the signal action are restored right after the two calls, before any check.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(by_binary, "File too large (os error 27)");
  EXPECT_EQ(fetched, "File too large (os error 27)");
  EXPECT_EQ(window_->scripts(),
            (std::vector<std::string>{start_script, failure_script, start_script, failure_script}));
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_FALSE(holds_unnamed_file());
}

// A failed allocation in a download's writer fails that download with the system's text and
// leaves nothing; the next download is saved.
TEST_P(DownloadRoads, WriterOutOfMemoryFailsThatDownload) {
  HttpTestServer server([](const SeenRequest&) {
    Reply big;
    big.generated_size = 1u << 20;
    return big;
  });
  WriteSeam seam;
  // The bad_alloc thrown from the hook becomes this answer, and nothing is left behind.
  EXPECT_EQ(fetch(server.url("/a"), "oom.bin"), "Cannot allocate memory (os error 12)");
  EXPECT_EQ(window_->scripts(), failed);
  EXPECT_EQ(names(), std::vector<std::string>{});
  EXPECT_FALSE(holds_unnamed_file());

  // A later download writes normally.
  EXPECT_EQ(fetch(server.url("/b"), "fine.bin"), std::nullopt);
  EXPECT_EQ(fs::file_size(downloads_ / "fine.bin"), 1u << 20);
}

// Where the download folder has no unnamed files, the end of the run removes the hidden part file
// of a download still running; that download, going on, and any later one leave nothing either.
TEST_F(Downloads, EndOfRunRemovesHiddenPartFiles) {
  // Forces hidden part files for this test. On exit it calls accept_part_files_again and clears
  // the flag, so this test's state does not carry over to later tests.
  struct Seams {
    Seams() { detail::unnamed_files_unsupported = true; }
    ~Seams() {
      detail::accept_part_files_again();
      detail::unnamed_files_unsupported = false;
    }
  } seams;
  HttpTestServer server([](const SeenRequest&) {
    Reply r;
    r.generated_size = 3u << 20;
    r.pause_after = 1u << 20;
    return r;
  });
  Answers answers;
  download_file(app_, {server.url("/big"), "big.bin"}, answers.sink());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 seconds for the part file to appear.
  while (names().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(names().size(), 1u);
  EXPECT_TRUE(names()[0].starts_with(".big.bin.kvpart-")) << names()[0];

  // Removes the part file. Afterwards a new save fails with the cancelled text, and the running
  // download gets the same answer when it resumes, leaving nothing.
  remove_unfinished_download_files();
  EXPECT_EQ(names(), std::vector<std::string>{});
  const std::string cancelled = "Operation canceled (os error 125)";
  EXPECT_EQ(save("late.txt", "x"), cancelled);
  server.release_stalls();
  EXPECT_EQ(answers.wait(1), std::vector<CommandOutcome>{cancelled});
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(Downloads, NoticesFollowLang) {
  // The language is taken from LANG at the time of the call, so changing it after SetUp changes
  // the notices.
  setenv("LANG", "zh_CN.UTF-8", 1);
  EXPECT_EQ(save("a.txt", "x"), std::nullopt);
  EXPECT_EQ(window_->scripts(),
            (std::vector<std::string>{"quenToast(\"开始下载中~\");",
                                      "quenToast(\"下载成功，已保存到下载目录~\");"}));
}

TEST(RaisePageToast, ScriptIsOneCallOfQuenToast) {
  test::FakeApp app;
  auto w = app.add_window("quen");
  raise_page_toast(*w, "Download successful, saved to download directory~");
  ASSERT_EQ(w->scripts().size(), 1u);
  EXPECT_EQ(w->scripts()[0], success_script);
  // 11 characters for quenToast(" plus 49 for the message plus 3 for "); gives 63, so nothing else
  // is added.
  EXPECT_EQ(w->scripts()[0].size(), 63u);
  // A refused evaluation (the loop has ended) is no failure of the caller's.
  app.loop_ended = true;
  raise_page_toast(*w, "x");
  EXPECT_EQ(w->scripts().size(), 2u);
}

}  // namespace
}  // namespace kv::app
