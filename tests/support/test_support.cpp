/*
 * Starts programs for tests with chosen standard streams, a whole environment, a working
 * directory, an optional read-only overlay on /usr/bin and an optional drop to uid 65534, then
 * collects what they print under a time limit. The Spawned constructor forks, or calls forkpty for
 * a terminal, and wires pipes to fds 0 to 2 in the child. pump polls the parent's pipe ends,
 * appending output to result_ and feeding stdin_data_. finish pumps, then wait reaps the child
 * through reap_process_group, which SIGKILLs the whole process group. Scoped environment
 * variables, scratch directories, kiv's environment and whole-file reads and writes complete the
 * helpers.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/mount.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/eintr.hpp"
#include "base/process.hpp"

namespace kiv::testing {

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  // saved_ stays empty when the variable was unset, so the destructor unsets it again rather than
  // leaving an empty value behind.
  if (const char* old = std::getenv(name)) saved_ = old;
  set(value);
}

ScopedEnv::~ScopedEnv() { set(saved_); }

void ScopedEnv::set(const std::optional<std::string>& value) {
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedTempDir::ScopedTempDir() {
  std::string tmpl = "/tmp/kiv-test-XXXXXX";
  // mkdtemp replaces the six X's inside tmpl's own buffer, hence data(). It creates the directory
  // 0700, which the chmod below widens so other users can enter it.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
  ::chmod(path_.c_str(), 0755);
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code ec;
  // Tests may leave unreadable directories behind; make them removable.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are never chmodded, so a link to a directory elsewhere is left untouched; errors
    // only land in ec and skip the entry.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(path_, ec);
}

namespace {

void open_on(int target, const char* path, int flags) {
  int fd = ::open(path, flags);
  ::dup2(fd, target);
  // When open already returned target, because it was the lowest free fd, closing it would undo
  // the redirection.
  if (fd != target) ::close(fd);
}

void set_stdio(int target, Stdio mode, int pipe_end) {
  switch (mode) {
    case Stdio::Inherit: break;
    case Stdio::DevNull: open_on(target, "/dev/null", O_RDWR); break;
    case Stdio::Closed: ::close(target); break;
    case Stdio::Pipe: ::dup2(pipe_end, target); break;
    // The read end is closed first, so any write to target meets a pipe with no reader: SIGPIPE,
    // or EPIPE if that is ignored.
    case Stdio::BrokenPipe: {
      int ends[2];
      // Child exit codes: 126 for setup failures, 125 for the overlay and 127 when execve returns.
      if (::pipe(ends) != 0) _exit(126);
      ::close(ends[0]);
      ::dup2(ends[1], target);
      if (ends[1] != target) ::close(ends[1]);
      break;
    }
    case Stdio::Full: open_on(target, "/dev/full", O_WRONLY); break;
  }
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // -1 marks a stream as ended; pump's loop tests rely on it, and a second call does nothing.
  fd = -1;
}

// Waits for `pid` until `deadline`; past it, or at once when the result has
// already timed out, kills the process group and sets `timed_out`. The group
// is killed in any case at the end, and the exit code or signal filled in.
void reap_process_group(pid_t pid, std::chrono::steady_clock::time_point deadline, RunResult& result) {
  int status = 0;
  // Polled, as waitpid has no time limit of its own.
  while (!result.timed_out) {
    // WNOHANG returns 0 while the child runs; a reaped pid or an error both leave the loop. The
    // loop sleeps 1 ms between checks.
    if (retry_on_eintr([&] { return ::waitpid(pid, &status, WNOHANG); }) != 0) break;
    if (std::chrono::steady_clock::now() >= deadline)
      result.timed_out = true;
    else
      ::usleep(1000);
  }
  if (result.timed_out) {
    ::kill(-pid, SIGKILL);
    status = wait_for_process(pid).value_or(status);
  }
  ::kill(-pid, SIGKILL);
  // exit_code keeps its -1 default when a signal ended the process.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

}  // namespace

ExecArgs::ExecArgs(const RunOptions& options) : argv_strings(options.argv) {
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  // The pointers point into argv_strings and env_strings, so those vectors must not change after
  // this; envp follows the map's key order.
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
}

Spawned::Spawned(const RunOptions& options) : stdin_data_(options.stdin_data), timeout_(options.timeout) {
  int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (!options.terminal) {
    // O_CLOEXEC keeps the parent's ends out of the exec'd program; dup2 in the child gives fds 0
    // to 2 copies without the flag.
    if (options.stdin_mode == Stdio::Pipe && ::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.stdout_mode == Stdio::Pipe && ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (options.stderr_mode == Stdio::Pipe && ::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  }

  ExecArgs exec(options);
  // Made before the fork: the child may only make async-signal-safe calls.
  const std::string overlay = "lowerdir=" + options.usr_bin_overlay + ":/usr/bin";
  const std::string overlay_failure = "cannot lay " + options.usr_bin_overlay + " over /usr/bin: ";

  winsize size{.ws_row = 24, .ws_col = 80, .ws_xpixel = 0, .ws_ypixel = 0};
  // forkpty makes the child a session leader on the new terminal and hands the master to out_,
  // which carries both directions; in_ and err_ stay -1.
  pid_ = options.terminal ? ::forkpty(&out_, nullptr, nullptr, &size) : ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    if (!options.terminal) {
      ::setpgid(0, 0);
      set_stdio(0, options.stdin_mode, in_pipe[0]);
      set_stdio(1, options.stdout_mode, out_pipe[1]);
      set_stdio(2, options.stderr_mode, err_pipe[1]);
    }
    // The test runner may have been started with these ignored.
    for (int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
    if (!options.usr_bin_overlay.empty()) {
      // Private first, so that the overlay does not travel back to the
      // namespace the test runs in.
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("overlay", "/usr/bin", "overlay", MS_RDONLY, overlay.c_str()) != 0) {
        const char* reason = ::strerrordesc_np(errno);
        (void)!::write(2, overlay_failure.data(), overlay_failure.size());
        (void)!::write(2, reason, ::strlen(reason));
        (void)!::write(2, "\n", 1);
        _exit(125);
      }
    }
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.as_nobody) {
      // Supplementary groups and the gid must go before setuid, which removes the right to change
      // them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(126);
    }
    ::execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  if (options.terminal) return;
  ::setpgid(pid_, pid_);
  for (int fd : {in_pipe[0], out_pipe[1], err_pipe[1]})
    if (fd >= 0) ::close(fd);
  in_ = in_pipe[1];
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  // Only stdin is non-blocking, so a full pipe yields a partial write or EAGAIN instead of a hang;
  // reads happen only after poll reports readiness.
  if (in_ >= 0) ::fcntl(in_, F_SETFL, O_NONBLOCK);
}

Spawned::~Spawned() {
  // An object never finished or waited for still has its group killed and its child reaped here.
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    (void)wait_for_process(pid_);
  }
  for (int* fd : {&in_, &out_, &err_}) close_fd(*fd);
}

// Reads standard output and error and, when `feed`, writes standard input's
// data (closing it after), until each has ended or `text` (when given) shows
// in standard output; false, with timed_out set, when the deadline comes
// first. A terminal's master ends with EIO once the last holder of the
// terminal has closed it.
bool Spawned::pump(std::chrono::steady_clock::time_point deadline, bool feed, std::string_view text) {
  auto going = [&] {
    // With text, only standard output matters: stop once it shows or the stream ends; otherwise
    // run until every stream in play is closed.
    if (!text.empty()) return out_ >= 0 && result_.out.find(text) == std::string::npos;
    return out_ >= 0 || err_ >= 0 || (feed && in_ >= 0);
  };
  // Empty stdin_data: 0 == 0, so stdin closes at once and the child reads end-of-file.
  if (feed && written_ == stdin_data_.size()) close_fd(in_);
  while (going()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result_.timed_out = true;
      return false;
    }
    pollfd fds[3];
    nfds_t n = 0;
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (feed && in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    // A poll error other than EINTR ends the loop, and pump still returns true.
    if (::poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_) {
        ssize_t put = retry_on_eintr(
            [&] { return ::write(in_, stdin_data_.data() + written_, stdin_data_.size() - written_); });
        if (put > 0) written_ += static_cast<std::size_t>(put);
        if ((put < 0 && errno != EAGAIN) || written_ == stdin_data_.size()) close_fd(in_);
        continue;
      }
      // POLLHUP also lands here; the read then returns 0, or EIO on a terminal master, and the
      // stream is closed.
      int& fd = fds[i].fd == out_ ? out_ : err_;
      char buffer[65536];
      ssize_t got = retry_on_eintr([&] { return ::read(fd, buffer, sizeof buffer); });
      if (got > 0)
        (&fd == &out_ ? result_.out : result_.err).append(buffer, static_cast<std::size_t>(got));
      else if (got == 0 || errno != EAGAIN)
        close_fd(fd);
    }
  }
  return true;
}

bool Spawned::read_until(std::string_view text) {
  // A timeout here stays in result_.timed_out, so a later finish skips pumping and wait kills the
  // group at once.
  pump(std::chrono::steady_clock::now() + timeout_, false, text);
  return result_.out.find(text) != std::string::npos;
}

RunResult Spawned::finish() {
  if (!result_.timed_out) pump(std::chrono::steady_clock::now() + timeout_, true, {});
  return wait();
}

RunResult Spawned::wait() {
  // result_ is moved out below, so a second call could only return emptied fields.
  if (reaped_) throw std::logic_error("already waited for");
  reap_process_group(pid_, std::chrono::steady_clock::now() + timeout_, result_);
  reaped_ = true;
  for (int* fd : {&in_, &out_, &err_}) close_fd(*fd);
  return std::move(result_);
}

RunResult run_process(const RunOptions& options) { return Spawned(options).finish(); }

std::string kiv_binary() { return KIV_BINARY_PATH; }

std::string stand_in_editor_binary() { return KIV_STAND_IN_PATH; }

std::string stand_in_flatpak_spawn_dir() { return KIV_STAND_IN_FLATPAK_SPAWN_DIR; }

std::string stand_in_bulk_text(std::size_t n) {
  std::string out;
  out.reserve(n + 16);
  char line[32];
  for (std::size_t offset = 0; offset < n; offset += 16) {
    // Each line is 15 digits and a newline, taken without snprintf's NUL. Offsets wrap every 2^20:
    // offset 1048592 prints 000000000000016. For n = 40, three lines give 48 bytes and resize cuts
    // them to 40; reserve covers that overshoot.
    std::snprintf(line, sizeof line, "%015zu\n", offset % (std::size_t{1} << 20));
    out.append(line, 16);
  }
  out.resize(n);
  return out;
}

std::map<std::string, std::string> kiv_env(const std::string& home) {
  std::map<std::string, std::string> env = {
      {"HOME", home},
      {"TMPDIR", home + "/tmp"},
      {"XDG_DATA_HOME", home + "/data"},
      {"XDG_CONFIG_HOME", home + "/config"},
      {"XDG_CACHE_HOME", home + "/cache"},
      {"XDG_STATE_HOME", home + "/state"},
      {"XDG_RUNTIME_DIR", home + "/runtime"},
      {"KIV_ALLOW_ROOT", "true"},
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"LANG", "C.UTF-8"},
  };
  for (const char* dir : {"tmp", "data", "config", "cache", "state", "runtime"}) {
    // create_directories also makes home itself when it is missing, and it throws on failure.
    std::filesystem::create_directories(home + "/" + dir);
  }
  return env;
}

RunOptions kiv_run_options(const std::string& home, const std::vector<std::string>& args) {
  RunOptions options;
  // The executable's own path is argv[0], followed by args.
  options.argv = {kiv_binary()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = kiv_env(home);
  options.cwd = home;
  options.timeout = std::chrono::seconds(20);
  return options;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& content) {
  // trunc replaces any earlier contents; failures are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

}  // namespace kiv::testing
