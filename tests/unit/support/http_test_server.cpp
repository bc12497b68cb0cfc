#include "support/http_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

namespace kv::test {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Loops over partial writes and retries on EINTR. MSG_NOSIGNAL turns a vanished peer into an error
// return instead of SIGPIPE. A zero or negative write returns false.
bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool send_all(int fd, std::string_view s) {
  return send_all(fd, s.data(), s.size());
}

// Reads up to the end of the request head; nothing when the peer goes away first.
std::optional<SeenRequest> read_head(int fd) {
  std::string buf;
  char chunk[4096];
  std::size_t end;
  while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
    // Gives up once more than 1 MiB has arrived without a blank line. Any body bytes already read
    // past the head are ignored.
    if (buf.size() > 1 << 20) return std::nullopt;
    ssize_t r = ::recv(fd, chunk, sizeof chunk, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    buf.append(chunk, static_cast<std::size_t>(r));
  }
  SeenRequest req;
  std::string_view head(buf.data(), end);
  std::size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The request line is split at the first and last space. Example: "GET /a HTTP/1.1" gives method
  // GET, target /a and version HTTP/1.1. A line with a single space makes sp1 equal sp2 and is
  // rejected.
  std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return std::nullopt;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.version = line.substr(sp2 + 1);
  // Each pass drops the previous line and its CRLF. On the last line eol is npos, so substr takes
  // the rest and the loop ends. Lines without a colon are skipped. Only leading spaces of a value
  // are trimmed, and header names keep their case.
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    std::string_view h = head.substr(0, eol);
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(value));
  }
  return req;
}

std::string reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      // Codes not listed still get a reason phrase, the generic "Status".
      return "Status";
  }
}

}  // namespace

std::optional<std::string> SeenRequest::header(std::string_view name) const {
  // Matching ignores case, and with duplicate headers the first one wins.
  std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (lower(k) == want) return v;
  }
  return std::nullopt;
}

std::vector<std::string> SeenRequest::header_names() const {
  std::vector<std::string> out;
  for (const auto& h : headers) out.push_back(lower(h.first));
  return out;
}

Reply Reply::text(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(std::string location, int status) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  // Redirects carry a short non-empty body, so Content-Length is not zero.
  r.body = "moved";
  return r;
}

namespace detail {

Listener::Listener(std::function<void(int)> serve) : serve_(std::move(serve)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The pipe's read end is polled beside the socket, so `stop` can wake `accept_loop` out of an
  // endless poll.
  if (listen_fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed address leaves port 0, so the kernel picks a free port; getsockname reads it back
  // into port_.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 1024) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("listen");
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after port_ is set and the socket is listening.
  acceptor_ = std::thread([this] { accept_loop(); });
}

Listener::~Listener() {
  stop();
}

void Listener::stop() {
  {
    std::lock_guard lock(mu_);
    // stopping_ makes a second call, such as the destructor after an explicit stop, return at
    // once.
    if (stopping_) return;
    stopping_ = true;
    // Shutting the open connections unblocks their recv and send calls, so their threads can
    // finish and be joined.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  char b = 0;
  (void)!::write(wake_[1], &b, 1);
  // The acceptor is joined before threads_ is read. No thread can be added after that, and the
  // listening fd is closed only once nothing polls it.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

void Listener::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // With no timeout, a poll error simply retries. The wake end is checked before accepting, so a
    // stop wins over pending connections.
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    // Checking stopping_ under mu_ keeps any connection from starting after `stop` has shut down
    // the open ones.
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_.insert(fd);
    threads_.emplace_back([this, fd] {
      serve_(fd);
      // The fd is removed from open_ before it is closed. Otherwise `stop` could shut down a
      // descriptor number the system has reused.
      std::lock_guard inner(mu_);
      open_.erase(fd);
      ::close(fd);
    });
  }
}

}  // namespace detail

HttpTestServer::HttpTestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = std::make_unique<detail::Listener>([this](int fd) { serve(fd); });
}

HttpTestServer::~HttpTestServer() {
  release_stalls();
  listener_->stop();
}

std::string HttpTestServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port()) + std::string(target);
}

