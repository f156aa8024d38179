#include "tempfs/temp.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <vector>

#include "test_support.hpp"

namespace kiv {
namespace {

using testing::ScopedTempDir;

class TempTest : public ::testing::Test {
 protected:
  ScopedTempDir dir_;
  testing::ScopedEnv tmpdir_{"TMPDIR", dir_.path()};
};

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST_F(TempTest, FileIsExclusive0600AndRemovedUnlessKept) {
  std::string path;
  {
    auto file = TempFile::create();
    ASSERT_TRUE(file) << file.error().display();
    path = file->path();
    EXPECT_TRUE(std::regex_match(path, std::regex(dir_.path() + "/\\.tmp[A-Za-z0-9]{6}")));
    struct stat st;
    ASSERT_EQ(::fstat(file->fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(::write(file->fd(), "x", 1), 1);
  }
  EXPECT_FALSE(exists(path));

  auto kept = TempFile::create();
  ASSERT_TRUE(kept);
  path = kept->path();
  UniqueFd fd = kept->keep();
  EXPECT_TRUE(fd);
  kept = TempFile::create();  // the kept one is not removed by reassignment
  EXPECT_TRUE(exists(path));
}

TEST_F(TempTest, DirectoryIsRemovedWithContentsUnlessKept) {
  std::string path;
  {
    auto dir = TempDir::create();
    ASSERT_TRUE(dir);
    path = dir->path();
    testing::write_file(path + "/inner", "data");
    EXPECT_TRUE(exists(path + "/inner"));
  }
  EXPECT_FALSE(exists(path));

  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  EXPECT_EQ(dir->keep(), dir->path());
  path = dir->path();
  { TempDir moved = std::move(*dir); }
  EXPECT_TRUE(exists(path));
}

TEST_F(TempTest, DirectoryModeFollowsTheUmaskUnlessOwnerOnly) {
  struct Case {
    mode_t umask;
    mode_t umask_mode;  // DirAccess::Umask
  };
  // OwnerOnly is 0700 whatever the umask, even one that takes the owner's bits.
  for (const Case c : {Case{0, 0777}, Case{022, 0755}, Case{077, 0700}, Case{0700, 0077}}) {
    SCOPED_TRACE(c.umask);
    const mode_t saved = ::umask(c.umask);
    auto plain = TempDir::create(DirAccess::Umask);
    auto private_dir = TempDir::create(DirAccess::OwnerOnly);
    ::umask(saved);
    ASSERT_TRUE(plain && private_dir);
    struct stat st;
    ASSERT_EQ(::stat(plain->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.umask_mode);
    ASSERT_EQ(::stat(private_dir->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  }
}

TEST_F(TempTest, RelativeAndEmptyTmpdirAreTakenFromTheWorkingDirectory) {
  char* cwd = ::getcwd(nullptr, 0);
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  ::mkdir("rel", 0755);
  tmpdir_.set("rel");
  EXPECT_EQ(temp_base_dir().value(), dir_.path() + "/rel");
  tmpdir_.set("");
  EXPECT_EQ(temp_base_dir().value(), dir_.path());
  tmpdir_.set(std::nullopt);
  EXPECT_EQ(temp_base_dir().value(), "/tmp");
  ASSERT_EQ(::chdir(cwd), 0);
  std::free(cwd);
}

TEST_F(TempTest, MissingBaseReportsThePathTried) {
  tmpdir_.set(dir_.path() + "/missing");
  auto file = TempFile::create();
  ASSERT_FALSE(file);
  EXPECT_TRUE(std::regex_match(file.error().display(),
                               std::regex("No such file or directory \\(os error 2\\) at path \"" + dir_.path() +
                                          "/missing/\\.tmp[A-Za-z0-9]{6}\"")))
      << file.error().display();
  auto dir = TempDir::create();
  ASSERT_FALSE(dir);
  EXPECT_NE(dir.error().display().find(" at path \""), std::string::npos);
}

// The file named in a private directory, as its owners make it.
void make_file(const PrivateFileDir& dir) { ::close(::open(dir.file().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }

TEST_F(TempTest, PrivateFileDirIsTheOwnersAloneAndGoesWithItsHandle) {
  const mode_t saved = ::umask(0);
  auto made = PrivateFileDir::create("socket", OnSignals::Leave);
  ::umask(saved);
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(std::regex_match(made->file(), std::regex(dir_.path() + "/\\.tmp[A-Za-z0-9]{6}/socket")));
  std::string dir = made->file().substr(0, made->file().rfind('/'));
  struct stat st;
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_FALSE(exists(made->file())) << "the file is its owner's to make";

  // Moved: the new handle owns it, the old one removes nothing.
  make_file(*made);
  { PrivateFileDir moved = std::move(*made); }
  EXPECT_FALSE(exists(dir));
  made = PrivateFileDir::create("socket", OnSignals::Leave);
  ASSERT_TRUE(made);
  make_file(*made);
  PrivateFileDir moved = std::move(*made);
  made = PrivateFileDir::create("other", OnSignals::Leave);  // the moved-from handle goes
  EXPECT_TRUE(exists(moved.file()));
  // Removed now, and once only; anything else found in it goes too.
  const std::string file = moved.file();
  dir = file.substr(0, file.rfind('/'));
  testing::write_file(dir + "/stray", "x");
  moved.remove_now();
  EXPECT_TRUE(moved.file().empty());
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(dir));
  moved.remove_now();

  // Assigning over a handle removes what it held.
  auto first = PrivateFileDir::create("a", OnSignals::Leave);
  auto second = PrivateFileDir::create("b", OnSignals::Leave);
  ASSERT_TRUE(first && second);
  const std::string first_file = first->file();
  make_file(*first);
  *first = std::move(*second);
  EXPECT_FALSE(exists(first_file));
  EXPECT_TRUE(std::filesystem::path(first->file()).filename() == "b");
}

// Private directories made with OnSignals::Remove in a child, some of them
// dropped, then the child ended by a signal: nothing of any is left.
TEST_F(TempTest, SignalsRemoveEveryPrivateDirectoryArmedAtTheTime) {
  struct Case {
    const char* name;
    std::size_t made;
    std::vector<std::size_t> dropped;
    int signal_number;
  };
  const Case cases[] = {
      {"one", 1, {}, SIGTERM},
      {"two", 2, {}, SIGINT},
      {"two, the first dropped", 2, {0}, SIGTERM},
      {"two, the second dropped", 2, {1}, SIGHUP},
      {"as many as can be armed, some dropped", TerminationCleanup::MAX_ARMED, {0, 5}, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          std::vector<std::optional<PrivateFileDir>> dirs;
          for (std::size_t i = 0; i < c.made; ++i) {
            auto made = PrivateFileDir::create("file", OnSignals::Remove);
            if (!made) _exit(3);
            make_file(*made);
            dirs.emplace_back(std::move(*made));
          }
          for (std::size_t i : c.dropped) dirs[i].reset();
          ::raise(c.signal_number);
          _exit(0);
        },
        ::testing::KilledBySignal(c.signal_number), "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  }

  // Without OnSignals::Remove the signal leaves the directory.
  EXPECT_EXIT(
      {
        auto made = PrivateFileDir::create("file", OnSignals::Leave);
        if (!made) _exit(3);
        ::raise(SIGTERM);
        _exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(TempTest, ArmedDirectoriesAreBoundedAndTheActionsComeBackWithTheLast) {
  auto action_of_sigterm = [] {
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    return current.sa_handler;
  };
  ASSERT_EQ(action_of_sigterm(), SIG_DFL);
  std::vector<PrivateFileDir> dirs;
  for (std::size_t i = 0; i < TerminationCleanup::MAX_ARMED; ++i) {
    auto made = PrivateFileDir::create("file", OnSignals::Remove);
    ASSERT_TRUE(made) << made.error().display();
    dirs.push_back(std::move(*made));
  }
  auto one_too_many = PrivateFileDir::create("file", OnSignals::Remove);
  ASSERT_FALSE(one_too_many);
  EXPECT_EQ(one_too_many.error().display(), "too many paths to remove on a signal at once");
  // The failure took its own directory with it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}),
            static_cast<std::ptrdiff_t>(TerminationCleanup::MAX_ARMED));

  dirs.erase(dirs.begin());
  EXPECT_TRUE(PrivateFileDir::create("file", OnSignals::Remove));
  EXPECT_NE(action_of_sigterm(), SIG_DFL);
  dirs.clear();
  EXPECT_EQ(action_of_sigterm(), SIG_DFL);
}

// A signal that comes while the owner removes the directory waits until it
// is gone and no longer armed, so the handler never touches the names again
// once they were given up (another user could have taken them by then).
// strace delivers the signal as the owner's rmdir returns.
TEST_F(TempTest, ASignalDuringTheRemovalTouchesNothingAfterIt) {
  ASSERT_EQ(::access("/usr/bin/strace", X_OK), 0) << "strace is needed (scripts/setup installs it)";
  ScopedTempDir logs;  // outside TMPDIR, which must end empty
  const std::string log = logs.sub("strace.log");
  testing::RunOptions options;
  options.argv = {"/usr/bin/strace", "-qq", "-o", log, "-e", "trace=unlink,rmdir", "-e",
                  "inject=rmdir:signal=SIGTERM:when=1", KIV_PRIVATE_DIR_PROBE};
  options.env = {{"TMPDIR", dir_.path()}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  options.timeout = std::chrono::seconds(20);
  auto result = testing::run_process(options);
  EXPECT_EQ(result.term_signal, SIGTERM) << result.err;
  const std::string calls = testing::read_file(log);
  // Calls on the probe's own paths (a sanitizer runtime may unlink files of
  // its own in TMPDIR).
  auto count = [&](const std::string& name) {
    const std::string call = name + "(\"" + dir_.path() + "/.tmp";
    std::size_t n = 0;
    for (std::size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("unlink"), 1u) << calls;
  EXPECT_EQ(count("rmdir"), 1u) << calls;
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace kiv
