// Both ways of reaching the editor, and what the request carries.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>

#include "e2e_support.hpp"

namespace kiv::e2e {
namespace {

namespace fs = std::filesystem;
using testing::run_process;

// Fixture for the launch tests; it adds only lay_out_tree, which must run before kFullArgs is
// passed, because the diff pairs and positions are resolved against files that exist in work().
class LaunchE2e : public E2eTest {
 protected:
  // Files and directories the arguments name, in work().
  void lay_out_tree() {
    testing::write_file(work() + "/a.rs", "fn main() {}\n");
    testing::write_file(work() + "/old.txt", "old\n");
    testing::write_file(work() + "/new.txt", "new\n");
    fs::create_directories(work() + "/dir");
    // left and right share both.txt, while only_old.txt exists only under left/sub and
    // only_new.txt only under right, giving the two one-sided pairs that expect_full_request
    // checks.
    fs::create_directories(work() + "/left/sub");
    fs::create_directories(work() + "/right/sub");
    testing::write_file(work() + "/left/both.txt", "l");
    testing::write_file(work() + "/right/both.txt", "r");
    testing::write_file(work() + "/left/sub/only_old.txt", "l");
    testing::write_file(work() + "/right/only_new.txt", "r");
  }
};

// Every position form, a directory, a file that does not exist yet, the five
// URL schemes, a pair of files and a pair of directories.
const std::vector<std::string> kFullArgs = {
    "--wait",      "--diff",      "old.txt",     "new.txt",          "--diff",           "left",
    "right",       "a.rs:10:5",   "a.rs:10",     "a.rs(10,5)",       "a.rs(10:5)",       "a.rs(10)",
    "a.rs:(10,5)", "a.rs:(10:5)", "a.rs:(10)",   "dir",              "not/yet.txt:7",    "https://example.com/a?b=c#d",
    "kiv://settings", "file:///etc/hosts", "ssh://host/~/src", "http://x"};

// Checks the Open request that kFullArgs produces, so the detached launch and the hand-over to a
// running editor are held to the same content; work is kiv's working directory and tmpdir the
// TMPDIR under which placeholders must appear.
void expect_full_request(const json& request, const std::string& work, const std::string& tmpdir) {
  const std::string a = work + "/a.rs";
  EXPECT_EQ(request["kind"], "Open");
  // The position forms are rewritten to path:line or path:line:col: a.rs(10,5), a.rs(10:5),
  // a.rs:(10,5) and a.rs:(10:5) all become a.rs:10:5, and the three without a column become
  // a.rs:10; the file that does not exist yet keeps its :7 and is still made absolute.
  EXPECT_EQ(request["paths"], json({a + ":10:5", a + ":10", a + ":10:5", a + ":10:5", a + ":10", a + ":10:5",
                                    a + ":10:5", a + ":10", work + "/dir", work + "/not/yet.txt:7"}));
  EXPECT_EQ(request["urls"],
            json({"https://example.com/a?b=c#d", "kiv://settings", "file:///etc/hosts", "ssh://host/~/src", "http://x"}));
  const json& diffs = request["diff_paths"];
  // Four pairs: the file diff first, then one pair per file found on either side of left and
  // right, here in the order both.txt, only_new.txt, sub/only_old.txt; only one side of diffs[2]
  // and diffs[3] is a real file.
  ASSERT_EQ(diffs.size(), 4u) << diffs.dump();
  EXPECT_EQ(diffs[0], json({work + "/old.txt", work + "/new.txt"}));
  EXPECT_EQ(diffs[1], json({work + "/left/both.txt", work + "/right/both.txt"}));
  // One-sided files are paired with empty placeholders in one kept
  // temporary directory, on the side where the file is missing.
  const std::string only_new = diffs[2][0], only_old = diffs[3][1];
  EXPECT_EQ(diffs[2][1], work + "/right/only_new.txt");
  EXPECT_EQ(diffs[3][0], work + "/left/sub/only_old.txt");
  // Every regex metacharacter in tmpdir is prefixed with a backslash ($& is the matched
  // character), so a TMPDIR containing dots matches literally; a placeholder is tmpdir/.tmp plus
  // six characters, then the file's path relative to its diffed directory.
  const std::regex placeholder(std::regex_replace(tmpdir, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                               R"(/\.tmp[A-Za-z0-9]{6}/(only_new\.txt|sub/only_old\.txt))");
  EXPECT_TRUE(std::regex_match(only_new, placeholder)) << only_new;
  EXPECT_TRUE(std::regex_match(only_old, placeholder)) << only_old;
  // only_new lies directly in the temporary directory and only_old one level deeper under sub, so
  // equal parents here prove that both placeholders share one directory.
  EXPECT_EQ(fs::path(only_new).parent_path(), fs::path(only_old).parent_path().parent_path());
  EXPECT_TRUE(fs::is_regular_file(only_new) && fs::file_size(only_new) == 0);
  EXPECT_TRUE(fs::is_regular_file(only_old) && fs::file_size(only_old) == 0);
  // Set because one of the two --diff options named directories.
  EXPECT_EQ(request["diff_has_directory"], true);
  EXPECT_EQ(request["reserved_text"], nullptr);
  EXPECT_EQ(request["wait"], true);
  // 0 is the code sent when no open-behaviour flag is given, as in the first case of
  // EachOpenBehaviourFlagSendsItsCode.
  EXPECT_EQ(request["open_behavior"], 0);
  EXPECT_EQ(request["env"], nullptr);  // standard output is a pipe
  EXPECT_EQ(request["user_data_dir"], nullptr);
  EXPECT_EQ(request["dev_container"], false);
  EXPECT_EQ(request["cwd"], work);
}

TEST_F(LaunchE2e, NoEditorRunningStartsADetachedOneThatGetsTheWholeRequest) {
  lay_out_tree();
  script("receive\nstdout opened\nexit 0\n");
  auto result = run_process(kiv(kFullArgs));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "opened\n");
  EXPECT_EQ(result.err, "");

  auto starts = record_events(record(), "start");
  ASSERT_EQ(starts.size(), 1u);
  const json& start = starts[0];
  ASSERT_EQ(start["argv"].size(), 2u) << start.dump();
  EXPECT_EQ(start["argv"][0], testing::stand_in_editor_binary());
  EXPECT_TRUE(start["argv"][1].get<std::string>().starts_with("kiv-cli://" + env_["TMPDIR"] + "/.tmp"));
  EXPECT_EQ(start["force_cli_mode"], "");  // present and empty
  // All three standard streams closed and a session of its own: the detached editor keeps none of
  // kiv's terminal or pipes.
  EXPECT_EQ(start["stdio_open"], json({false, false, false}));
  EXPECT_EQ(start["session_leader"], true);
  EXPECT_EQ(start["sigpipe_ignored"], false);  // kiv's own SIGPIPE setting stays kiv's
  auto sessions = record_events(record(), "session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["via"], "argv");
  expect_full_request(only_open_request(), work(), env_["TMPDIR"]);
}

TEST_F(LaunchE2e, RunningEditorGetsTheUrlAsOneDatagramAndTheSameRequest) {
  lay_out_tree();
  script("receive\nstdout opened\nexit 0\n");
  ServingEditor editor(env_, record());
  ASSERT_TRUE(editor.ready());
  EXPECT_EQ(editor.socket(), env_["XDG_DATA_HOME"] + "/kiv/kiv-stable.sock");

  auto result = run_process(kiv(kFullArgs));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "opened\n");
  EXPECT_EQ(record_events(record(), "start").size(), 1u) << "kiv started an editor of its own";
  auto sessions = record_events(record(), "session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["via"], "datagram");
  EXPECT_TRUE(sessions[0]["url"].get<std::string>().starts_with("kiv-cli://" + env_["TMPDIR"] + "/.tmp"));
  expect_full_request(only_open_request(), work(), env_["TMPDIR"]);
}

// A file that became a directory (x) and a directory that became a file (p):
// the placeholders that collide go into a second kept directory.
TEST_F(LaunchE2e, DirectoryDiffWhereFilesAndDirectoriesSwappedPlaces) {
  // old/x is a file while new/x/y lies under a directory x; old/p/q lies under a directory p while
  // new/p is a file; same is a file on both sides. Each file holds its own relative name.
  for (const char* f : {"old/x", "old/p/q", "old/same", "new/x/y", "new/p", "new/same"}) {
    fs::create_directories(fs::path(work() + "/" + f).parent_path());
    testing::write_file(work() + "/" + f, f);
  }
  script("receive\nexit 0\n");
  auto result = run_process(kiv({"--diff", "old", "new"}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const json diffs = only_open_request()["diff_paths"];
  ASSERT_EQ(diffs.size(), 5u) << diffs.dump();
  // first is the directory of the left placeholder for p, and second is reached from the right
  // placeholder p/q, two levels up.
  const std::string first = fs::path(diffs[0][0].get<std::string>()).parent_path();
  const std::string second = fs::path(diffs[1][1].get<std::string>()).parent_path().parent_path();
  const std::string old_dir = work() + "/old", new_dir = work() + "/new";
  // first/p and first/x are placeholder files, so the placeholders p/q and x/y, which need
  // directories named p and x, cannot go into first as well; that is why a second directory
  // exists.
  EXPECT_EQ(diffs, json::array({json({first + "/p", new_dir + "/p"}),
                                json({old_dir + "/p/q", second + "/p/q"}),
                                json({old_dir + "/same", new_dir + "/same"}),
                                json({old_dir + "/x", first + "/x"}),
                                json({second + "/x/y", new_dir + "/x/y"})}));
  EXPECT_NE(first, second);
  for (const std::string& dir : {first, second}) {
    EXPECT_EQ(fs::path(dir).parent_path(), env_["TMPDIR"]);
    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0) << dir;
    // Each kept directory must have mode exactly 0700, and lstat checks the directory entry itself
    // rather than the target of a link.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  // symlink_status makes sure each placeholder is itself a regular file and not a link; each must
  // also be empty.
  for (const std::string& placeholder : {first + "/p", first + "/x", second + "/p/q", second + "/x/y"})
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(placeholder)) && fs::file_size(placeholder) == 0) << placeholder;
}

TEST_F(LaunchE2e, EachOpenBehaviourFlagSendsItsCode) {
  script("receive\nexit 0\n");
  ServingEditor editor(env_, record());
  ASSERT_TRUE(editor.ready());
  // Pairs of flags and the open_behavior code expected for them; in both two-flag cases the code
  // of the later flag is sent, so --new --add gives 3 and --reuse --existing gives 4.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 0},          {{"--new"}, 1},     {{"-n"}, 1},     {{"--add"}, 3},         {{"-a"}, 3},
      {{"--existing"}, 4}, {{"-e"}, 4},     {{"--classic"}, 5}, {{"--reuse"}, 6}, {{"--new", "--add"}, 3},
      {{"--reuse", "--existing"}, 4}};
  for (const auto& [flags, code] : cases) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    // Requests accumulate in one record across the loop, so each run is checked to add exactly
    // one.
    size_t before = requests().size();
    auto args = flags;
    args.push_back("file.txt");
    auto result = run_process(kiv(args));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    auto all = requests();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back()["open_behavior"], code);
  }
}

