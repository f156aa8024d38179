#include "e2e_support.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace kiv::e2e {

std::vector<json> read_record(const std::string& path) {
  std::vector<json> lines;
  const std::string text = testing::read_file(path);
  size_t start = 0;
  // Only text ending in '\n' is parsed, so "a\nb" yields just the object on "a" while "b" is still
  // being written.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(json::parse(text.substr(start, nl - start)));
  }
  return lines;
}

std::vector<json> record_events(const std::string& path, const std::string& event) {
  std::vector<json> found;
  for (auto& line : read_record(path))
    if (line.value("event", "") == event) found.push_back(std::move(line));
  return found;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // The deadline is checked only after done() fails, so done runs at least once even with a zero
    // limit.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

namespace {

testing::RunOptions serving_options(std::map<std::string, std::string> env, const std::string& record,
                                    const std::optional<std::string>& user_data_dir, const std::string& cwd) {
  // The idle limit is a safety net only: the destructor stops it.
  env["KIV_STAND_IN_SERVE"] = "120000";
  env["KIV_STAND_IN_RECORD"] = record;
  testing::RunOptions options;
  options.argv = {testing::stand_in_editor_binary()};
  if (user_data_dir) options.argv.insert(options.argv.end(), {"--user-data-dir", *user_data_dir});
  options.env = std::move(env);
  options.cwd = cwd;
  options.stdout_mode = options.stderr_mode = testing::Stdio::Inherit;
  options.timeout = std::chrono::seconds(5);  // for the end, after SIGTERM
  return options;
}

}  // namespace

ServingEditor::ServingEditor(std::map<std::string, std::string> env, const std::string& record,
                             std::optional<std::string> user_data_dir, const std::string& cwd)
    : process_(serving_options(std::move(env), record, user_data_dir, cwd)) {
  // Stays false when no "listening" event arrives within the default 20 s, and socket_ is then
  // left empty.
  ready_ = wait_until([&] {
    auto listening = record_events(record, "listening");
    if (listening.empty()) return false;
    socket_ = listening.front()["socket"].get<std::string>();
    return true;
  });
}

ServingEditor::~ServingEditor() {
  ::kill(process_.pid(), SIGTERM);
  process_.wait();
}

testing::RunResult run_in_pty(testing::RunOptions options) {
  options.terminal = true;
  return testing::run_process(options);
}

void kill_recorded_editors(const std::string& record, pid_t spare) {
  for (const auto& start : record_events(record, "start")) {
    pid_t pid = start["pid"].get<pid_t>();
    if (pid == spare) continue;
    // The cmdline check keeps a recorded pid that was reused by an unrelated process from being
    // killed.
    const std::string text = testing::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (text.find("kiv-editor") != std::string::npos) ::kill(pid, SIGKILL);
  }
}

std::optional<std::uint64_t> blocked_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    // substr(7) drops "SigBlk:" and stoull skips the tab; e.g. "SigBlk:\t0000000000004002" gives
    // 0x4002, signal n being bit n-1 (SIGINT 2 and SIGTERM 15).
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return std::nullopt;
}

E2eTest::E2eTest() : env_(testing::kiv_env(home_.path())), record_(home_.sub("record.jsonl")) {
  env_["KIV_STAND_IN_RECORD"] = record_;
  ::mkdir(home_.sub("work").c_str(), 0755);
  char resolved[PATH_MAX];
  // The resolved path when realpath succeeds, otherwise the unresolved one.
  work_ = ::realpath(home_.sub("work").c_str(), resolved) ? resolved : home_.sub("work");
}

E2eTest::~E2eTest() { kill_recorded_editors(record_); }

testing::RunOptions E2eTest::kiv(std::vector<std::string> args) const {
  testing::RunOptions options;
  options.argv = {testing::kiv_binary()};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env = env_;
  options.cwd = work_;
  options.timeout = std::chrono::seconds(30);
  return options;
}

void E2eTest::script(const std::string& text) {
  testing::write_file(home_.sub("script"), text);
  // Set after the file is written, so later runs always find a script at that path.
  env_["KIV_STAND_IN_SCRIPT"] = home_.sub("script");
}

std::vector<json> E2eTest::requests() const {
  std::vector<json> found;
  for (auto& line : record_events(record_, "request")) found.push_back(line["request"]);
  return found;
}

json E2eTest::only_open_request() const {
  auto all = requests();
  std::vector<json> open;
  for (auto& r : all)
    if (r["kind"] == "Open") open.push_back(r);
  // On failure the message dumps every request; returning an empty object lets callers keep
  // indexing it.
  EXPECT_EQ(open.size(), 1u) << json(all).dump();
  return open.empty() ? json::object() : open.front();
}

}  // namespace kiv::e2e
