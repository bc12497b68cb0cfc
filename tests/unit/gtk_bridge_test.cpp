// Window addresses, page addresses, default-browser opens, the bridge token, page-call replies
// across threads and the barrier where WebKit calls the program, in the GTK backend.
#include "shell/gtk/app_scheme.h"
#include "shell/gtk/bridge_parts.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/default_browser.h"
#include "shell/gtk/page_address.h"
#include "shell/gtk/page_reply.h"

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
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/barrier.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/run.h"
#include "shell/invoke.h"
#include "support/fake_shell.h"

// JavaScriptCore keeps blocks of a context it never frees where LeakSanitizer cannot see them.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk";
}

// Nor can ThreadSanitizer see its locks (its own parking lot, in code built without the
// sanitizer): what it reports between JavaScriptCore's threads is not ours.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libjavascriptcoregtk\n";
}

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

// One context for the whole run, never released: JavaScriptCore (built without RTTI) frees its VM
// through the C++ library's shared-pointer code, which this binary's UBSan vptr check takes over
// and cannot follow.
JSCContext* script_context() {
  static JSCContext* const context = jsc_context_new();
  return context;
}

// The bridge script run in a bare JavaScript context, with a message handler that keeps what is
// posted: the program's side of the bridge reads those messages as it reads the window's.
class BridgeScript : public ::testing::Test {
 protected:
  static constexpr const char* kToken = "00112233445566778899aabbccddeeff";

  BridgeScript() : ctx_(script_context()) {
    eval(R"JS(
      var sent = [];
      var window = {location: {href: 'https://h.example/'}, webkit: {messageHandlers: {kirvanel: {
        postMessage: function (m) { sent.push(m); return Promise.resolve('1null'); }}}}};)JS");
    eval(bridge_script(kToken, "quen"));
  }

  GObjectPtr<JSCValue> eval(const std::string& code) {
    GObjectPtr<JSCValue> v(
        jsc_context_evaluate(ctx_, code.data(), static_cast<gssize>(code.size())));
    GObjectPtr<JSCException> e(jsc_context_get_exception(ctx_));
    EXPECT_FALSE(e) << (e ? jsc_exception_get_message(e.get()) : "") << "\n" << code;
    jsc_context_clear_exception(ctx_);
    return v;
  }

  struct Sent {
    std::size_t parts = 0;
    bool called = false;
    BridgeCall call;
    std::map<std::uint32_t, json::Value> bytes;
  };

  // Calls the bridge with `args` (a JavaScript expression) and reads what it posted.
  Sent invoke(const std::string& command, const std::string& args) {
    eval("sent = []; window.__KIRVANEL__.invoke(" + command + ", " + args + ");");
    GObjectPtr<JSCValue> sent(eval("sent"));
    GObjectPtr<JSCValue> length(jsc_value_object_get_property(sent.get(), "length"));
    Sent out;
    BridgeParts parts;
    for (guint i = 0; i < static_cast<guint>(jsc_value_to_int32(length.get())); ++i) {
      GObjectPtr<JSCValue> message(jsc_value_object_get_property_at_index(sent.get(), i));
      if (parts.take(message.get(), kToken)) {
        EXPECT_FALSE(out.called) << "a part after its call";
        ++out.parts;
        continue;
      }
      EXPECT_FALSE(out.called) << "two calls";
      out.called = read_bridge_call(message.get(), kToken, out.call);
      out.bytes = parts.claim(out.call.id);
    }
    EXPECT_TRUE(out.called) << args;
    return out;
  }

  // The argument object as the program reads it, and as the JSON way alone would give it.
  std::pair<result<json::Value>, result<json::Value>> both_ways(const Sent& sent,
                                                                const std::string& args) {
    CallArgs carried{sent.call.args, sent.call.id.empty() ? "" : bridge_marker(kToken), sent.bytes};
    GCharPtr text(jsc_value_to_string(eval("JSON.stringify(" + args + ")").get()));
    return {read_call_args(std::move(carried)), json::parse(text.get())};
  }

  JSCContext* ctx_;
};

