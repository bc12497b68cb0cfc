// Wall time of download_file for one large body (call to answer) against `curl -o` of the same
// body from the same local server, in the same run; and the program's peak memory above idle.
//   bench_download_256mb [size in MiB, default 256] [rounds, default 5]
// The server runs in a child process, so its memory and CPU are not the program's.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "app/invoke/downloads.h"
#include "support/fake_shell.h"
#include "support/http_test_server.h"

// Declared so that posix_spawnp can hand curl this process's environment, including the HOME and
// proxy changes made in main.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Returns the number after the key in kB, or -1 if no line starts with the key. For example,
// "VmRSS:   10240 kB" gives 10240, because stol skips the leading blanks and stops at " kB".
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  }
  return -1;
}

// On Linux, writing 5 to clear_refs resets the peak resident size (VmHWM) to the current one, so
// the peak read later counts only from here.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Starts the server in a child; it ends when the pipe to it closes.
std::uint16_t start_server(std::uint64_t size, int& keep_alive_fd) {
  // The port pipe carries the server's port from child to parent. The child blocks reading the
  // life pipe until every write end is closed, and then exits.
  int port_pipe[2], life_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(life_pipe) != 0) std::exit(1);
  // The child runs the server and leaves by _exit. That way it never returns into main and does
  // not run the parent's exit handlers or flush its copied stdio buffers.
  pid_t pid = fork();
  if (pid == 0) {
    close(port_pipe[0]);
    close(life_pipe[1]);
    // Every request, whatever its path, is answered with a generated body of size bytes.
    kv::test::HttpTestServer server([size](const kv::test::SeenRequest&) {
      kv::test::Reply r;
      r.generated_size = size;
      return r;
    });
    std::uint16_t port = server.port();
    if (write(port_pipe[1], &port, sizeof port) != sizeof port) _exit(1);
    char b;
    // The read returns 0 at end of file once the parent closes keep_alive_fd, and -1 on error;
    // either one ends the server.
    while (read(life_pipe[0], &b, 1) > 0) {
    }
    _exit(0);
  }
  close(port_pipe[1]);
  close(life_pipe[0]);
  std::uint16_t port = 0;
  // Blocks until the child has its server listening and has sent the port. A short read ends the
  // program.
  if (read(port_pipe[0], &port, sizeof port) != sizeof port) std::exit(1);
  close(port_pipe[0]);
  // The caller owns this descriptor, and closing it stops the server.
  keep_alive_fd = life_pipe[1];
  return port;
}

// The time runs from the call to the answer. The wait ends only when the callback has set done,
// even if the callback ran before the wait began. A non-empty outcome is error text and ends the
// program with status 1.
double run_download_file(kv::test::FakeApp& app, const std::string& url, const fs::path& file) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  kv::app::CommandOutcome outcome;
  auto t0 = Clock::now();
  // Only the file name is passed, and download_file picks the folder itself.
  kv::app::download_file(app, {url, file.filename()}, [&](kv::app::CommandOutcome o) {
    std::lock_guard lock(mu);
    outcome = std::move(o);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
  double s = seconds_since(t0);
  if (outcome) {
    std::fprintf(stderr, "download_file failed: %s\n", outcome->c_str());
    std::exit(1);
  }
  return s;
}

// -s silences progress output and --noproxy "*" skips any proxy. The time covers spawning curl up
// to its exit.
double run_curl(const std::string& url, const fs::path& file) {
  std::string out = file.native();
  const char* argv[] = {"curl", "-s", "--noproxy", "*", "-o", out.c_str(), url.c_str(), nullptr};
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("curl");
    std::exit(1);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  double s = seconds_since(t0);
  // Exit on a signal or with a non-zero status counts as failure.
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return s;
}

// Sorts a copy and takes the element at size/2. For an even count this is the upper middle one:
// with 4 values, index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t mib = argc > 1 ? std::stoull(argv[1]) : 256;
  int rounds = argc > 2 ? std::stoi(argv[2]) : 5;
  // MiB to bytes: 256 << 20 = 268,435,456.
  std::uint64_t size = mib << 20;

  int keep_alive = -1;
  std::uint16_t port = start_server(size, keep_alive);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

  // mkdtemp replaces the XXXXXX in tmpl in place.
  char tmpl[] = "/tmp/kv-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path home = tmpl, downloads = home / "Downloads";
  fs::create_directory(downloads);
  // A temporary HOME with a Downloads folder, no XDG_CONFIG_HOME and no proxy variables, for both
  // download_file and the spawned curl.
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  for (const char* p : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(p);

  kv::test::FakeApp app;
  app.add_window("quen");
  // Warm up: the I/O thread, the worker pool and the library are made at first use.
  {
    int warm_fd = -1;
    // The warm-up uses a separate 1 KiB server, which stops when warm_fd is closed.
    std::uint16_t warm_port = start_server(1024, warm_fd);
    run_download_file(app, "http://127.0.0.1:" + std::to_string(warm_port) + "/w", downloads / "w");
    close(warm_fd);
    fs::remove(downloads / "w");
  }

  // The idle size is taken after the warm-up, so one-time setup counts as idle rather than as
  // download memory.
  long idle_kib = status_kib("VmRSS:");
  reset_peak();
  std::vector<double> ours, theirs;
  for (int i = 0; i < rounds; ++i) {
    fs::path a = downloads / "big.bin", b = downloads / "curl.bin";
    auto once_ours = [&] {
      ours.push_back(run_download_file(app, url, a));
      // A file of the wrong size ends the program with status 2.
      if (fs::file_size(a) != size) std::exit(2);
      fs::remove(a);
    };
    auto once_curl = [&] {
      theirs.push_back(run_curl(url, b));
      if (fs::file_size(b) != size) std::exit(2);
      fs::remove(b);
    };
    // The order is swapped each round so that neither tool always goes first.
    if (i % 2) {
      once_curl();
      once_ours();
    } else {
      once_ours();
      once_curl();
    }
  }
  long peak_kib = status_kib("VmHWM:");
  close(keep_alive);
  // Reaps every child server; wait returns -1 once none is left.
  while (wait(nullptr) > 0) {
  }
  fs::remove_all(home);

  double m_ours = median(ours), m_curl = median(theirs);
  std::printf("body %llu MiB, %d rounds\n", static_cast<unsigned long long>(mib), rounds);
  // The rate is MiB over seconds: 256 MiB in 0.5 s prints 512.
  std::printf("download_file: median %.3f s (%.0f MiB/s)\n", m_ours, mib / m_ours);
  std::printf("curl -o:       median %.3f s (%.0f MiB/s)\n", m_curl, mib / m_curl);
  std::printf("ratio %.3f (goal <= 1.10)\n", m_ours / m_curl);
  std::printf("memory: idle %.1f MiB, peak %.1f MiB, peak above idle %.1f MiB (goal < 64)\n",
              idle_kib / 1024.0, peak_kib / 1024.0, (peak_kib - idle_kib) / 1024.0);
  // Status 0 only when the ratio is at most 1.10 and the peak above idle is under 64 MiB (65,536
  // KiB); otherwise 3.
  bool ok = m_ours / m_curl <= 1.10 && (peak_kib - idle_kib) < 64 * 1024;
  return ok ? 0 : 3;
}
