// Objects shared with share_owned_by are deleted on their owner thread, whoever lets go last.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/gtk/gobject_ptr.h"

namespace kv::shell::gtk {
namespace {

// Records where and how often it is destroyed, through pointers to the test's own locals.
struct Noted {
  std::atomic<int>* deleted;
  std::thread::id* deleted_on;
  ~Noted() {
    *deleted_on = std::this_thread::get_id();
    ++*deleted;
  }
};

// Runs every ready main-context source without blocking, which is where a deletion handed back
// from the worker happens.
void drain_main_context() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(ShareOwnedBy, LastHandleDroppedOnAWorkerDeletesOnTheOwnerThread) {
  std::atomic<int> deleted{0};
  std::thread::id deleted_on;
  auto shared =
      share_owned_by(std::make_unique<Noted>(&deleted, &deleted_on), std::this_thread::get_id());
  // The worker holds the only handle, so its reset drops the last reference off the owner thread.
  std::thread worker([held = std::move(shared)]() mutable { held.reset(); });
  worker.join();
  EXPECT_EQ(deleted.load(), 0) << "deleted on the worker";
  drain_main_context();
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(deleted_on, std::this_thread::get_id());
}

TEST(ShareOwnedBy, LastHandleDroppedOnTheOwnerThreadDeletesAtOnce) {
  std::atomic<int> deleted{0};
  std::thread::id deleted_on;
  auto shared =
      share_owned_by(std::make_unique<Noted>(&deleted, &deleted_on), std::this_thread::get_id());
  // The copy keeps a second handle alive, so the first reset must not delete.
  auto copy = shared;
  shared.reset();
  EXPECT_EQ(deleted.load(), 0);
  // The last handle is dropped on the owner thread, so deletion happens here without draining the
  // main context.
  copy.reset();
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(deleted_on, std::this_thread::get_id());
}

}  // namespace
}  // namespace kv::shell::gtk