TEST_F(LaunchE2e, UserDataDirGoesAsTypedBothWays) {
  script("receive\nexit 0\n");
  // Detached: on the editor's command line and in the request, unresolved.
  auto detached = run_process(kiv({"--user-data-dir", "rel/dir", "x.txt"}));
  EXPECT_EQ(detached.exit_code, 0) << detached.err;
  auto starts = record_events(record(), "start");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]["argv"].size(), 4u);
  EXPECT_EQ(starts[0]["argv"][2], "--user-data-dir");
  EXPECT_EQ(starts[0]["argv"][3], "rel/dir");
  EXPECT_EQ(only_open_request()["user_data_dir"], "rel/dir");

  // Hand-over: the socket is looked for in rel/dir, relative to the working
  // directory, not in the data directory.
  ServingEditor editor(env_, home_.sub("serve.jsonl"), "rel/dir", work());
  ASSERT_TRUE(editor.ready());
  EXPECT_EQ(editor.socket(), "rel/dir/kiv-stable.sock");
  auto options = kiv({"--user-data-dir", "rel/dir", "x.txt"});
  // The kiv run uses the same record file as this serving editor, so the session and request read
  // from serve.jsonl belong to this hand-over.
  options.env["KIV_STAND_IN_RECORD"] = home_.sub("serve.jsonl");
  auto handed = run_process(options);
  EXPECT_EQ(handed.exit_code, 0) << handed.err;
  auto sessions = record_events(home_.sub("serve.jsonl"), "session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0]["via"], "datagram");
  auto served = record_events(home_.sub("serve.jsonl"), "request");
  ASSERT_EQ(served.size(), 1u);
  EXPECT_EQ(served[0]["request"]["user_data_dir"], "rel/dir");
  EXPECT_EQ(served[0]["request"]["paths"], json({work() + "/x.txt"}));
  // Stops the editor recorded in serve.jsonl, given its pid.
  kill_recorded_editors(home_.sub("serve.jsonl"), editor.pid());
}

