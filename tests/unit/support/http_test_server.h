#pragma once
// A loopback HTTP/1.1 server for tests, one thread per connection, one request per connection,
// and a small forward proxy for plain http. Both listen on 127.0.0.1 at an ephemeral port.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kv::test {

struct SeenRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent

  // The value of the first header of that name (any case); nothing when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;  // lower case, in order
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // A body of this many bytes of pattern_byte() instead of `body`, made as it is sent.
  std::optional<std::uint64_t> generated_size;
  // Announce the whole length, send only this many body bytes, then close the connection.
  std::optional<std::uint64_t> cut_after;
  // Read the request and answer nothing until release_stalls() or the server stops; then the
  // connection closes with no response.
  bool stall = false;
  // Read the request, then answer only after release_stalls().
  bool hold = false;
  // Send this many body bytes, then the rest only after release_stalls().
  std::optional<std::uint64_t> pause_after;

  static Reply text(int status, std::string body);
  static Reply redirect(std::string location, int status = 302);
};

// The byte at offset `i` of a generated body.
inline std::uint8_t pattern_byte(std::uint64_t i) {
  return static_cast<std::uint8_t>(i % 251);
}

namespace detail {
// Accepts connections on 127.0.0.1 and serves each on a thread of its own.
class Listener {
 public:
  explicit Listener(std::function<void(int fd)> serve);
  ~Listener();  // stops accepting, shuts every open connection down, joins the threads
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  void accept_loop();

  std::function<void(int)> serve_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mu_;
  bool stopping_ = false;
  std::set<int> open_;
  std::list<std::thread> threads_;
  std::thread acceptor_;
};
}  // namespace detail

class HttpTestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();

  std::uint16_t port() const { return listener_->port(); }
  std::string url(std::string_view target = "/") const;  // http://127.0.0.1:<port><target>
  std::vector<SeenRequest> requests() const;
  // Whether at least `n` requests have been read within `deadline`.
  bool wait_for_requests(std::size_t n,
                         std::chrono::milliseconds deadline = std::chrono::seconds(30)) const;
  void release_stalls();

 private:
  void serve(int fd);

  Handler handler_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<SeenRequest> requests_;
  bool released_ = false;
  std::unique_ptr<detail::Listener> listener_;
};

// Takes absolute-form requests ("GET http://host:port/path HTTP/1.1"), sends them on in origin
// form without the proxy's own headers, and relays the answer. No CONNECT.
class HttpTestProxy {
 public:
  HttpTestProxy();
  ~HttpTestProxy();

  std::uint16_t port() const { return listener_->port(); }
  std::string url() const;  // http://127.0.0.1:<port>
  std::vector<SeenRequest> requests() const;

 private:
  void serve(int fd);

  mutable std::mutex mu_;
  std::vector<SeenRequest> requests_;
  std::unique_ptr<detail::Listener> listener_;
};

}  // namespace kv::test
