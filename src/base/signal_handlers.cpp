/*
 * Takes signals over from their default action and gives the actions back. DefaultActionHandlers
 * installs one handler on those signals still at the default, saves each signal's previous action
 * in the slot of the same index, and restore gives the saved actions back to the slots marked
 * installed. SignalsIgnored ignores its signals while it lives and restores their actions when it
 * goes. reraise_with_default_action and raise_now make a signal act at once, either from inside a
 * handler or from a thread that keeps the signal blocked.
 */
#include "base/signal_handlers.hpp"

#include <cerrno>

#include "base/panic.hpp"

namespace kiv {

DefaultActionHandlers::DefaultActionHandlers(std::span<const int> signals, void (*handler)(int)) noexcept
    : signals_(signals), handler_(handler) {
  KIV_ASSERT(signals.size() <= MAX_SAVED_SIGNALS);
}

void DefaultActionHandlers::install() noexcept {
  struct sigaction action {};
  action.sa_handler = handler_;
  // No SA_RESTART and no SA_NODEFER: the handler never returns to the
  // interrupted code.
  sigemptyset(&action.sa_mask);
  for (int signal_number : signals_) sigaddset(&action.sa_mask, signal_number);
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (installed_[i]) continue;
    struct sigaction current {};
    if (::sigaction(signals_[i], nullptr, &current) != 0) continue;
    // Ignored (as under nohup) or handled by someone else: left as it is.
    if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) continue;
    // A slot is marked installed only when sigaction succeeds, so the next install() retries a
    // failed one and restore() skips it.
    installed_[i] = ::sigaction(signals_[i], &action, &previous_[i]) == 0;
  }
}

void DefaultActionHandlers::restore() noexcept { restore(false); }

void DefaultActionHandlers::restore_unless_replaced() noexcept { restore(true); }

void DefaultActionHandlers::restore(bool unless_replaced) noexcept {
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    if (!installed_[i]) continue;
    installed_[i] = false;
    struct sigaction current {};
    // With unless_replaced, a signal is still marked not installed but keeps its current action
    // when that action cannot be read or is no longer handler_.
    if (unless_replaced && (::sigaction(signals_[i], nullptr, &current) != 0 ||
                            (current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != handler_)) {
      continue;
    }
    ::sigaction(signals_[i], &previous_[i], nullptr);
  }
}

SignalsIgnored::SignalsIgnored(std::span<const int> signals) noexcept : signals_(signals) {
  KIV_ASSERT(signals.size() <= MAX_SAVED_SIGNALS);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &ignore, &previous_[i]);
}

SignalsIgnored::~SignalsIgnored() {
  for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &previous_[i], nullptr);
}

std::vector<int> SignalsIgnored::not_ignored_before() const {
  std::vector<int> signals;
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    // An action with SA_SIGINFO counts as not ignored, because its handler is then in sa_sigaction
    // and sa_handler cannot be compared with SIG_IGN.
    if ((previous_[i].sa_flags & SA_SIGINFO) != 0 || previous_[i].sa_handler != SIG_IGN) signals.push_back(signals_[i]);
  }
  return signals;
}

void reraise_with_default_action(int signal_number) {
  const int saved_errno = errno;
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  errno = saved_errno;
}

void raise_now(int signal_number) {
  sigset_t only, previous;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::raise(signal_number);
  // A signal pending for this thread is delivered before the call that
  // unblocks it returns.
  ::pthread_sigmask(SIG_UNBLOCK, &only, &previous);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

}  // namespace kiv
