#include "base/signal_cleanup.hpp"

#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/signal_handlers.hpp"

namespace kiv {
namespace {

// What a slot's paths are doing. Only FREE slots are written, under g_mutex;
// the handler reads a slot's paths only after taking it from ARMED.
enum SlotState : int {
  FREE,
  ARMED,
  CLAIMED,   // a handler removes them; the process is ending
  REMOVING,  // their owner removes them, with the signals held in its thread
};

struct Slot {
  char file[PATH_MAX];
  char dir[PATH_MAX];
  std::atomic<int> state{FREE};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");

Slot g_slots[TerminationCleanup::MAX_ARMED];

// Only async-signal-safe calls.
void remove_armed_paths() {
  for (Slot& slot : g_slots) {
    int armed = ARMED;
    if (slot.state.compare_exchange_strong(armed, CLAIMED)) {
      ::unlink(slot.file);
      ::rmdir(slot.dir);
      continue;
    }
    // Their owner is removing them on another thread: ending the process
    // now could leave the directory half way. It takes microseconds.
    while (slot.state.load() == REMOVING) ::sched_yield();
  }
}

extern "C" void remove_and_end(int signal_number) {
  const int saved_errno = errno;
  remove_armed_paths();
  errno = saved_errno;
  reraise_with_default_action(signal_number);
}

// Arming and disarming, from any thread; the handler takes no lock.
std::mutex g_mutex;
DefaultActionHandlers g_handlers(TERMINATION_SIGNALS, remove_and_end);

void copy_path(char (&to)[PATH_MAX], std::string_view from) {
  std::memcpy(to, from.data(), from.size());
  to[from.size()] = '\0';
}

}  // namespace

TerminationSignalsHeld::TerminationSignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int signal_number : TERMINATION_SIGNALS) sigaddset(&held, signal_number);
  ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

TerminationSignalsHeld::~TerminationSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

Result<TerminationCleanup> TerminationCleanup::arm(std::string_view file, std::string_view dir) {
  if (file.size() >= PATH_MAX || dir.size() >= PATH_MAX) return fail("path too long to remove on a signal");
  // A handler that interrupted this thread while it holds the lock could
  // wait for an owner that waits for the lock.
  TerminationSignalsHeld held;
  std::lock_guard lock(g_mutex);
  for (int i = 0; i < static_cast<int>(MAX_ARMED); ++i) {
    Slot& slot = g_slots[i];
    if (slot.state.load() != FREE) continue;
    copy_path(slot.file, file);
    copy_path(slot.dir, dir);
    slot.state.store(ARMED);
    g_handlers.install();
    return TerminationCleanup(i);
  }
  return fail("too many paths to remove on a signal at once");
}

TerminationCleanup::TerminationCleanup(TerminationCleanup&& other) noexcept
    : slot_(std::exchange(other.slot_, -1)) {}

TerminationCleanup& TerminationCleanup::operator=(TerminationCleanup&& other) noexcept {
  if (this != &other) {
    (void)remove_now();
    slot_ = std::exchange(other.slot_, -1);
  }
  return *this;
}

bool TerminationCleanup::remove_now() noexcept {
  if (slot_ < 0) return false;
  Slot& slot = g_slots[std::exchange(slot_, -1)];
  // Held here, no handler can interrupt this thread half way; one on another
  // thread waits while the slot is REMOVING.
  TerminationSignalsHeld held;
  int armed = ARMED;
  // Claimed: a handler is removing them and ending the process.
  if (!slot.state.compare_exchange_strong(armed, REMOVING)) return true;
  ::unlink(slot.file);
  const bool gone = ::rmdir(slot.dir) == 0;
  std::lock_guard lock(g_mutex);
  slot.state.store(FREE);
  if (std::ranges::all_of(g_slots, [](const Slot& other) { return other.state.load() == FREE; })) g_handlers.restore();
  return gone;
}

}  // namespace kiv
