// Window addresses, page addresses, default-browser opens, the bridge token, page-call replies
// across threads and the barrier where WebKit calls the program, in the GTK backend.
#include "shell/gtk/bridge.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "shell/gtk/barrier.h"
#include "shell/gtk/run.h"
#include "support/fake_shell.h"

namespace kv::shell::gtk {
namespace {

TEST(AppUrl, ResolvedAgainstTheBuiltInContentBase) {
  struct Case {
    const char* text;
    const char* resolved;
  };
  const Case cases[] = {
      {"index.html", "kirvanel://localhost/"},
      {"https://www.720yun.com/", "https://www.720yun.com/"},
      {"https://www.720yun.com/t/a?b=1#c", "https://www.720yun.com/t/a?b=1#c"},
      {"about.html", "kirvanel://localhost/about.html"},
      {"/pages/x.html", "kirvanel://localhost/pages/x.html"},
      {"", "kirvanel://localhost/"},
  };
  for (const Case& c : cases) {
    auto url = resolve_app_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error();
    EXPECT_EQ(*url, c.resolved) << c.text;
  }
}

TEST(AppUrl, DataAddressesAreRefused) {
  for (const char* text : {"data:text/html,<p>x</p>", "DATA:text/plain,x"}) {
    auto url = resolve_app_url(text);
    EXPECT_FALSE(url) << text;
  }
}

TEST(PageAddress, SchemeAndHost) {
  auto page = page_address("https://www.720yun.com:8443/t/a?b#c");
  EXPECT_EQ(page.scheme, "https");
  EXPECT_EQ(page.host, "www.720yun.com");
  EXPECT_EQ(page_address("kirvanel://localhost/index.html").host, "localhost");
  EXPECT_EQ(page_address("not an address").host, "");
}

TEST(DefaultBrowser, OnlyWebMailAndTelephoneAddressesAreOpened) {
  for (const char* url : {"file:///etc/passwd", "smb://server/share", "javascript:alert(1)",
                          "steam://run/1", "relative/path", "data:text/html,x"}) {
    auto opened = open_in_default_browser(url);
    EXPECT_FALSE(opened) << url;
  }
}

TEST(BridgeToken, RandomAndLongEnough) {
  const auto a = make_bridge_token();
  const auto b = make_bridge_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
}

// Random sources that getrandom(2) may be: short reads and interruptions are waited out; a
// source that fails gives no token at all rather than a guessable one.
TEST(BridgeToken, MadeOnlyOfRandomBytes) {
  struct Case {
    const char* name;
    RandomSource source;
    const char* token;  // or the error
  };
  static int calls;
  const Case cases[] = {
      {"at once",
       [](void* buf, std::size_t n, unsigned) -> ssize_t {
         std::memset(buf, 0xab, n);
         return static_cast<ssize_t>(n);
       },
       "abababababababababababababababab"},
      {"a byte at a time, interrupted in between",
       [](void* buf, std::size_t, unsigned) -> ssize_t {
         if (++calls % 2) {
           errno = EINTR;
           return -1;
         }
         *static_cast<unsigned char*>(buf) = static_cast<unsigned char>(calls / 2);
         return 1;
       },
       "0102030405060708090a0b0c0d0e0f10"},
      {"failing",
       [](void*, std::size_t, unsigned) -> ssize_t {
         errno = ENOSYS;
         return -1;
       },
       "no random bytes for the page bridge: Function not implemented"},
      {"giving nothing", [](void*, std::size_t, unsigned) -> ssize_t { return 0; },
       "no random bytes for the page bridge: none given"},
  };
  for (const Case& c : cases) {
    calls = 0;
    auto token = make_bridge_token(c.source);
    EXPECT_EQ(token ? *token : token.error(), c.token) << c.name;
  }
}

// Start-up ends with an error, before the display is opened, when the system's random source
// fails (getrandom(2) made to fail for the thread that runs the start-up).
TEST(BridgeToken, StartUpFailsWithoutRandomBytes) {
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  std::string failure;
  std::thread([&] {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
      failure = "no seccomp filter";
      return;
    }
    failure = run(AppBuilder{}, ApplicationContext{}).message;
  }).join();
  EXPECT_EQ(failure, "no random bytes for the page bridge: Input/output error");
}

// A reply channel that records on which threads it was answered and released.
struct Channel {
  std::mutex mu;
  std::vector<std::thread::id> answered, released;
  std::vector<std::string> answers;

