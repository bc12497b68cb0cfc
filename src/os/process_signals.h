#pragma once
// The process's signal state.
//
// SIGTERM, SIGINT and SIGHUP ask the run to end. A desktop session that ends sends SIGTERM to
// every process of the session at once, and Ctrl+C and a closed terminal send theirs to the
// whole foreground group, so WebKit's processes get the signal together with the program. They
// are held blocked in every thread from before the first one starts and read from a descriptor;
// the blocked mask passes on to the processes WebKit starts (GLib's spawn sets these signals'
// dispositions back to their default, not the mask), so the network process writes what pages
// stored and ends when the program lets it go instead of dying at the signal.
#include <csignal>

namespace kv::os {

inline constexpr int quit_signal_numbers[] = {SIGTERM, SIGINT, SIGHUP};

// The quit signals as a set.
sigset_t quit_signals();

// Blocks the quit signals in the calling thread and so in every thread and program it starts
// from then on. The process entry calls it before any other thread exists; again does no harm.
void hold_quit_signals();

// Lets the calling thread take the quit signals again: where no descriptor can read them, a
// handler must, or they would wait unseen and the run could not be ended by them.
void release_quit_signals();

// A non-blocking, close-on-exec descriptor from which pending quit signals are read (each read
// takes one signalfd_siginfo); -1 when none could be made.
int open_quit_signal_fd();

// A write over the file-size limit (SIGXFSZ) and one to a closed pipe or socket (SIGPIPE) fail
// with their errors instead of ending the program.
void ignore_write_signals();

// Undoes all of the above for a program started for the user: no signal blocked, SIGPIPE and
// SIGXFSZ back to their default action. For a child between fork and exec: async-signal-safe.
void reset_signals_for_launch();

}  // namespace kv::os
