#include "net/http.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "support/http_test_server.h"

namespace kv::net {
namespace {

using test::HttpTestProxy;
using test::HttpTestServer;
using test::Reply;
using test::SeenRequest;

// One request's body and end, gathered from the I/O thread.
struct Fetch {
  std::mutex mu;
  std::condition_variable cv;
  std::string body;
  std::optional<result<HttpResponse>> end;
  int ends = 0;
  std::optional<std::string> fail_body_with;
  bool body_throws = false, done_throws = false;

  // Sends GET `url`, waits for the end and gives it.
  result<HttpResponse> run(const std::string& url) {
    auto client = HttpClient::create();
    if (!client) return std::move(client).take_error();
    auto request = client->get(url);
    if (!request) return std::move(request).take_error();
    HttpHandlers h;
    h.on_body = [this](std::string_view chunk) -> status {
      std::lock_guard lock(mu);
      if (fail_body_with) return error(*fail_body_with);
      if (body_throws) throw std::bad_alloc();
      body.append(chunk);
      return {};
    };
    h.on_done = [this](result<HttpResponse> r) {
      std::lock_guard lock(mu);
      end.emplace(std::move(r));
      ++ends;
      cv.notify_all();
      if (done_throws) throw std::bad_alloc();
    };
    client->send(std::move(*request), std::move(h));
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return end.has_value(); })) {
      return error("test: no end within the deadline");
    }
    return *end;
  }
};

class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// No proxy from the test's own environment.
class Http : public ::testing::Test {
 protected:
  EnvGuard g1{"http_proxy", nullptr}, g2{"HTTP_PROXY", nullptr}, g3{"all_proxy", nullptr},
      g4{"ALL_PROXY", nullptr}, g5{"no_proxy", nullptr}, g6{"NO_PROXY", nullptr},
      g7{"REQUEST_METHOD", nullptr};
};

TEST_F(Http, BodyArrivesWhateverTheStatus) {
  HttpTestServer server([](const SeenRequest& r) {
    if (r.target == "/missing") return Reply::text(404, "<h1>not here</h1>");
    if (r.target == "/empty") return Reply::text(200, "");
    if (r.target == "/gz") {
      Reply gz = Reply::text(200, "not really gzip");
      gz.headers.emplace_back("Content-Encoding", "gzip");
      return gz;
    }
    return Reply::text(200, std::string("hello\0world", 11));
  });
  struct Case {
    std::string target, body;
    long status;
  } cases[] = {
      {"/a", std::string("hello\0world", 11), 200},
      {"/missing", "<h1>not here</h1>", 404},
      {"/empty", "", 200},
      {"/gz", "not really gzip", 200},  // never decoded: saved as sent
  };
  for (const auto& c : cases) {
    Fetch f;
    auto r = f.run(server.url(c.target));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(f.body, c.body);
    EXPECT_EQ(f.ends, 1);
  }
}

// The request carries nothing of the client's own but accept: no user agent, no compression,
// no cookies, no referrer.
TEST_F(Http, SendsOnlyAccept) {
  HttpTestServer server([](const SeenRequest& r) {
    if (r.target == "/start") {
      Reply redirect = Reply::redirect("/end");
      redirect.headers.emplace_back("Set-Cookie", "session=1");
      return redirect;
    }
    return Reply::text(200, "ok");
  });
  Fetch f;
  ASSERT_TRUE(f.run(server.url("/start")).ok());
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header_names(), (std::vector<std::string>{"host", "accept"})) << r.target;
    EXPECT_EQ(r.header("accept"), "*/*");
  }
  EXPECT_EQ(seen[1].target, "/end");
}

