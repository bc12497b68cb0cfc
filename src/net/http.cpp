#include "net/http.h"

#include <curl/curl.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kv::net {

namespace {

// The body is handed on in pieces of up to this size.
constexpr long receive_buffer_size = 128 * 1024;

std::string serialise(const Url& u, bool with_fragment) {
  // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + std::string.
  std::string s = u.scheme;
  s += "://";
  s += u.host;
  if (u.port) {
    s += ':';
    s += std::to_string(*u.port);
  }
  s += u.path;
  if (u.query) {
    s += '?';
    s += *u.query;
  }
  if (with_fragment && u.fragment) {
    s += '#';
    s += *u.fragment;
  }
  return s;
}

// The address as errors name it: credentials are sent as a header, never shown.
std::string address_for_errors(const Url& u) {
  return u.username.empty() && u.password.empty() ? u.href : serialise(u, true);
}

std::string percent_decoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string base64(std::string_view in) {
  static constexpr char table[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    unsigned v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// curl reads only the lower-case http_proxy, so that a CGI request's "Proxy:" header cannot
// pick the proxy; the upper-case name is honoured here with the same guard.
std::optional<std::string> upper_case_http_proxy() {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
  };
  if (set("http_proxy") || !set("HTTP_PROXY") || std::getenv("REQUEST_METHOD")) {
    return std::nullopt;
  }
  return std::string(std::getenv("HTTP_PROXY"));
}

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpHandlers handlers;
  std::string error_address;  // of the first request
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<Error> sink_error;
  bool saw_location = false;
  bool response_started = false;  // the final response's headers are in: the body is next

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    bool interim = code / 100 == 1;
    bool redirect = code / 100 == 3 && t->saw_location;
    if (!interim && !redirect) t->response_started = true;
    t->saw_location = false;
  } else if (line.size() >= 9 && curl_strnequal(line.data(), "location:", 9)) {
    t->saw_location = true;
  }
  return size * n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink_error) return 0;
  if (auto st = t->handlers.on_body(std::string_view(data, size * n)); !st) {
    t->sink_error = std::move(st).take_error();
    return 0;
  }
  return size * n;
}

long redirect_count(const Transfer& t) {
  long n = 0;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &n);
  return n;
}

std::string current_address(Transfer& t) {
  long redirects = 0;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  const char* effective = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (redirects == 0 || !effective) return t.error_address;
  auto u = parse_url(effective);
  return u ? address_for_errors(*u) : std::string(effective);
}

result<HttpResponse> outcome(Transfer& t, CURLcode rc) {
  if (t.sink_error) return std::move(*t.sink_error);
  std::string address = current_address(t);
  if (rc == CURLE_OK) {
    HttpResponse r;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
    r.url = std::move(address);
    return r;
  }
  std::string cause = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(rc);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  const char* kind = "error sending request";
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    kind = "error following redirect";
    cause = "too many redirects";
  } else if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirect_count(t) > 0) {
    kind = "error following redirect";
    cause = "URL scheme is not allowed";
  } else if (t.response_started) {
    kind = "request or response body error";
  }
  return error(std::string(kind) + " for url (" + address + "): " + cause);
}

class IoLoop {
 public:
  static IoLoop& get() {
    // Made once, never destroyed: transfers may still run while the process ends. A failed
    // start is tried again at the next call.
    static IoLoop* loop = new IoLoop;
    return *loop;
  }

  void add(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  IoLoop() {
    static std::once_flag curl_ready;
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("cannot make a transfer set");
    std::thread([this] { run(); }).detach();
  }

  [[noreturn]] void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mu_);
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) {
        Transfer* raw = t.release();
        if (CURLMcode mc = curl_multi_add_handle(multi_, raw->easy); mc != CURLM_OK) {
          std::unique_ptr<Transfer> owned(raw);
          finish(std::move(owned), error("error sending request for url (" + raw->error_address +
                                         "): " + curl_multi_strerror(mc)));
        }
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        CURL* easy = m->easy_handle;
        CURLcode rc = m->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi_, easy);
        std::unique_ptr<Transfer> owned(raw);
        auto r = outcome(*owned, rc);
        finish(std::move(owned), std::move(r));
      }
      curl_multi_poll(multi_, nullptr, 0, 60 * 1000, nullptr);
    }
  }

  static void finish(std::unique_ptr<Transfer> t, result<HttpResponse> r) {
    auto done = std::move(t->handlers.on_done);
    t.reset();  // the connection is gone before anyone hears of the end
    done(std::move(r));
  }

  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
};

}  // namespace

result<HttpClient> HttpClient::create() {
  try {
    IoLoop::get();
  } catch (const std::exception& e) {
    return error(std::string("builder error: ") + e.what());
  }
  return HttpClient();
}

result<HttpRequest> HttpClient::get(std::string_view url) const {
  auto u = parse_url(url);
  if (!u) return std::move(u).take_error();
  return HttpRequest(std::move(*u));
}

void HttpClient::send(HttpRequest request, HttpHandlers handlers) const {
  const Url& u = request.url();
  auto t = std::make_unique<Transfer>();
  t->handlers = std::move(handlers);
  t->error_address = address_for_errors(u);
  auto fail = [&](std::string kind, std::string cause) {
    auto done = std::move(t->handlers.on_done);
    std::string text = kind + " for url (" + t->error_address + "): " + cause;
    t.reset();
    done(error(std::move(text)));
  };
  if (u.scheme != "http" && u.scheme != "https") {
    return fail("builder error", "URL scheme is not allowed");
  }
  t->easy = curl_easy_init();
  if (!t->easy) return fail("builder error", "out of memory");

  // An empty value removes a header curl would add: to a proxy it says "Proxy-Connection".
  std::vector<std::string> header_lines{"accept: */*", "Proxy-Connection:"};
  if (!u.username.empty() || !u.password.empty()) {
    std::string credentials = percent_decoded(u.username) + ":" + percent_decoded(u.password);
    header_lines.push_back("authorization: Basic " + base64(credentials));
  }
  for (const auto& line : header_lines) {
    curl_slist* grown = curl_slist_append(t->headers, line.c_str());
    if (!grown) return fail("builder error", "out of memory");
    t->headers = grown;
  }

  CURL* e = t->easy;
  std::string target = serialise(u, false);
  curl_easy_setopt(e, CURLOPT_URL, target.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 9L);
  // curl's only default time-out is five minutes to connect; lift it as far as it goes.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the parser has already resolved the path
  curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer_size);
  if (u.scheme == "http") {
    if (auto proxy = upper_case_http_proxy()) curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str());
  }
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error_buffer);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_PRIVATE, t.get());
  IoLoop::get().add(std::move(t));
}

}  // namespace kv::net