// Arrays of integers 0..255 go as bytes and give the same argument object as their JSON; every
// other array goes as JSON, so the readers see (and word their errors over) exactly that.
TEST_F(BridgeScript, ByteArraysGoAsBytesAndAnythingElseAsJson) {
  struct Row {
    const char* binary;  // a JavaScript expression; evaluated once for each way
    bool as_bytes;
    std::size_t inner = 0;  // byte arrays inside it
  };
  const Row rows[] = {
      {"[104, 105]", true},
      {"[]", true},
      {"[0, 255, -0, 128, 127, 10]", true},
      {"Array.from({length: 256}, (_, i) => i)", true},
      // Several parts, the last one short.
      {"Array.from({length: 2 * 1048576 + 8195}, (_, i) => (i * 7 + (i >> 13)) & 255)", true},
      // Each element is read once, as JSON.stringify reads it.
      {"(() => { const a = [1, 2]; Object.defineProperty(a, 1, {get: () => 9}); return a; })()",
       true},
      {"(() => { class B extends Array {} return B.from([3, 4]); })()", true},
      // toJSON is applied first, and what it gives is what is carried.
      {"(() => { const a = [5]; a.toJSON = () => [6, 7]; return a; })()", true},
      {"(() => { const a = [5]; a.toJSON = () => 'text'; return a; })()", false},
      {"[1, , 3]", false},
      {"[1, 2.5]", false},
      {"[1, 256]", false},
      {"[-1]", false},
      {"[1, NaN]", false},
      {"[1, '2']", false},
      {"[1, new Number(2)]", false},
      {"[1, 2 ** 32 + 1]", false},
      {"(() => { const a = [1, 2]; Object.defineProperty(a, 1, {get: () => 300}); return a; })()",
       false},
      {"({0: 1, 1: 2, length: 2})", false},
      {"new Uint8Array([1, 2])", false},
      // The inner array is a byte array of its own.
      {"[[1, 2], 3]", false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.binary);
    const std::string args =
        std::string("{params: {filename: 'f.bin', binary: ") + row.binary + "}, other: [7]}";
    const Sent sent = invoke("'download_file_by_binary'", args);
    ASSERT_TRUE(sent.called);
    auto [carried, json] = both_ways(sent, args);
    ASSERT_TRUE(carried) << carried.error();
    ASSERT_TRUE(json) << json.error();
    EXPECT_TRUE(*carried == *json);
    const json::Value* binary = carried->find("params")->find("binary");
    ASSERT_TRUE(binary);
    // `other` is a byte array too: carried as bytes whatever `binary` is.
    EXPECT_EQ(sent.bytes.size(), (row.as_bytes ? 2u : 1u) + row.inner);
    EXPECT_EQ(sent.call.args.find("104,105"), std::string::npos);
    if (row.as_bytes) {
      EXPECT_EQ(sent.call.args.find(row.binary), std::string::npos);
    } else {
      EXPECT_NE(sent.call.args.find("\"binary\":"), std::string::npos);
      EXPECT_EQ(sent.call.args.find("\"binary\":\"\\u0000kvbytes:"), std::string::npos);
    }
  }
}

TEST_F(BridgeScript, CommandNamesKeepTheirNulBytes) {
  const Sent sent = invoke("'download_file_by_binary\\u0000x'", "{}");
  EXPECT_EQ(sent.call.command, std::string("download_file_by_binary\0x", 25));
  EXPECT_EQ(sent.call.page, "https://h.example/");
  EXPECT_TRUE(sent.call.id.empty());
}

// A call whose arrays did not all arrive is malformed; the page's own strings are never taken
// for markers.
TEST_F(BridgeScript, MarkersNamingNoArrayMakeTheCallMalformed) {
  const std::string args = "{params: {filename: 'f', binary: [1, 2]}}";
  Sent sent = invoke("'download_file_by_binary'", args);
  ASSERT_EQ(sent.bytes.size(), 1u);
  sent.bytes.clear();
  auto [carried, json] = both_ways(sent, args);
  ASSERT_FALSE(carried);
  EXPECT_EQ(carried.error(), "malformed bridge message");

  const std::string text = "{params: {filename: '\\u0000kvbytes:0', binary: 'x'}}";
  sent = invoke("'download_file_by_binary'", text);
  auto [plain, json_text] = both_ways(sent, text);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(*plain == *json_text);
}