TEST_F(Http, CredentialsInTheAddressGoAsBasicAuthorization) {
  HttpTestServer server([](const SeenRequest&) { return Reply::text(200, "ok"); });
  std::string port = std::to_string(server.port());
  struct Case {
    std::string url, want;
  } cases[] = {
      {"http://alice:s3cret@127.0.0.1:" + port + "/", "Basic YWxpY2U6czNjcmV0"},
      {"http://al%20ice:p%40ss@127.0.0.1:" + port + "/", "Basic YWwgaWNlOnBAc3M="},  // decoded
      {"http://bob@127.0.0.1:" + port + "/", "Basic Ym9iOg=="},
      {"http://:pw@127.0.0.1:" + port + "/", "Basic OnB3"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Fetch f;
    ASSERT_TRUE(f.run(cases[i].url).ok());
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), i + 1);
    EXPECT_EQ(seen[i].header("authorization"), cases[i].want) << cases[i].url;
    EXPECT_EQ(seen[i].target, "/");
  }
  Fetch plain;
  ASSERT_TRUE(plain.run(server.url("/")).ok());
  EXPECT_EQ(server.requests().back().header("authorization"), std::nullopt);
}

// Nine redirects are followed; the tenth redirect response fails the request.
TEST_F(Http, RedirectLimit) {
  HttpTestServer server([](const SeenRequest& r) {
    // /hop/N redirects to /hop/N-1; /hop/0 answers.
    int n = std::stoi(r.target.substr(5));
    if (n == 0) return Reply::text(200, "arrived");
    return Reply::redirect("/hop/" + std::to_string(n - 1), n % 2 ? 302 : 301);
  });
  Fetch nine;
  auto ok = nine.run(server.url("/hop/9"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(nine.body, "arrived");  // and none of the redirect pages' bodies
  EXPECT_EQ(ok->url, server.url("/hop/0"));
  EXPECT_EQ(server.requests().size(), 10u);

  Fetch ten;
  auto failed = ten.run(server.url("/hop/10"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "error following redirect for url (" + server.url("/hop/1") + "): too many redirects");
  EXPECT_EQ(server.requests().size(), 20u);
  EXPECT_EQ(ten.body, "");
}

// The error forms of each stage: making, sending, reading the body.
TEST_F(Http, ErrorTexts) {
  Fetch relative;
  auto r = relative.run("/files/a.pdf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "relative URL without a base");

  for (std::string url : {"ftp://127.0.0.1/a.txt", "file:///etc/passwd", "data:,x"}) {
    Fetch f;
    auto e = f.run(url);
    ASSERT_FALSE(e.ok());
    auto href = parse_url(url)->href;
    EXPECT_EQ(e.error(), "builder error for url (" + href + "): URL scheme is not allowed");
  }

  // A port nobody listens on: the server is gone once it has told us its port.
  std::string closed;
  {
    HttpTestServer gone([](const SeenRequest&) { return Reply::text(200, ""); });
    closed = gone.url("/x");
  }
  Fetch unreachable;
  auto u = unreachable.run(closed);
  ASSERT_FALSE(u.ok());
  EXPECT_TRUE(u.error().starts_with("error sending request for url (" + closed + "): "))
      << u.error();
  EXPECT_GT(u.error().size(), ("error sending request for url (" + closed + "): ").size());

  HttpTestServer server([](const SeenRequest& r) {
    if (r.target == "/cut") {
      Reply cut = Reply::text(200, std::string(100000, 'x'));
      cut.cut_after = 40000;
      return cut;
    }
    Reply stall;
    stall.stall = true;
    return stall;
  });
  // A redirect elsewhere than http or https is refused: no local file is ever read.
  HttpTestServer redirecting(
      [](const SeenRequest&) { return Reply::redirect("file:///etc/passwd"); });
  Fetch to_file;
  auto f = to_file.run(redirecting.url("/"));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error(),
            "error following redirect for url (file:///etc/passwd): URL scheme is not allowed");
  EXPECT_EQ(to_file.body, "");

  Fetch cut;
  auto c = cut.run(server.url("/cut"));
  ASSERT_FALSE(c.ok());
  EXPECT_TRUE(c.error().starts_with("request or response body error for url (" +
                                    server.url("/cut") + "): "))
      << c.error();
}

// A server that closes without answering has not given a response: a send error.
TEST_F(Http, ClosedBeforeAnswerIsASendError) {
  HttpTestServer server([](const SeenRequest&) {
    Reply stall;
    stall.stall = true;
    return stall;
  });
  Fetch f;
  std::thread release([&] {
    ASSERT_TRUE(server.wait_for_requests(1));
    server.release_stalls();
  });
  auto r = f.run(server.url("/"));
  release.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("error sending request for url (" + server.url("/") + "): "))
      << r.error();
}

TEST_F(Http, CredentialsNeverShowInErrors) {
  Fetch f;
  auto r = f.run("ftp://alice:s3cret@127.0.0.1/x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "builder error for url (ftp://127.0.0.1/x): URL scheme is not allowed");
}

// A failure of the body's receiver ends the transfer with that failure, unchanged.
TEST_F(Http, ReceiverFailureStopsTheTransfer) {
  HttpTestServer server([](const SeenRequest&) {
    Reply big;
    big.generated_size = 64ull << 20;
    return big;
  });
  Fetch f;
  f.fail_body_with = "No space left on device (os error 28)";
  auto r = f.run(server.url("/big"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "No space left on device (os error 28)");
  EXPECT_EQ(f.ends, 1);
}

// A receiver that holds a piece pauses its own transfer alone: another runs to its end
// meanwhile. Held pieces come again once resumed, so the body arrives whole and in order
// however often it is held, and whichever thread resumes it.
TEST_F(Http, HeldPiecePausesThatTransferAlone) {
  const std::uint64_t size = 8u << 20;
  HttpTestServer server([&](const SeenRequest& r) {
    if (r.target == "/small") return Reply::text(200, "small");
    Reply big;
    big.generated_size = size;
    return big;
  });
  auto client = HttpClient::create();
  ASSERT_TRUE(client.ok());
  auto request = client->get(server.url("/big"));
  ASSERT_TRUE(request.ok());
  ResumeHandle resume = request->resume_handle();
  resume();  // before the send there is nothing to resume

  std::mutex mu;
  std::condition_variable cv;
  std::string body;
  int holds = 0, resumes_asked = 0;
  bool hold_all = true, hold_next = true, stop = false;
  std::optional<result<HttpResponse>> end;
  HttpHandlers h;
  h.on_body = [&](std::string_view chunk) -> BodyIntake {
    std::lock_guard lock(mu);
    if (hold_all || hold_next) {
      hold_next = false;
      ++holds;
      cv.notify_all();
      return BodyIntake::held();
    }
    hold_next = true;  // every other piece is held once
    body.append(chunk);
    return {};
  };
  h.on_done = [&](result<HttpResponse> r) {
    std::lock_guard lock(mu);
    end.emplace(std::move(r));
    cv.notify_all();
  };
  client->send(std::move(*request), std::move(h));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holds > 0; }));
  }
  Fetch small;
  auto r = small.run(server.url("/small"));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(small.body, "small");
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(holds, 1);  // paused: the piece is not offered again until resumed
    EXPECT_EQ(body, "");
    EXPECT_FALSE(end.has_value());
    hold_all = false;
  }
  // Another thread resumes after each hold.
  std::thread resumer([&] {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return stop || holds > resumes_asked; });
      if (stop) return;
      resumes_asked = holds;
      lock.unlock();
      resume();
      lock.lock();
    }
  });
  resume();
  std::unique_lock lock(mu);
  bool ended = cv.wait_for(lock, std::chrono::seconds(30), [&] { return end.has_value(); });
  stop = true;
  cv.notify_all();
  lock.unlock();
  resumer.join();
  ASSERT_TRUE(ended);
  ASSERT_TRUE(end->ok()) << end->error();
  EXPECT_GT(holds, 2);
  ASSERT_EQ(body.size(), size);
  std::uint64_t wrong = 0;
  for (std::uint64_t i = 0; i < size; ++i)
    wrong += body[i] != static_cast<char>(test::pattern_byte(i));
  EXPECT_EQ(wrong, 0u);
}

