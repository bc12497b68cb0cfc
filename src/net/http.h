#pragma once
// HTTP GET with the client defaults the download commands rely on:
// - redirects followed, at most nine: the tenth redirect response fails the request;
// - no time-out of any kind;
// - proxies from http_proxy / HTTP_PROXY, https_proxy / HTTPS_PROXY, all_proxy / ALL_PROXY and
//   no_proxy / NO_PROXY;
// - http and https only, with the system's certificate checks;
// - no header of its own but `accept: */*` (no user agent, no cookies, no compression asked for
//   or decoded: the body arrives exactly as sent), and a user name and password in the address
//   sent as Basic authorization;
// - no connection shared with another request.
//
// Every transfer runs on one I/O thread that drives them all at once, so a request that waits
// holds no other thread; a receiver that cannot take a piece yet holds that transfer alone. Error
// texts read "<kind>[ for url (<address>)][: <cause>]", the kind
// being "builder error", "error sending request", "error following redirect" or
// "request or response body error".
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "net/url.h"
#include "util/result.h"

namespace kv::net {

struct HttpResponse {
  long status = 0;
  std::string url;  // the address that gave this response, after redirects
};

namespace detail {
struct Gate;
}

// What a receiver made of one piece of the body: taken (a good status), a failure that stops the
// transfer, or held. A held piece is not taken: the transfer reads nothing further until the
// request's resume handle is called, then offers the same piece again.
class BodyIntake {
 public:
  BodyIntake() = default;
  BodyIntake(status st) : status_(std::move(st)) {}
  static BodyIntake held() {
    BodyIntake b;
    b.held_ = true;
    return b;
  }
  bool is_held() const { return held_; }
  const status& outcome() const { return status_; }

 private:
  status status_;
  bool held_ = false;
};

// Lets a transfer whose receiver held a piece read on. Any thread, any number of times; it does
// nothing while the transfer holds no piece, and nothing once the transfer has ended.
class ResumeHandle {
 public:
  ResumeHandle() = default;  // of no request: does nothing
  void operator()() const;

 private:
  friend class HttpRequest;
  explicit ResumeHandle(std::shared_ptr<detail::Gate> gate) : gate_(std::move(gate)) {}
  std::shared_ptr<detail::Gate> gate_;
};

// Called on the I/O thread. Must not block for long: every transfer shares that thread. What a
// handler throws fails its transfer ("out of memory" for std::bad_alloc); it never reaches the
// thread.
struct HttpHandlers {
  // Each piece of the final response's body, in order, whatever the status. A failure stops the
  // transfer, and on_done gets that failure unchanged.
  std::function<BodyIntake(std::string_view chunk)> on_body;
  // Exactly once: the response once its whole body has been handed to on_body, or the error.
  // A request that cannot start at all is answered before send() returns.
  std::function<void(result<HttpResponse>)> on_done;
};

class HttpRequest {
 public:
  const Url& url() const { return url_; }
  // Resumes this request's transfer after its receiver held a piece.
  ResumeHandle resume_handle() const { return ResumeHandle(gate_); }

 private:
  friend class HttpClient;
  HttpRequest(Url url, std::shared_ptr<detail::Gate> gate)
      : url_(std::move(url)), gate_(std::move(gate)) {}
  Url url_;
  std::shared_ptr<detail::Gate> gate_;
};

class HttpClient {
 public:
  // Any thread. Fails only when the I/O thread cannot be started.
  static result<HttpClient> create();

  // A GET request for `url`, an absolute address read by the WHATWG rules. The error is the
  // address parser's message alone. Any thread.
  result<HttpRequest> get(std::string_view url) const;

  // Starts the request and returns at once; the handlers run on the I/O thread. Any thread.
  void send(HttpRequest request, HttpHandlers handlers) const;

 private:
  HttpClient() = default;
};

namespace detail {
// Seams for tests: every wait of the I/O thread fails as a broken poll would; the time the
// thread has backed off after failed waits, in milliseconds.
extern std::atomic<bool> poll_fails;
extern std::atomic<long> backed_off_ms;
}  // namespace detail

}  // namespace kv::net
