#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>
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

// The address as errors name it: credentials go to curl apart from the address, never shown.
std::string address_for_errors(const Url& u) {
  return u.username.empty() && u.password.empty() ? u.href : serialise(u, true);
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
  std::shared_ptr<detail::Gate> gate;
  std::string error_address;  // of the first request
  char error_buffer[CURL_ERROR_SIZE] = {};
  std::optional<Error> sink_error;
  const char* thrown = nullptr;  // what a handler threw, as a cause text
  bool saw_location = false;
  bool response_started = false;  // the final response's headers are in: the body is next
  bool paused = false;            // the receiver holds a piece; I/O thread only

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// The cause text for the exception being handled.
const char* thrown_cause() noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (...) {
    return "unexpected failure";
  }
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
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
  } catch (...) {
    t->thrown = thrown_cause();
    return 0;
  }
}

std::size_t on_write(char* data, std::size_t size, std::size_t n, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (t->sink_error || t->thrown) return 0;
  try {
    BodyIntake intake = t->handlers.on_body(std::string_view(data, size * n));
    if (intake.is_held()) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl keeps the piece and offers it again once resumed
    }
    if (!intake.outcome()) {
      t->sink_error = Error{intake.outcome().error()};
      return 0;
    }
    return size * n;
  } catch (...) {
    t->thrown = thrown_cause();
    return 0;
  }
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

// A failure of the transfer itself, after it has started: a send error until the final
// response's headers are in, a body error after.
Error transfer_failure(const Transfer& t, const std::string& address, std::string_view cause) {
  std::string kind =
      t.response_started ? "request or response body error" : "error sending request";
  return error(kind + " for url (" + address + "): " + std::string(cause));
}

result<HttpResponse> outcome(Transfer& t, CURLcode rc) {
  if (t.sink_error) return std::move(*t.sink_error);
  std::string address = current_address(t);
  if (t.thrown) return transfer_failure(t, address, t.thrown);
  if (rc == CURLE_OK) {
    HttpResponse r;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
    r.url = std::move(address);
    return r;
  }
  std::string cause = t.error_buffer[0] ? t.error_buffer : curl_easy_strerror(rc);
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == ' ')) cause.pop_back();
  if (rc == CURLE_TOO_MANY_REDIRECTS) {
    return error("error following redirect for url (" + address + "): too many redirects");
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL && redirect_count(t) > 0) {
    return error("error following redirect for url (" + address + "): URL scheme is not allowed");
  }
  return transfer_failure(t, address, cause);
}

// Tells the handlers of the end, once. `r` is none when even the answer could not be made.
void answer(std::function<void(result<HttpResponse>)>& done,
            std::optional<result<HttpResponse>> r) noexcept {
  try {
    if (!r) r.emplace(error("out of memory"));
    done(std::move(*r));
  } catch (...) {
    // The handler has been called; what it threw has no one left to hear it.
  }
}

}  // namespace

namespace detail {

std::atomic<bool> poll_fails{false};
std::atomic<long> backed_off_ms{0};

struct Gate {
  std::atomic<bool> sent{false};
  std::atomic<bool> wanted{false};
};

}  // namespace detail

namespace {

class IoLoop {
 public:
  static IoLoop& get() {
    // Made once, never destroyed: transfers may still run while the process ends. A failed
    // start is tried again at the next call.
    static IoLoop* loop = new IoLoop;
    return *loop;
  }

  // Any thread. Throws only when it cannot queue `t`, which then stays the caller's.
  void add(std::unique_ptr<Transfer>& t) {
    t->gate->sent = true;
    {
      std::lock_guard lock(mu_);
      incoming_.push_back(std::move(t));
    }
    wake();
  }

  // Any thread; never throws, never waits.
  void wake_for_resume() noexcept {
    resume_pending_ = true;
    wake();
  }

 private:
  // The longest wait for sockets; it bounds what a lost wake-up costs.
  static constexpr int longest_wait_ms = 1000;
  // Failed turns in a row after which the running transfers are failed.
  static constexpr int failed_turns_to_give_up = 5;