// What a handler throws (a failed allocation) fails that transfer with its error, and the I/O
// thread goes on serving others.
TEST_F(Http, ThrowingHandlersFailOnlyTheirTransfer) {
  HttpTestServer server([](const SeenRequest&) {
    Reply big;
    big.generated_size = 1u << 20;
    return big;
  });
  Fetch body_throws;
  body_throws.body_throws = true;
  auto r = body_throws.run(server.url("/a"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "request or response body error for url (" + server.url("/a") + "): out of memory");
  EXPECT_EQ(body_throws.ends, 1);

  Fetch done_throws;
  done_throws.done_throws = true;
  EXPECT_TRUE(done_throws.run(server.url("/b")).ok());

  Fetch after;
  auto ok = after.run(server.url("/c"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(after.body.size(), 1u << 20);
}

// A wait for sockets that keeps failing makes the I/O thread back off, then fail the running
// transfers with the transfer set's error; once waits work again, so do transfers.
TEST_F(Http, FailingWaitBacksOffAndFailsTheTransfers) {
  HttpTestServer server([](const SeenRequest& r) {
    if (r.target == "/ok") return Reply::text(200, "ok");
    Reply stall;
    stall.stall = true;
    return stall;
  });
  detail::backed_off_ms = 0;
  detail::poll_fails = true;
  Fetch stalled;
  auto r = stalled.run(server.url("/stall"));
  detail::poll_fails = false;
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "error sending request for url (" + server.url("/stall") +
                           "): " + curl_multi_strerror(CURLM_INTERNAL_ERROR));
  EXPECT_GT(detail::backed_off_ms.load(), 0);
  server.release_stalls();

  Fetch after;
  auto ok = after.run(server.url("/ok"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(after.body, "ok");
}

// An option curl refuses (an address or a user name beyond its input limit) fails the request
// as a builder error with curl's text; nothing is sent.
TEST_F(Http, RefusedOptionIsABuilderError) {
  HttpTestServer server([](const SeenRequest&) { return Reply::text(200, "ok"); });
  std::string port = std::to_string(server.port());
  std::string huge(9u << 20, 'a');
  struct Case {
    std::string url, address;
  } cases[] = {
      {server.url("/" + huge), server.url("/" + huge)},
      {"http://" + huge + "@127.0.0.1:" + port + "/", server.url("/")},
  };
  for (const auto& c : cases) {
    Fetch f;
    auto r = f.run(c.url);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "builder error for url (" + c.address +
                             "): " + curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT));
  }
  EXPECT_EQ(server.requests().size(), 0u);
}

// Proxies come from the environment, the upper-case HTTP_PROXY included, and NO_PROXY is kept.
TEST_F(Http, ProxyFromTheEnvironment) {
  HttpTestServer server([](const SeenRequest&) { return Reply::text(200, "through"); });
  HttpTestProxy proxy;
  std::string url = server.url("/via");
  struct Case {
    const char* variable;
    const char* no_proxy;
    bool proxied;
  } cases[] = {
      {"http_proxy", nullptr, true},      {"HTTP_PROXY", nullptr, true},
      {"ALL_PROXY", nullptr, true},       {"all_proxy", nullptr, true},
      {"HTTP_PROXY", "127.0.0.1", false}, {"http_proxy", "localhost,127.0.0.1", false},
  };
  std::size_t proxied = 0;
  for (const auto& c : cases) {
    EnvGuard p(c.variable, proxy.url().c_str());
    EnvGuard n("NO_PROXY", c.no_proxy);
    Fetch f;
    auto r = f.run(url);
    ASSERT_TRUE(r.ok()) << c.variable << ": " << r.error();
    EXPECT_EQ(f.body, "through");
    if (c.proxied) ++proxied;
    ASSERT_EQ(proxy.requests().size(), proxied) << c.variable;
    if (c.proxied) {
      EXPECT_EQ(proxy.requests().back().target, url);
      EXPECT_EQ(proxy.requests().back().header_names(),
                (std::vector<std::string>{"host", "accept"}));
    }
  }
  // HTTP_PROXY is what a CGI request's "Proxy:" header would set, so it is not read there.
  EnvGuard p("HTTP_PROXY", proxy.url().c_str());
  EnvGuard cgi("REQUEST_METHOD", "GET");
  Fetch f;
  ASSERT_TRUE(f.run(url).ok());
  EXPECT_EQ(proxy.requests().size(), proxied);
}

}  // namespace
}  // namespace kv::net