// The same kiv run is made twice against one serving editor, first on a pseudo-terminal and then
// with piped output; only the first request may carry env.
TEST_F(LaunchE2e, EnvironmentTravelsOnlyWhenStandardOutputIsATerminal) {
  script("receive\nexit 0\n");
  ServingEditor editor(env_, record());
  ASSERT_TRUE(editor.ready());
  auto options = kiv({"x.txt"});
  options.env["KIV_E2E_MARKER"] = "value with = and blanks";
  auto on_terminal = run_in_pty(options);
  EXPECT_EQ(on_terminal.exit_code, 0) << on_terminal.out;
  auto piped = run_process(options);
  EXPECT_EQ(piped.exit_code, 0) << piped.err;

  auto all = requests();
  ASSERT_EQ(all.size(), 2u);
  ASSERT_TRUE(all[0]["env"].is_array()) << all[0].dump();
  std::map<std::string, std::string> sent;
  // env arrives as [name, value] pairs, so a value containing '=' and blanks comes through intact.
  for (const auto& entry : all[0]["env"]) sent[entry[0]] = entry[1];
  EXPECT_EQ(sent["KIV_E2E_MARKER"], "value with = and blanks");
  EXPECT_EQ(sent["HOME"], env_["HOME"]);
  EXPECT_EQ(all[1]["env"], nullptr);
}