  IoLoop() {
    static std::once_flag curl_ready;
    static CURLcode global = CURLE_OK;
    std::call_once(curl_ready, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK) throw std::runtime_error(curl_easy_strerror(global));
    multi_ = curl_multi_init();
    if (!multi_) throw std::runtime_error("cannot make a transfer set");
    std::thread([this] { run(); }).detach();
  }

  [[noreturn]] void run() noexcept {
    int failed_turns = 0;
    for (;;) {
      CURLMcode mc = CURLM_OUT_OF_MEMORY;
      try {
        mc = turn();
      } catch (...) {
        // Every transfer's own failure is handled where it happens; this keeps the thread.
      }
      if (mc == CURLM_OK) {
        failed_turns = 0;
        continue;
      }
      // A broken poll or perform returns at once: back off rather than spin, and after a few
      // failures in a row give the running transfers their error.
      ++failed_turns;
      int wait_ms = 10 << std::min(failed_turns - 1, 7);
      wait_ms = std::min(wait_ms, longest_wait_ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      detail::backed_off_ms += wait_ms;
      if (failed_turns >= failed_turns_to_give_up) fail_all(mc);
    }
  }

  // One round: new transfers in, held ones resumed, sockets served, ended ones answered, then
  // the wait for sockets or a wake-up.
  CURLMcode turn() {
    take_incoming();
    resume_wanted();
    int running = 0;
    if (CURLMcode mc = curl_multi_perform(multi_, &running); mc != CURLM_OK) return mc;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURLcode rc = m->data.result;  // m is gone once its handle leaves the set
      Transfer* raw = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, &raw);
      end(raw, rc);
    }
    if (detail::poll_fails) return CURLM_INTERNAL_ERROR;
    return curl_multi_poll(multi_, nullptr, 0, longest_wait_ms, nullptr);
  }

  void take_incoming() {
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard lock(mu_);
      fresh.swap(incoming_);
    }
    for (auto& t : fresh) {
      Transfer* raw = t.get();
      try {
        live_.insert(raw);
      } catch (...) {
        finish(std::move(t), std::nullopt);
        continue;
      }
      t.release();
      if (CURLMcode mc = curl_multi_add_handle(multi_, raw->easy); mc != CURLM_OK) {
        end(raw, curl_multi_strerror(mc));
      }
    }
  }

  void resume_wanted() {
    if (!resume_pending_.exchange(false)) return;
    std::vector<std::pair<Transfer*, CURLcode>> failed;
    for (Transfer* t : live_) {
      if (!t->gate->wanted.exchange(false) || !t->paused) continue;
      t->paused = false;
      // May hand the held piece over at once, and the receiver may hold it again.
      if (CURLcode rc = curl_easy_pause(t->easy, CURLPAUSE_CONT); rc != CURLE_OK) {
        failed.emplace_back(t, rc);
      }
    }
    for (auto [t, rc] : failed) end(t, rc);
  }

  void fail_all(CURLMcode mc) noexcept {
    while (!live_.empty()) end(*live_.begin(), curl_multi_strerror(mc));
  }

  // Takes `raw` out of the set and answers it with curl's result, or with `cause` as a failure
  // of the transfer.
  void end(Transfer* raw, std::variant<CURLcode, const char*> how) noexcept {
    std::unique_ptr<Transfer> t(raw);
    live_.erase(raw);
    // Should removal fail, the cleanup below takes the handle out of the set all the same.
    curl_multi_remove_handle(multi_, raw->easy);
    std::optional<result<HttpResponse>> r;
    try {
      if (auto* rc = std::get_if<CURLcode>(&how)) {
        r.emplace(outcome(*t, *rc));
      } else {
        r.emplace(transfer_failure(*t, current_address(*t), std::get<const char*>(how)));
      }
    } catch (...) {
    }
    finish(std::move(t), std::move(r));
  }

  static void finish(std::unique_ptr<Transfer> t, std::optional<result<HttpResponse>> r) noexcept {
    auto done = std::move(t->handlers.on_done);
    t.reset();  // the connection is gone before anyone hears of the end
    answer(done, std::move(r));
  }

  // A failed wake-up leaves the work for the next turn, at most one longest wait away.
  void wake() noexcept { curl_multi_wakeup(multi_); }

  CURLM* multi_ = nullptr;
  std::atomic<bool> resume_pending_{false};
  std::mutex mu_;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::set<Transfer*> live_;  // I/O thread only
};

