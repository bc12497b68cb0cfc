#include "os/task_runtime.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kv::shell {

namespace {

class Pool {
 public:
  Pool() {
    // A few threads are plenty: a command only blocks a worker for file work, never for the
    // network.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
  }

  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mu_);
      queue_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  [[noreturn]] void run() {
    for (;;) {
      // What a task throws (no memory for a large payload) ends that task, never the program.
      // The task's own state goes with it, so a page call it held is answered as dropped.
      try {
        std::function<void()> task;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [this] { return !queue_.empty(); });
          task = std::move(queue_.front());
          queue_.pop_front();
        }
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "a task failed: %s\n", e.what());
      } catch (...) {
        std::fputs("a task failed\n", stderr);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

void spawn_task(std::function<void()> task) {
  // Never destroyed: detached workers may still be running while the process ends.
  static Pool* pool = new Pool;
  pool->push(std::move(task));
}

}  // namespace kv::shell
