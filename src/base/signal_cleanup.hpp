// Removing a file and its directory when an interrupt, termination or
// hang-up signal ends the process, so that nothing of it is left behind.
#pragma once

#include <signal.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace kiv {

/// The signals that end a process at a user's or a session's request, whose
/// clean-up TerminationCleanup arms.
inline constexpr std::array<int, 3> TERMINATION_SIGNALS = {SIGINT, SIGTERM, SIGHUP};

/// Holds SIGINT, SIGTERM and SIGHUP back in the calling thread while it
/// lives: one that comes meanwhile is delivered when the object goes. The
/// thread's mask is put back as it was. A thread started meanwhile starts
/// with them held for good.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() noexcept;
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

/// While armed, SIGINT, SIGTERM and SIGHUP first remove `file` and then the
/// directory `dir`, and then end the process as the signal would have
/// (killed by it, so the shell reports the usual status). A signal that is
/// ignored stays ignored, and one with a handler of its own keeps it; the
/// actions come back when the last one is disarmed.
///
/// Up to MAX_ARMED at once, from any thread. The handler runs on a thread
/// that does not hold the signals; it blocks all three while it runs, so a
/// second signal waits until the first has removed everything armed. For
/// that to hold, only one thread may take them: kiv's other threads start
/// with them held (spawn_named_thread).
class TerminationCleanup {
 public:
  static constexpr std::size_t MAX_ARMED = 8;

  /// Fails, arming nothing, when a path is longer than PATH_MAX or MAX_ARMED
  /// are armed already.
  [[nodiscard]] static Result<TerminationCleanup> arm(std::string_view file, std::string_view dir);

  TerminationCleanup() noexcept = default;  // nothing armed
  TerminationCleanup(TerminationCleanup&& other) noexcept;
  TerminationCleanup& operator=(TerminationCleanup&& other) noexcept;
  ~TerminationCleanup() { (void)remove_now(); }

  bool armed() const { return slot_ >= 0; }

  /// Removes the file and then the directory, and disarms only once both are
  /// gone: a signal that comes meanwhile waits for that and then finds
  /// nothing of this to remove, so the names are never touched again after
  /// they were given up. Returns whether the directory is gone (false when
  /// it was not empty, or nothing was armed).
  [[nodiscard]] bool remove_now() noexcept;

 private:
  explicit TerminationCleanup(int slot) : slot_(slot) {}
  int slot_ = -1;
};

}  // namespace kiv