// The user name or password of an address, percent-decoded.
std::optional<std::string> decoded(CURL* e, const std::string& s) {
  int n = 0;
  char* d = curl_easy_unescape(e, s.data(), static_cast<int>(s.size()), &n);
  if (!d) return std::nullopt;
  std::string out(d, static_cast<std::size_t>(n));
  curl_free(d);
  return out;
}

// Gives the transfer its handle and options, or the builder error's cause.
status prepare(const Url& u, Transfer& t) {
  if (u.scheme != "http" && u.scheme != "https") return error("URL scheme is not allowed");
  t.easy = curl_easy_init();
  if (!t.easy) return error("out of memory");

  // An empty value removes a header curl would add: to a proxy it says "Proxy-Connection".
  for (const char* line : {"accept: */*", "Proxy-Connection:"}) {
    curl_slist* grown = curl_slist_append(t.headers, line);
    if (!grown) return error("out of memory");
    t.headers = grown;
  }

  CURL* e = t.easy;
  CURLcode rc = CURLE_OK;
  auto check = [&rc](CURLcode c) {
    if (rc == CURLE_OK) rc = c;
  };
  // Credentials go to curl on their own, so that the address it sees holds none.
  std::string target = serialise(u, false);
  check(curl_easy_setopt(e, CURLOPT_URL, target.c_str()));
  if (!u.username.empty() || !u.password.empty()) {
    auto user = decoded(e, u.username), password = decoded(e, u.password);
    if (!user || !password) return error("out of memory");
    check(curl_easy_setopt(e, CURLOPT_HTTPAUTH, CURLAUTH_BASIC));
    check(curl_easy_setopt(e, CURLOPT_USERNAME, user->c_str()));
    check(curl_easy_setopt(e, CURLOPT_PASSWORD, password->c_str()));
  }
  check(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  check(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
  check(curl_easy_setopt(e, CURLOPT_MAXREDIRS, 9L));
  // curl's only default time-out is five minutes to connect; lift it as far as it goes.
  check(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX)));
  check(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  check(curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L));  // the parser has already resolved the path
  check(curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L));
  check(curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L));
  check(curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  check(curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L));
  check(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers));
  check(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, receive_buffer_size));
  if (u.scheme == "http") {
    if (auto proxy = upper_case_http_proxy()) {
      check(curl_easy_setopt(e, CURLOPT_PROXY, proxy->c_str()));
    }
  }
  check(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error_buffer));
  check(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header));
  check(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
  check(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write));
  check(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
  check(curl_easy_setopt(e, CURLOPT_PRIVATE, &t));
  if (rc != CURLE_OK) return error(curl_easy_strerror(rc));
  return {};
}

}  // namespace

void ResumeHandle::operator()() const {
  // Before the send there is no transfer to resume, and perhaps no I/O thread yet.
  if (!gate_ || !gate_->sent) return;
  gate_->wanted = true;
  IoLoop::get().wake_for_resume();
}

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
  return HttpRequest(std::move(*u), std::make_shared<detail::Gate>());
}

void HttpClient::send(HttpRequest request, HttpHandlers handlers) const {
  std::unique_ptr<Transfer> t;
  std::optional<result<HttpResponse>> failed;
  try {
    t = std::make_unique<Transfer>();
    t->handlers = std::move(handlers);
    t->gate = request.gate_;
    t->error_address = address_for_errors(request.url());
    if (auto st = prepare(request.url(), *t); !st) {
      failed.emplace(error("builder error for url (" + t->error_address + "): " + st.error()));
    } else {
      IoLoop::get().add(t);
      return;
    }
  } catch (...) {
    failed.reset();  // answered below with the shortest text there is
  }
  auto done = t ? std::move(t->handlers.on_done) : std::move(handlers.on_done);
  t.reset();
  answer(done, std::move(failed));
}

}  // namespace kv::net
