// Signal dispositions and masks: the handlers that take over a default
// action, the termination signals held back, threads that never take them,
// and an exec that fails and puts everything back.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "base/process.hpp"
#include "base/signal_cleanup.hpp"
#include "base/signal_handlers.hpp"
#include "base/thread.hpp"

namespace kiv {
namespace {

std::atomic<int> g_handled{0};
std::atomic<bool> g_group_blocked_inside{false};

extern "C" void count_and_check_mask(int signal_number) {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  g_group_blocked_inside = sigismember(&now, SIGUSR1) == 1 && sigismember(&now, SIGUSR2) == 1 &&
                           sigismember(&now, SIGALRM) == 1;
  g_handled = signal_number;
}

extern "C" void someone_elses(int) {}

void (*handler_of(int signal_number))(int) {
  struct sigaction current {};
  ::sigaction(signal_number, nullptr, &current);
  return current.sa_handler;
}

void set_handler(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

bool blocked_here(int signal_number) {
  sigset_t now;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &now);
  return sigismember(&now, signal_number) == 1;
}

// Puts the three test signals back at their defaults, whatever a test did.
class DispositionsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int s : SIGNALS) set_handler(s, SIG_DFL);
  }
  static constexpr int SIGNALS[] = {SIGUSR1, SIGUSR2, SIGALRM};
};

TEST_F(DispositionsTest, HandlersTakeOverOnlyDefaultActionsAndGiveThemBack) {
  set_handler(SIGUSR2, SIG_IGN);        // as under nohup
  set_handler(SIGALRM, someone_elses);  // the program's own
  DefaultActionHandlers handlers(SIGNALS, count_and_check_mask);
  handlers.install();
  EXPECT_EQ(handler_of(SIGUSR1), count_and_check_mask);
  EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
  EXPECT_EQ(handler_of(SIGALRM), someone_elses);

  // The whole group is held while the handler runs.
  ::raise(SIGUSR1);
  EXPECT_EQ(g_handled, SIGUSR1);
  EXPECT_TRUE(g_group_blocked_inside);

  handlers.restore();
  EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
  EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
  EXPECT_EQ(handler_of(SIGALRM), someone_elses);
}

TEST_F(DispositionsTest, RestoreUnlessReplacedKeepsAHandlerSetMeanwhile) {
  DefaultActionHandlers handlers(SIGNALS, count_and_check_mask);
  handlers.install();
  set_handler(SIGUSR1, someone_elses);
  handlers.restore_unless_replaced();
  EXPECT_EQ(handler_of(SIGUSR1), someone_elses);
  EXPECT_EQ(handler_of(SIGUSR2), SIG_DFL);

  // Plain restore puts the earlier action back over anyone's.
  set_handler(SIGUSR1, SIG_DFL);
  handlers.install();
  set_handler(SIGUSR1, someone_elses);
  handlers.restore();
  EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
}

TEST_F(DispositionsTest, SignalsIgnoredWhileTheGuardLivesThenAsBefore) {
  set_handler(SIGUSR2, SIG_IGN);
  set_handler(SIGALRM, someone_elses);
  {
    SignalsIgnored ignored(SIGNALS);
    for (int s : SIGNALS) EXPECT_EQ(handler_of(s), SIG_IGN) << s;
    EXPECT_EQ(ignored.not_ignored_before(), (std::vector<int>{SIGUSR1, SIGALRM}));
  }
  EXPECT_EQ(handler_of(SIGUSR1), SIG_DFL);
  EXPECT_EQ(handler_of(SIGUSR2), SIG_IGN);
  EXPECT_EQ(handler_of(SIGALRM), someone_elses);
}

TEST(TerminationSignalsHeld, HoldsTheThreeAndPutsTheMaskBackAsItWas) {
  sigset_t before, only_int;
  sigemptyset(&only_int);
  sigaddset(&only_int, SIGINT);
  sigaddset(&only_int, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &only_int, &before);
  {
    TerminationSignalsHeld held;
    for (int s : TERMINATION_SIGNALS) EXPECT_TRUE(blocked_here(s)) << s;
    EXPECT_TRUE(blocked_here(SIGUSR1));
    EXPECT_FALSE(blocked_here(SIGQUIT));
  }
  // What was held before stays held; only what the object added goes.
  EXPECT_TRUE(blocked_here(SIGINT));
  EXPECT_TRUE(blocked_here(SIGUSR1));
  EXPECT_FALSE(blocked_here(SIGTERM));
  EXPECT_FALSE(blocked_here(SIGHUP));
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(SpawnNamedThread, TheThreadNeverTakesTheTerminationSignals) {
  ASSERT_FALSE(blocked_here(SIGTERM));
  auto handle = spawn_named_thread("CliReceiver", [] {
    bool all = true;
    for (int s : TERMINATION_SIGNALS) all = all && blocked_here(s);
    return all && !blocked_here(SIGUSR1);
  });
  EXPECT_TRUE(handle.join());
  // The creating thread's own mask is as it was.
  for (int s : TERMINATION_SIGNALS) EXPECT_FALSE(blocked_here(s)) << s;
}

TEST_F(DispositionsTest, RaiseNowActsAtOnceInAThreadThatHoldsTheSignal) {
  set_handler(SIGUSR1, count_and_check_mask);
  g_handled = 0;
  auto handle = spawn_named_thread("CliReceiver", [] {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    raise_now(SIGUSR1);
    const bool handled_before_return = g_handled == SIGUSR1;
    return handled_before_return && blocked_here(SIGUSR1);
  });
  EXPECT_TRUE(handle.join());
}

// A failed exec leaves the process as it found it: mask and SIGPIPE's
// disposition both back, the errno returned.
TEST(ExecInPlace, AFailedExecPutsTheMaskAndSigpipeBack) {
  sigset_t usr1, before;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &before);
  set_handler(SIGPIPE, SIG_IGN);
  CStrings argv({"/nonexistent/program"});
  EXPECT_EQ(exec_in_place("/nonexistent/program", argv), ENOENT);
  EXPECT_TRUE(blocked_here(SIGUSR1));
  EXPECT_EQ(handler_of(SIGPIPE), SIG_IGN);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  set_handler(SIGPIPE, SIG_DFL);
}

}  // namespace
}  // namespace kiv