// A datagram socket bound at `path`, to see whether anything was sent there.
struct DatagramTrap {
  // The address is zeroed first and path must stay below the 108-byte sun_path, so a terminating
  // NUL remains; the test passes at most 107 bytes. bound records whether bind succeeded instead
  // of aborting.
  explicit DatagramTrap(const std::string& path) : fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~DatagramTrap() { ::close(fd); }
  bool received_nothing() const {
    char byte;
    // A non-blocking one-byte read: only EAGAIN, an empty queue, counts as nothing received; a
    // waiting datagram or any other error gives false.
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  int fd;
  bool bound = false;
};

// Socket paths of 107, 108 and 200 bytes: 107 fits sun_path with its NUL and is used for a
// hand-over, while the longer two do not fit, so kiv must start a detached editor rather than send
// to a truncated address.
TEST_F(LaunchE2e, SocketPathOf108BytesIsNeverTriedAndADetachedEditorStarts) {
  script("receive\nexit 0\n");
  const std::string name = "/kiv-stable.sock";
  for (size_t length : {107u, 108u, 200u}) {
    SCOPED_TRACE(length);
    // Pads dir with 'd's so that work()/ddd…/kiv-stable.sock is exactly length bytes; the -1
    // accounts for the slash after work().
    const std::string dir = work() + "/" + std::string(length - work().size() - name.size() - 1, 'd');
    fs::create_directories(dir);
    const std::string socket_path = dir + name;
    ASSERT_EQ(socket_path.size(), length);
    const std::string serve_record = home_.sub("serve" + std::to_string(length) + ".jsonl");
    std::optional<ServingEditor> editor;
    std::optional<DatagramTrap> trap;
    if (length == 107) {
      editor.emplace(env_, serve_record, dir);
      ASSERT_TRUE(editor->ready());
    } else {
      // An address cut to its first 107 bytes would reach this socket.
      trap.emplace(socket_path.substr(0, 107));
      ASSERT_TRUE(trap->bound) << std::strerror(errno);
    }
    // Starts from earlier iterations stay in the shared record, so only the difference counts.
    size_t starts_before = record_events(record(), "start").size();
    auto options = kiv({"--user-data-dir", dir, "x.txt"});
    auto result = run_process(options);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    size_t started = record_events(record(), "start").size() - starts_before;
    if (length == 107) {
      EXPECT_EQ(started, 0u);
      auto sessions = record_events(serve_record, "session");
      ASSERT_EQ(sessions.size(), 1u);
      EXPECT_EQ(sessions[0]["via"], "datagram");
    } else {
      EXPECT_EQ(started, 1u);
      EXPECT_TRUE(trap->received_nothing());
    }
    fs::remove_all(dir);
  }
}

// A file that begins with the ELF magic but is otherwise unusable makes exec fail with ENOEXEC;
// the ten-second timeout bounds the run, and timed_out must stay false.
TEST_F(LaunchE2e, DetachedEditorThatCannotBeExecutedEndsKivWithTheExecFailure) {
  // Before, kiv waited for ever for a connection from an editor that never
  // ran; now the failed exec is its error.
  const std::string editor = home_.sub("foreign");
  testing::write_file(editor, "\x7F" "ELF, but not for this machine");
  ::chmod(editor.c_str(), 0755);
  auto options = kiv({"--kiv", editor, "x.txt"});
  options.timeout = std::chrono::seconds(10);
  auto result = run_process(options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: failed to exec \"" + editor + "\": couldn't exec process: Exec format error\n");
  EXPECT_EQ(result.out, "");
  // Nothing will connect, and the rendezvous is not left behind.
  EXPECT_TRUE(fs::is_empty(env_["TMPDIR"]));
}

// Fixture for --foreground runs, where the editor is kiv's own child and kiv relays what the
// editor sends.
class ForegroundE2e : public E2eTest {};

TEST_F(ForegroundE2e, EditorEndingWithOneWithoutAnExitGivesZero) {
  // The editor takes the request, reports nothing and ends with status 1.
  script("receive\n");
  const std::string editor = home_.sub("editor.sh");
  testing::write_file(editor, "#!/bin/sh\n\"" + testing::stand_in_editor_binary() + "\" \"$@\"\nexit 1\n");
  ::chmod(editor.c_str(), 0755);
  auto result = run_process(kiv({"--foreground", "--kiv", editor, "x.txt"}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.err, "");
  auto starts = record_events(record(), "start");
  ASSERT_EQ(starts.size(), 1u);
  // A child of kiv with kiv's streams and environment: no KIV_FORCE_CLI_MODE.
  EXPECT_EQ(starts[0]["force_cli_mode"], nullptr);
  EXPECT_EQ(starts[0]["session_leader"], false);
  EXPECT_EQ(starts[0]["stdio_open"], json({true, true, true}));
  EXPECT_EQ(only_open_request()["paths"], json({work() + "/x.txt"}));
}

TEST_F(ForegroundE2e, EverythingAConnectedEditorSentIsRelayedBeforeKivEnds) {
  // The editor's last messages are still on their way, or still being
  // written out by kiv, when the editor process ends: kiv ends only after
  // them, with the status reported. cmp compares kiv's output byte for byte;
  // kiv's status and cmp's come on standard output. Four runs at a time;
  // under a sanitizer, where relaying 64 MiB takes kiv seconds, one round.
  constexpr std::size_t TEXT = std::size_t{64} << 20;
  // A sanitized build does one batch of four; otherwise five batches of four are run.
  constexpr int AT_A_TIME = 4, RUNS = testing::SANITIZED ? AT_A_TIME : 20;
  const std::string expected = home_.sub("expected");
  testing::write_file(expected, testing::stand_in_bulk_text(TEXT) + "\n");
  script("receive\nstdout-bulk " + std::to_string(TEXT) + "\nexit 7\n");
  auto options = kiv({});
  // bash pipes kiv into cmp against the expected text, sends cmp's complaints to standard error
  // and prints both PIPESTATUS codes, so "7 0" means kiv ended with the editor's status 7 and
  // every byte matched.
  options.argv = {"/bin/bash", "-c", R"(e=$1; shift; "$@" | cmp - "$e" >&2; s=("${PIPESTATUS[@]}"); echo "${s[*]}")",
                  "bash", expected, testing::kiv_binary(), "--foreground", "x.txt"};
  options.timeout = std::chrono::seconds(60);
  // No further batches are started once any expectation has failed.
  for (int first = 0; first < RUNS && !HasFailure(); first += AT_A_TIME) {
    std::vector<std::unique_ptr<Spawned>> runs;
    // All four Spawned runs start before any is finished, so they overlap.
    for (int run = first; run < first + AT_A_TIME; ++run) runs.push_back(std::make_unique<Spawned>(options));
    for (int run = first; run < first + AT_A_TIME; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      auto result = runs[static_cast<std::size_t>(run - first)]->finish();
      EXPECT_FALSE(result.timed_out);
      EXPECT_EQ(result.out, "7 0\n");
      EXPECT_EQ(result.err, "");
    }
  }
  // No rendezvous under TMPDIR is left by any of the runs.
  EXPECT_TRUE(fs::is_empty(env_["TMPDIR"]));
}

TEST_F(ForegroundE2e, EditorThatNeverConnectsOrFailsTheHandshakeEndsKivQuietlyWithZero) {
  // Never connecting: nothing is waited for once the editor has ended. A
  // failed handshake is no error of kiv's with --foreground.
  for (const char* handshake : {"never", "short", "silent"}) {
    SCOPED_TRACE(handshake);
    script(std::string("handshake ") + handshake + "\n");
    auto result = run_process(kiv({"--foreground", "x.txt"}));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(fs::is_empty(env_["TMPDIR"]));
  }
  // One editor was started for each of the three handshake cases.
  EXPECT_EQ(record_events(record(), "start").size(), 3u);
}

// A script without execute permission fails when it is started with EACCES, reported as the bare
// OS error with status 1, unlike the exec message of the detached path.
TEST_F(ForegroundE2e, EditorThatCannotBeExecutedIsTheOsError) {
  const std::string editor = home_.sub("not-executable");
  testing::write_file(editor, "#!/bin/sh\nexit 0\n");
  ::chmod(editor.c_str(), 0644);
  auto result = run_process(kiv({"--foreground", "--kiv", editor, "x.txt"}));
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "error: Permission denied (os error 13)\n");
  EXPECT_EQ(result.out, "");
  EXPECT_TRUE(fs::is_empty(env_["TMPDIR"]));
}

}  // namespace
}  // namespace kiv::e2e