std::vector<SeenRequest> HttpTestServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool HttpTestServer::wait_for_requests(std::size_t n, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(mu_);
  // Returns false if the deadline passes first. `serve` notifies after recording each request.
  return cv_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

void HttpTestServer::release_stalls() {
  {
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

void HttpTestServer::serve(int fd) {
  auto req = read_head(fd);
  if (!req) return;
  {
    std::lock_guard lock(mu_);
    // The request is recorded before the handler runs, so `wait_for_requests` sees it even when
    // the reply then stalls.
    requests_.push_back(*req);
  }
  cv_.notify_all();
  Reply reply = handler_(*req);
  // stall waits and then closes without replying; hold waits and then sends the full reply.
  // released_ is never reset, so after `release_stalls` every later stall or hold passes at once.
  if (reply.stall || reply.hold) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    if (reply.stall) return;
  }

  // generated_size replaces the body length in Content-Length.
  std::uint64_t size = reply.generated_size ? *reply.generated_size : reply.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) +
                     "\r\nContent-Length: " + std::to_string(size) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
  head += "\r\n";
  if (!send_all(fd, head)) return;

  // Example: size 1000, cut_after 600, pause_after 200 sends bytes 0 to 200, waits for release,
  // sends 200 to 600, then closes writing. The client gets fewer bytes than Content-Length
  // announced.
  std::uint64_t limit = reply.cut_after ? std::min(*reply.cut_after, size) : size;
  std::uint64_t pause = reply.pause_after ? std::min(*reply.pause_after, limit) : limit;
  // A generated body is a period-251 pattern sent from one buffer at the right phase.
  static const std::string pattern = [] {
    // The extra 251 bytes let a chunk of up to 1 MiB start at any phase from%251 without running
    // past the buffer's end.
    std::string p((1 << 20) + 251, '\0');
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(pattern_byte(i));
    return p;
  }();
  auto send_body = [&](std::uint64_t from, std::uint64_t to) {
    while (from < to) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(to - from, 1 << 20));
      const char* data =
          reply.generated_size ? pattern.data() + from % 251 : reply.body.data() + from;
      if (!send_all(fd, data, n)) return false;
      from += n;
    }
    return true;
  };
  if (!send_body(0, pause)) return;
  if (pause < limit) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return released_; });
    }
    if (!send_body(pause, limit)) return;
  }
  ::shutdown(fd, SHUT_WR);
  // Wait for the client to hang up, so that closing never resets a reply it has not read.
  char b[512];
  while (::recv(fd, b, sizeof b, 0) > 0) {
  }
}

HttpTestProxy::HttpTestProxy() {
  listener_ = std::make_unique<detail::Listener>([this](int fd) { serve(fd); });
}

HttpTestProxy::~HttpTestProxy() {
  listener_->stop();
}

std::string HttpTestProxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port());
}

std::vector<SeenRequest> HttpTestProxy::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void HttpTestProxy::serve(int fd) {
  auto req = read_head(fd);
  if (!req) return;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(*req);
  }
  std::string_view target = req->target;
  if (!target.starts_with("http://")) {
    send_all(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  target.remove_prefix(7);
  std::size_t slash = target.find('/');
  std::string authority(target.substr(0, slash));
  std::string path = slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
  std::size_t colon = authority.rfind(':');
  std::string host = authority.substr(0, colon);
  std::string port = colon == std::string::npos ? "80" : authority.substr(colon + 1);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // When the host cannot be resolved, the client gets no reply; the listener then closes its
  // connection.
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return;
  int up = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  bool connected = up >= 0 && ::connect(up, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) {
    if (up >= 0) ::close(up);
    send_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The head is rebuilt in origin form with the path alone. Headers starting with proxy- are
  // dropped regardless of case, and no request body is forwarded.
  std::string head = req->method + " " + path + " " + req->version + "\r\n";
  for (const auto& [k, v] : req->headers) {
    if (lower(k).starts_with("proxy-")) continue;
    head += k + ": " + v + "\r\n";
  }
  head += "\r\n";
  if (send_all(up, head)) {
    char buf[65536];
    ssize_t r;
    // Bytes are relayed until upstream closes or the client can no longer be written to. Then the
    // client's write side is shut down.
    while ((r = ::recv(up, buf, sizeof buf, 0)) > 0) {
      if (!send_all(fd, buf, static_cast<std::size_t>(r))) break;
    }
  }
  ::close(up);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace kv::test
