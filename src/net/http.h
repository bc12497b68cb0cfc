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
// holds no other thread. Error texts read "<kind>[ for url (<address>)][: <cause>]", the kind
// being "builder error", "error sending request", "error following redirect" or
// "request or response body error".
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

// Called on the I/O thread. Must not block for long: every transfer shares that thread.
struct HttpHandlers {
  // Each piece of the final response's body, in order, whatever the status. A failure stops the
  // transfer, and on_done gets that failure unchanged.
  std::function<status(std::string_view chunk)> on_body;
  // Exactly once: the response once its whole body has been handed to on_body, or the error.
  // A request that cannot start at all is answered before send() returns.
  std::function<void(result<HttpResponse>)> on_done;
};

class HttpRequest {
 public:
  const Url& url() const { return url_; }

 private:
  friend class HttpClient;
  explicit HttpRequest(Url url) : url_(std::move(url)) {}
  Url url_;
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

}  // namespace kv::net