// The base64 maker is the one there when the bridge starts: one the page puts in later is never
// called, and without one byte arrays go as JSON.
TEST_F(BridgeScript, ByteArraysGoAsJsonWithoutANativeBase64) {
  const std::string args = "{params: {filename: 'f', binary: [1, 2, 255, 0]}}";
  eval(
      "var toBase64 = Uint8Array.prototype.toBase64;"
      "Uint8Array.prototype.toBase64 = function () { return 'AAAA'; };");
  const Sent replaced = invoke("'download_file_by_binary'", args);
  eval("delete Uint8Array.prototype.toBase64; window = Object.assign({}, window);");
  eval(bridge_script(kToken, "quen"));
  eval("Uint8Array.prototype.toBase64 = toBase64;");
  const Sent missing = invoke("'download_file_by_binary'", args);

  EXPECT_EQ(replaced.bytes.size(), 1u);
  EXPECT_EQ(missing.parts, 0u);
  EXPECT_TRUE(missing.bytes.empty());
  EXPECT_NE(missing.call.args.find("[1,2,255,0]"), std::string::npos);
  for (const Sent* sent : {&replaced, &missing}) {
    auto [carried, json] = both_ways(*sent, args);
    ASSERT_TRUE(carried) << carried.error();
    ASSERT_TRUE(json) << json.error();
    EXPECT_TRUE(*carried == *json);
  }
}

// Parts that are not such text (no bridge script sends them) lose their array.
TEST(BridgeParts, PartsOfOtherTextLoseTheirArray) {
  const std::string token = "t";
  auto part = [&](const char* js) {
    GObjectPtr<JSCValue> v(jsc_context_evaluate(script_context(), js, -1));
    return v;
  };
  BridgeParts parts;
  EXPECT_TRUE(parts.take(part("['t', 0, 'c', 'YQCA']").get(), token));
  EXPECT_TRUE(parts.take(part("['t', 0, 'c', '/8A=']").get(), token));
  EXPECT_TRUE(parts.take(part("['t', 0, 'c', 'fw==']").get(), token));
  // A later part that reads well does not bring a lost array back.
  EXPECT_TRUE(parts.take(part("['t', 1, 'c', 'YQ']").get(), token));
  EXPECT_TRUE(parts.take(part("['t', 1, 'c', 'Yg==']").get(), token));
  for (const char* odd :
       {"['t', NaN, 'c', 'YQ==']", "['t', 0.5, 'c', 'YQ==']", "['t', 2 ** 40, 'c', 'YQ==']",
        "['t', 2, 'c', 'Y===']", "['t', 3, 'c', 'YR==']", "['t', 4, 'c', 'YWJ=']",
        "['t', 5, 'c', 'YQ=A']", "['t', 6, 'c', 'YQ==YQ==']", "['t', 7, 'c', 'YQ-_']",
        "['t', 8, 'c', 'YQ\\u00ff']", "['t', 9, 'c', 'YW Jj']",
        "['t', 10, 'c', '\\uf780\\u0000']"}) {
    EXPECT_TRUE(parts.take(part(odd).get(), token)) << odd;
  }
  EXPECT_TRUE(parts.take(part("['t', 2, 'd', 'x']").get(), token));
  EXPECT_TRUE(parts.take(part("['t', -1, 'd', '']").get(), token));
  EXPECT_FALSE(parts.take(part("['u', 0, 'c', 'z']").get(), token));
  EXPECT_FALSE(parts.take(part("['t', 'download_file', '{}', 'p']").get(), token));
  auto c = parts.claim("c");
  ASSERT_EQ(c.size(), 1u);
  const std::uint8_t expected[] = {'a', 0, 0x80, 0xff, 0xc0, 0x7f};
  EXPECT_TRUE(c.at(0) == json::Value::byte_array(expected));
  EXPECT_TRUE(parts.claim("c").empty());
  EXPECT_TRUE(parts.claim("d").empty());
}

}  // namespace
}  // namespace kv::shell::gtk
