#pragma once
// WebKit's network process, found below this one so that a quit can wait for it to end.
#include <sys/types.h>

#include <vector>

namespace kv::shell::gtk {

// WebKit's network process commits what pages store (local storage, cookies) in batches. Once
// the last web context and data store are released, WebKit destroys the process's sessions, which
// writes what is pending, and lets go of the process, which then exits. WebKit reports the end of
// web processes only, so the quit finds the network process below ours and watches it end.
std::vector<pid_t> network_processes();

// A descriptor that becomes readable when the process ends, or -1 when it has ended already.
int open_pidfd(pid_t pid);

}  // namespace kv::shell::gtk