  MainThreadReply reply() {
    return MainThreadReply{[this](bool ok, const std::string& json) {
                             std::lock_guard lock(mu);
                             answered.push_back(std::this_thread::get_id());
                             answers.push_back((ok ? "1" : "0") + json);
                           },
                           [this] {
                             std::lock_guard lock(mu);
                             released.push_back(std::this_thread::get_id());
                           }};
  }
};

// The first post from a worker stops the worker right after posting until the main thread,
// which has run and freed the posted work by then, lets it go on.
class PausingApp : public test::FakeApp {
 public:
  status post(std::function<void()> work) override {
    status st = FakeApp::post(std::move(work));
    if (on_main_thread()) return st;
    std::unique_lock lock(mu_);
    if (paused_once_) return st;
    paused_once_ = posted_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return resumed_; });
    return st;
  }
  // Main thread: waits until a worker has posted, runs what it posted, then resumes it.
  void drain_while_paused() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return posted_; });
    lock.unlock();
    drain();
    lock.lock();
    resumed_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool paused_once_ = false, posted_ = false, resumed_ = false;
};

// WebKit's reply and its JavaScript context may only be released on the main thread, however
// the threads interleave: the call is answered there once, and the channel let go of there once.
TEST(PageReply, AnsweredAndReleasedOnTheMainThreadOnly) {
  const auto main = std::this_thread::get_id();
  struct Case {
    const char* name;
    void (*use)(Resolver&);
    const char* answer;
  };
  const Case cases[] = {
      {"resolved", [](Resolver& r) { r.resolve_json("7"); }, "17"},
      {"dropped unanswered", [](Resolver& r) { Resolver gone = std::move(r); },
       "0\"the call was dropped unanswered\""},
  };
  for (const Case& c : cases) {
    PausingApp app;
    Channel channel;
    Resolver resolver = make_resolver(app, channel.reply());
    std::thread worker([&] {
      c.use(resolver);
      resolver = Resolver();
    });
    app.drain_while_paused();
    worker.join();
    app.drain();  // whatever the worker posted after it went on
    std::lock_guard lock(channel.mu);
    EXPECT_EQ(channel.answers, std::vector<std::string>{c.answer}) << c.name;
    EXPECT_EQ(channel.answered, std::vector<std::thread::id>{main}) << c.name;
    EXPECT_EQ(channel.released, std::vector<std::thread::id>{main}) << c.name;
  }
}

TEST(PageReply, OnTheMainThreadAnsweredAtOnce) {
  test::FakeApp app;
  Channel channel;
  Resolver resolver = make_resolver(app, channel.reply());
  resolver.reject_text("no");
  EXPECT_EQ(channel.answers, std::vector<std::string>{"0\"no\""});
  EXPECT_EQ(channel.released.size(), 1u);
  EXPECT_EQ(app.pending(), 0u);
}

// Once the loop has ended nothing runs on the main thread any more: the channel is kept.
TEST(PageReply, AfterTheLoopEndedNeitherAnsweredNorReleasedElsewhere) {
  test::FakeApp app;
  app.loop_ended = true;
  Channel channel;
  Resolver resolver = make_resolver(app, channel.reply());
  std::thread([&] { resolver.resolve_null(); }).join();
  EXPECT_TRUE(channel.answered.empty());
  EXPECT_TRUE(channel.released.empty());
}

// Where WebKit hands over a page call: a handler that throws (no memory for a large payload)
// ends that call with an error answer, unless the reply was answered or handed on already;
// WebKit takes one answer per call.
TEST(PageCallBarrier, AFailedHandlerAnswersTheCallOnceWithAnError) {
  // Never dereferenced: the barrier only tells replies apart.
  int places[2];
  auto* reply = reinterpret_cast<WebKitScriptMessageReply*>(&places[0]);
  auto* other = reinterpret_cast<WebKitScriptMessageReply*>(&places[1]);
  struct Case {
    const char* name;
    std::function<void()> handle;
    std::vector<std::string> refusals;
  };
  const Case cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, {"not enough memory for the call"}},
      {"something else", [] { throw 5; }, {"the call failed"}},
      {"answered, then no memory",
       [&] {
         note_reply_taken(reply);
         throw std::bad_alloc();
       },
       {}},
      {"another call answered, then no memory",
       [&] {
         note_reply_taken(other);
         throw std::bad_alloc();
       },
       {"not enough memory for the call"}},
      {"answered", [&] { note_reply_taken(reply); }, {}},
      {"left to WebKit", [] {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> refusals;
    handle_page_call(reply, c.handle, [&](const std::string& why) { refusals.push_back(why); });
    EXPECT_EQ(refusals, c.refusals) << c.name;
  }
  // A refusal that itself fails to allocate ends there too.
  handle_page_call(
      reply, [] { throw std::bad_alloc(); }, [](const std::string&) { throw std::bad_alloc(); });
}

TEST(Barrier, WhatAHandlerThrowsStopsAtTheBoundary) {
  EXPECT_EQ(guarded("x", 7, []() -> int { throw std::bad_alloc(); }), 7);
  EXPECT_EQ(guarded("x", 7, [] { return 3; }), 3);
  bool ran = false;
  guarded("x", [&] {
    ran = true;
    throw std::runtime_error("no");
  });
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kv::shell::gtk
