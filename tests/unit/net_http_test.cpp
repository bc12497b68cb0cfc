#include "net/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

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
      body.append(chunk);
      return {};
    };
    h.on_done = [this](result<HttpResponse> r) {
      std::lock_guard lock(mu);
      end.emplace(std::move(r));
      ++ends;
      cv.notify_all();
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
