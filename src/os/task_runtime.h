#pragma once
// The worker pool that page commands run on.
#include <functional>

namespace kv::shell {

// Runs `task` on one of the pool's worker threads soon after the call. The pool is made at the
// first call; tasks are detached (nothing waits for them) and any number may be queued. A task
// that waits for the network should not block a worker: it hands the wait to whatever it waits
// on and spawns a new task to go on. A task that throws ends there; its worker goes on. Any
// thread.
void spawn_task(std::function<void()> task);

}  // namespace kv::shell
