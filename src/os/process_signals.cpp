/*
 * Builds the quit-signal set from quit_signal_numbers for the thread mask or a signalfd, and
 * switches SIGPIPE and SIGXFSZ between ignored and default.
 */
#include "os/process_signals.h"

#include <sys/signalfd.h>

namespace kv::os {

namespace {
constexpr int write_signals[] = {SIGPIPE, SIGXFSZ};
}  // namespace

sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : quit_signal_numbers) sigaddset(&set, sig);
  return set;
}

void hold_quit_signals() {
  const sigset_t set = quit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void release_quit_signals() {
  const sigset_t set = quit_signals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

int open_quit_signal_fd() {
  const sigset_t set = quit_signals();
  return signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

void ignore_write_signals() {
  for (int sig : write_signals) std::signal(sig, SIG_IGN);
}

void reset_signals_for_launch() {
  // sigaction and sigprocmask are async-signal-safe; std::signal is not listed as such.
  struct sigaction plain = {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  for (int sig : write_signals) sigaction(sig, &plain, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // Setting an empty mask unblocks every signal, not only the quit signals.
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace kv::os
