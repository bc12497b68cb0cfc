// The process's signal state: held quit signals read from a descriptor, and the plain state a
// program started for the user gets back.
#include "os/process_signals.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGINT, SIGHUP};

TEST(ProcessSignals, HeldQuitSignalsWaitToBeReadAndEndNothing) {
  kv::os::hold_quit_signals();
  const int fd = kv::os::open_quit_signal_fd();
  ASSERT_GE(fd, 0);
  for (int sig : kQuitSignals) {
    SCOPED_TRACE(sig);
    // Sent to this thread: with the signal not held, its default action ends the test.
    ASSERT_EQ(raise(sig), 0);
    signalfd_siginfo info{};
    ASSERT_EQ(read(fd, &info, sizeof info), static_cast<ssize_t>(sizeof info));
    EXPECT_EQ(static_cast<int>(info.ssi_signo), sig);
    EXPECT_EQ(read(fd, &info, sizeof info), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  close(fd);
}

TEST(ProcessSignals, ALaunchedProgramGetsNothingHeldOrIgnored) {
  kv::os::hold_quit_signals();
  kv::os::ignore_write_signals();
  ASSERT_EQ(raise(SIGPIPE), 0);
  ASSERT_EQ(raise(SIGXFSZ), 0);
  kv::os::reset_signals_for_launch();
  sigset_t blocked;
  ASSERT_EQ(sigprocmask(SIG_BLOCK, nullptr, &blocked), 0);
  for (int sig = 1; sig < NSIG; ++sig) EXPECT_FALSE(sigismember(&blocked, sig)) << sig;
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    struct sigaction now = {};
    ASSERT_EQ(sigaction(sig, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
  }
}

}  // namespace
