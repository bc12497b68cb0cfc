#include "os/task_runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <set>
#include <thread>

namespace kv::shell {
namespace {

// Tasks run off the caller's thread, several at once (two tasks that wait for each other both
// finish), and however many are queued, all of them run.
TEST(TaskRuntime, RunsEveryTaskOnWorkers) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0, finished = 0;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 2; ++i) {
    spawn_task([&] {
      std::unique_lock lock(mu);
      threads.insert(std::this_thread::get_id());
      ++arrived;
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return arrived == 2; });
      ++finished;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return finished == 2; }));
    EXPECT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  }

  const int many = 10000;
  int ran = 0;
  for (int i = 0; i < many; ++i) {
    spawn_task([&] {
      std::lock_guard lock(mu);
      if (++ran == many) cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran == many; }));
}

// A task that throws (here: an allocation that fails) ends there; its worker goes on. More
// tasks throw than there are workers, so every worker has met one before the last task runs.
TEST(TaskRuntime, AThrowingTaskEndsOnlyItself) {
  for (int i = 0; i < 32; ++i) {
    spawn_task([i] {
      if (i % 2) throw std::bad_alloc();
      throw 1;
    });
  }
  std::mutex mu;
  std::condition_variable cv;
  int ran = 0;
  for (int i = 0; i < 32; ++i) {
    spawn_task([&] {
      std::lock_guard lock(mu);
      ++ran;
      cv.notify_all();
    });
  }
  std::unique_lock lock(mu);
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return ran == 32; }));
}

}  // namespace
}  // namespace kv::shell
