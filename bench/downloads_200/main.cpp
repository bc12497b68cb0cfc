// 200 downloads of 1 MiB, all asked for under one name, started at once as the command
// handler starts them (one task each): all saved whole under distinct names, each answered
// once, no part file left.
//   bench_downloads_200 [count, default 200] [MiB each, default 1]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/invoke/downloads.h"
#include "os/task_runtime.h"
#include "support/fake_shell.h"
#include "support/http_test_server.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  int count = argc > 1 ? std::stoi(argv[1]) : 200;
  // The second argument is in MiB, shifted to bytes: 1 gives 1,048,576.
  std::uint64_t size = (argc > 2 ? std::stoull(argv[2]) : 1) << 20;

  char tmpl[] = "/tmp/kv-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  fs::path home = tmpl, downloads = home / "Downloads";
  fs::create_directory(downloads);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  for (const char* p : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(p);

  // The server runs in this process, and every path gets the same size-byte generated body.
  kv::test::HttpTestServer server([size](const kv::test::SeenRequest&) {
    kv::test::Reply r;
    r.generated_size = size;
    return r;
  });
  kv::test::FakeApp app;
  auto window = app.add_window("quen");

  std::mutex mu;
  std::condition_variable cv;
  // Counts answers per download, so that a second answer to one call shows as a 2.
  std::vector<int> answers(count, 0);
  int answered = 0, failures = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Each download starts from its own task, so all count calls run at once. The lambdas capture
    // locals by reference, which holds because main waits for every answer.
    kv::shell::spawn_task([&, i] {
      kv::app::download_file(app,
                             {server.url(std::string("/").append(std::to_string(i))), "file.bin"},
                             [&, i](kv::app::CommandOutcome o) {
                               std::lock_guard lock(mu);
                               if (o) {
                                 ++failures;
                                 std::fprintf(stderr, "download %d: %s\n", i, o->c_str());
                               }
                               ++answers[i];
                               ++answered;
                               cv.notify_all();
                             });
    });
  }
  {
    std::unique_lock lock(mu);
    // The predicate counts answers, so it is unaffected by the order of callbacks or by wakeups
    // that arrive early.
    cv.wait(lock, [&] { return answered >= count; });
  }
  double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // Late second answers would show here.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  std::set<std::string> names;
  int bad_files = 0;
  // Each file is read whole and checked against pattern_byte(k) at every offset k. A wrong length
  // or any differing byte counts as bad.
  for (const auto& e : fs::directory_iterator(downloads)) {
    names.insert(e.path().filename());
    std::ifstream in(e.path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool whole = body.size() == size;
    for (std::uint64_t k = 0; whole && k < size; ++k) {
      whole = body[k] == static_cast<char>(kv::test::pattern_byte(k));
    }
    if (!whole) ++bad_files;
  }
  std::set<std::string> want{"file.bin"};
  // The expected names are file.bin, then file-1.bin up to file-(count-1).bin; for a count of 3,
  // file.bin, file-1.bin and file-2.bin. Any extra file, such as a leftover part file, makes names
  // differ from this set.
  for (int i = 1; i < count; ++i) want.insert("file-" + std::to_string(i) + ".bin");
  bool once = std::all_of(answers.begin(), answers.end(), [](int n) { return n == 1; });
  std::size_t successes = 0;
  // Counts the window scripts containing "successful"; one per download is expected.
  for (const auto& s : window->scripts()) successes += s.find("successful") != std::string::npos;

  std::printf("%d downloads of %llu MiB under one name: %.3f s\n", count,
              static_cast<unsigned long long>(size >> 20), seconds);
  std::printf("answers: %d, each call answered once: %s, failures: %d\n", answered,
              once ? "yes" : "no", failures);
  std::printf(
      "files: %zu, names file.bin..file-%d.bin: %s, whole: %d of %zu, success notices: %zu\n",
      names.size(), count - 1, names == want ? "yes" : "no",
      static_cast<int>(names.size()) - bad_files, names.size(), successes);
  fs::remove_all(home);
  // Status 0 only when every check holds; otherwise 3.
  bool ok = once && failures == 0 && names == want && bad_files == 0 &&
            successes == static_cast<std::size_t>(count);
  return ok ? 0 : 3;
}
