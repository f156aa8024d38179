/*
 * Exercises the expansion of diff pairs. A pair of two directories is replaced, in place, by pairs
 * of the regular files found under either side, in path order. A file present on one side only is
 * paired with an empty placeholder in a private temporary directory. The fixture points TMPDIR at
 * its own tmp subdirectory, so temp_dirs_left can count the placeholder directories still on disk
 * after each call. Other tests check the component-wise path order, skipped links and non-regular
 * files, placeholders that follow no link and stay private under umask 0, and an unreadable
 * subdirectory failing the whole call.
 */
#include "cli/dir_diff.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "test_support.hpp"

namespace kiv {
namespace {

namespace fs = std::filesystem;

class DirDiffTest : public ::testing::Test {
 protected:
  // TempDir makes its directory with a single mkdir, so the TMPDIR directory itself must already
  // exist when a test starts.
  void SetUp() override { fs::create_directories(tmp()); }

  std::string tmp() const { return dir_.sub("tmp"); }
  std::string at(const std::string& relative) const { return dir_.sub(relative); }
  void file(const std::string& relative, const std::string& content = "x") {
    fs::create_directories(fs::path(at(relative)).parent_path());
    testing::write_file(at(relative), content);
  }
  // Counts only the top-level entries of tmp(), that is, the placeholder directories still on
  // disk. A count of 0 means every directory the call made has been removed, or none was made.
  size_t temp_dirs_left() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(tmp()), fs::directory_iterator()));
  }
  // On an error this fails the test but still returns an empty result, so the caller can go on
  // comparing without dereferencing a failed Result.
  ExpandedDiffs expand(std::vector<DiffPair> pairs) {
    auto result = expand_dir_diffs(std::move(pairs));
    EXPECT_TRUE(result) << result.error().display();
    return result ? std::move(*result) : ExpandedDiffs{};
  }

  testing::ScopedTempDir dir_;
  // Declared after dir_ because members are built in declaration order, and this initializer calls
  // tmp(), which reads dir_.
  testing::ScopedEnv tmpdir_{"TMPDIR", tmp()};
};

// Names are compared component by component, so 'a' and everything under 'a/' come before
// 'a-b.txt', even though '-' is a smaller byte than '/'. Bytes compare unsigned, so 0xFF sorts
// after every ASCII byte, and a string sorts before any longer string it begins.
TEST(PathOrder, ComparesComponentByComponent) {
  std::vector<std::string> paths = {"a.txt", "a-b.txt", "a/b.txt", "B.txt", "a/b/c", "a/b", "a"};
  std::sort(paths.begin(), paths.end(), path_order_less);
  EXPECT_EQ(paths, (std::vector<std::string>{"B.txt", "a", "a/b", "a/b/c", "a/b.txt", "a-b.txt", "a.txt"}));
  EXPECT_FALSE(path_order_less("x", "x"));
  EXPECT_TRUE(path_order_less("x\xFF", "y"));  // bytes compare unsigned
  EXPECT_TRUE(path_order_less("x", "x\xFF"));
}

// A directory against a file, a missing path, a path with a ':10' suffix and raw relative names
// are all left as given. Only a pair whose two sides are existing directories is expanded, and
// these inputs create no placeholder directory.
TEST_F(DirDiffTest, PairsThatAreNotTwoDirectoriesPassThroughUntouched) {
  file("f1");
  fs::create_directories(at("d"));
  std::vector<DiffPair> pairs = {
      {at("f1"), at("d")},          {at("d"), at("f1")},          {at("d") + ":10", at("d")},
      {at("missing"), at("d")},     {at("d"), at("missing")},     {"\xFF", "rel"},
  };
  auto out = expand(pairs);
  EXPECT_EQ(out.pairs, pairs);
  EXPECT_TRUE(out.placeholder_dirs.empty());
  EXPECT_EQ(temp_dirs_left(), 0u);
  // An empty list gives an empty result and creates no directory.
  EXPECT_TRUE(expand({}).pairs.empty());
  EXPECT_EQ(temp_dirs_left(), 0u);
}

// The directory pair is replaced at its own position, between the two file pairs around it. Its
// files come out in path order, so a hidden name such as '.git' comes first because '.' sorts
// before uppercase letters.
TEST_F(DirDiffTest, ExpandsInPathOrderInPlaceOfTheDirectoryPair) {
  for (const char* name : {"a.txt", "a-b.txt", "a/b.txt", "B.txt"}) {
    file(std::string("old/") + name);
    file(std::string("new/") + name);
  }
  file("new/.git/HEAD");  // hidden files and VCS directories count too
  file("old/.git/HEAD");
  file("f1");
  file("f2");
  // The trailing slash on the new side leaves no doubled slash: the expected paths join the new
  // root and the name with a single '/'.
  auto out = expand({{at("f1"), at("f2")}, {at("old"), at("new/")}, {at("f2"), at("f1")}});
  std::vector<DiffPair> expected = {{at("f1"), at("f2")}};
  for (const char* name : {".git/HEAD", "B.txt", "a/b.txt", "a-b.txt", "a.txt"})
    expected.push_back({at("old/") + name, at("new/") + name});
  expected.push_back({at("f2"), at("f1")});
  EXPECT_EQ(out.pairs, expected);
  EXPECT_TRUE(out.placeholder_dirs.empty());
  EXPECT_EQ(temp_dirs_left(), 0u);
}

// Only regular files count. A side that lacks a file gets an empty file at the same relative path,
// with its parent directories, inside one placeholder directory under TMPDIR. A subtree that holds
// only directories gets no pair and no placeholder.
TEST_F(DirDiffTest, OneSidedFilesGetEmptyPlaceholdersOnTheMissingSide) {
  file("old/both");
  file("new/both");
  file("old/gone.txt");
  file("new/x/y/z.txt");
  fs::create_directories(at("new/only-dirs/deeper"));
  auto out = expand({{at("old"), at("new")}});
  ASSERT_EQ(out.placeholder_dirs.size(), 1u);
  std::string placeholders = out.placeholder_dirs[0].path();
  EXPECT_EQ(fs::path(placeholders).parent_path(), tmp());
  std::vector<DiffPair> expected = {
      {at("old/both"), at("new/both")},
      {at("old/gone.txt"), placeholders + "/gone.txt"},
      {placeholders + "/x/y/z.txt", at("new/x/y/z.txt")},
  };
  EXPECT_EQ(out.pairs, expected);
  EXPECT_EQ(testing::read_file(placeholders + "/x/y/z.txt"), "");
  EXPECT_TRUE(fs::is_regular_file(placeholders + "/gone.txt"));
  EXPECT_FALSE(fs::exists(placeholders + "/only-dirs"));
}

// Placeholder directories are made per directory pair, and only when a pair needs one. The b pair
// has its file on both sides and gets none, so the a pair gets directory 0 and the c pair
// directory 1, and both stay on disk while the handles live.
TEST_F(DirDiffTest, EachDirectoryPairWithOneSidedFilesKeepsItsOwnDirectory) {
  file("a1/only");
  fs::create_directories(at("a2"));
  file("b1/same");
  file("b2/same");
  file("c1/x");
  file("c2/y");
  auto out = expand({{at("a1"), at("a2")}, {at("b1"), at("b2")}, {at("c1"), at("c2")}});
  ASSERT_EQ(out.placeholder_dirs.size(), 2u);
  EXPECT_EQ(out.pairs[0].new_path, out.placeholder_dirs[0].path() + "/only");
  EXPECT_EQ(out.pairs[2], (DiffPair{at("c1/x"), out.placeholder_dirs[1].path() + "/x"}));
  EXPECT_EQ(out.pairs[3], (DiffPair{out.placeholder_dirs[1].path() + "/y", at("c2/y")}));
  EXPECT_EQ(temp_dirs_left(), 2u);
}

// Links, whether to a file or to a directory, a FIFO and empty subdirectories give no pairs. With
// nothing one-sided, no placeholder directory is left behind.
TEST_F(DirDiffTest, TreesWithoutRegularFilesVanishAndLeaveNothing) {
  fs::create_directories(at("old/sub"));
  fs::create_directories(at("new"));
  file("target");
  fs::create_symlink(at("target"), at("new/link"));
  fs::create_directory_symlink(at("old"), at("new/dirlink"));
  ::mkfifo(at("old/fifo").c_str(), 0600);
  auto out = expand({{at("old"), at("new")}});
  EXPECT_TRUE(out.pairs.empty());
  EXPECT_EQ(temp_dirs_left(), 0u);
}

// The same directory on both sides, or a root reached through a link, is still expanded. The
// returned paths keep each root exactly as it was given.
TEST_F(DirDiffTest, SameDirectoryBothSidesAndLinkedRoot) {
  file("d/f");
  fs::create_directory_symlink(at("d"), at("link"));
  auto out = expand({{at("d"), at("d")}, {at("link"), at("d")}});
  EXPECT_EQ(out.pairs, (std::vector<DiffPair>{{at("d/f"), at("d/f")}, {at("link/f"), at("d/f")}}));
  EXPECT_EQ(temp_dirs_left(), 0u);
}

// A link inside a tree is not one of the tree's files even when it points at one, so old/f is
// one-sided and gets a placeholder.
TEST_F(DirDiffTest, LinkToAFileIsNotCollected) {
  file("old/f");
  fs::create_directories(at("new"));
  fs::create_symlink(at("old/f"), at("new/f"));
  auto out = expand({{at("old"), at("new")}});
  ASSERT_EQ(out.placeholder_dirs.size(), 1u);
  EXPECT_EQ(out.pairs, (std::vector<DiffPair>{{at("old/f"), out.placeholder_dirs[0].path() + "/f"}}));
}

// A path that is a file in one tree and a directory in the other: the
// placeholders that cannot share a directory go into a further one of the
// same pair. Sides are written "old/REL", "new/REL" or "K/REL" for the
// pair's K-th placeholder directory.
TEST_F(DirDiffTest, FileAgainstDirectoryPutsThePlaceholdersInTwoDirectories) {
  // Each row is its own pair of trees, listed with its expected pairs in output order.
  struct Row {
    std::string name;
    std::vector<std::string> old_files, new_files;
    std::vector<std::pair<std::string, std::string>> pairs;
  } rows[] = {
      {"file became a directory",
       {"x", "keep"},
       {"x/y", "keep"},
       {{"old/keep", "new/keep"}, {"old/x", "0/x"}, {"1/x/y", "new/x/y"}}},
      {"directory became a file", {"x/y"}, {"x"}, {{"0/x", "new/x"}, {"old/x/y", "1/x/y"}}},
      {"deeper",
       {"a/b", "a/c"},
       {"a/b/c/d", "a/c"},
       {{"old/a/b", "0/a/b"}, {"1/a/b/c/d", "new/a/b/c/d"}, {"old/a/c", "new/a/c"}}},
      // Within one tree no file lies below another, so a placeholder can
      // collide only with those of the other side: two directories suffice.
      {"many collisions",
       {"a", "b/c", "d/e/f", "g/h"},
       {"a/x", "a/y/z", "b", "d/e/f/g/h", "d/e/g"},
       {{"old/a", "0/a"},
        {"1/a/x", "new/a/x"},
        {"1/a/y/z", "new/a/y/z"},
        {"0/b", "new/b"},
        {"old/b/c", "1/b/c"},
        {"old/d/e/f", "0/d/e/f"},
        {"1/d/e/f/g/h", "new/d/e/f/g/h"},
        {"0/d/e/g", "new/d/e/g"},
        {"old/g/h", "0/g/h"}}},
  };
  // All rows in one call, so that the directories' order across pairs shows.
  std::vector<DiffPair> input;
  // Row r lives under directory r, so all rows can be expanded in one call and their trees kept
  // apart.
  for (size_t r = 0; r < std::size(rows); ++r) {
    const std::string root = std::to_string(r);
    for (const auto& f : rows[r].old_files) file(root + "/old/" + f);
    for (const auto& f : rows[r].new_files) file(root + "/new/" + f);
    input.push_back({at(root + "/old"), at(root + "/new")});
  }
  // With umask 0, the 0700 mode checked below must come from the code and not from a restrictive
  // umask in the test run.
  const mode_t saved_umask = ::umask(0);
  auto result = expand_dir_diffs(input);
  ::umask(saved_umask);
  ASSERT_TRUE(result) << result.error().display();
  // Every row has a file-against-directory clash, so each pair gets exactly two placeholder
  // directories. They are stored in order, so row r owns entries 2r and 2r+1.
  ASSERT_EQ(result->placeholder_dirs.size(), 2 * std::size(rows));
  EXPECT_EQ(temp_dirs_left(), 2 * std::size(rows));

  auto next = result->pairs.begin();
  for (size_t r = 0; r < std::size(rows); ++r) {
    SCOPED_TRACE(rows[r].name);
    const TempDir* dirs = &result->placeholder_dirs[2 * r];
    std::set<std::string> placeholders[2];
    // Turns 'old/REL', 'new/REL' or 'K/REL' into a real path. For a placeholder side it also
    // records REL under directory K, so the directory's contents can be compared afterwards. For
    // example, '1/x/y' in row 0 gives dirs[1].path() + '/x/y' and records 'x/y' in
    // placeholders[1].
    auto side = [&](const std::string& text) {
      const std::string head = text.substr(0, text.find('/')), rest = text.substr(head.size() + 1);
      if (head == "old" || head == "new") return at(std::to_string(r) + "/" + text);
      const size_t k = head == "1" ? 1 : 0;
      placeholders[k].insert(rest);
      return dirs[k].path() + "/" + rest;
    };
    std::vector<DiffPair> expected;
    for (const auto& [old_side, new_side] : rows[r].pairs) expected.push_back({side(old_side), side(new_side)});
    // Clamped to the pairs not yet read, so a short result fails the comparison instead of reading
    // past the end.
    const auto count = std::min(static_cast<ptrdiff_t>(expected.size()), result->pairs.end() - next);
    EXPECT_EQ(std::vector<DiffPair>(next, next + count), expected);
    next += count;

    for (size_t k = 0; k < 2; ++k) {
      const std::string& dir = dirs[k].path();
      EXPECT_EQ(fs::path(dir).parent_path(), tmp());
      struct stat st;
      ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
      // The mask keeps the setuid, setgid and sticky bits along with the permissions, so any of
      // them being set would also fail the check.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
      // Nothing but the placeholders, each an empty regular file.
      std::set<std::string> found;
      // The iterator does not follow directory links by default, and symlink_status reports a link
      // as a link, so a planted link would show up as a non-regular entry.
      for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const fs::file_type type = entry.symlink_status().type();
        if (type == fs::file_type::directory) continue;
        EXPECT_EQ(type, fs::file_type::regular) << entry.path();
        if (type == fs::file_type::regular) {
          EXPECT_EQ(entry.file_size(), 0u) << entry.path();
        }
        found.insert(fs::relative(entry.path(), dir).string());
      }
      EXPECT_EQ(found, placeholders[k]) << "directory " << k;
    }
  }
  // Every returned pair must belong to some row, so nothing extra may follow the last row.
  EXPECT_EQ(next, result->pairs.end());
}

// Under umask 000 another user (nobody) tries to plant a link where a
// placeholder's parent would go and to put a link to a file of the victim's
// in place of a placeholder: the placeholder directory lets nobody in.
TEST_F(DirDiffTest, PlaceholderDirectoryIsPrivateWhateverTheUmask) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  file("old/gone.txt");
  file("new/x/y/z.txt");
  file("victim/data", "precious");
  ::chmod(tmp().c_str(), 01777);  // as /tmp is
  const mode_t saved_umask = ::umask(0);
  auto result = expand_dir_diffs({{at("old"), at("new")}});
  ::umask(saved_umask);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->placeholder_dirs.size(), 1u);
  const std::string placeholders = result->placeholder_dirs[0].path();
  struct stat st;
  ASSERT_EQ(::lstat(placeholders.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  testing::RunOptions intruder;
  // Inside the script $1 is the placeholder directory, $2 the victim directory and $3 tmp(), with
  // 'sh' filling $0. Each attempt prints one word, so the output shows which attempts succeeded.
  intruder.argv = {"/bin/sh", "-c",
                   "touch \"$3/nobody-was-here\" && echo reached\n"
                   "if ln -s \"$2\" \"$1/x2\" 2>/dev/null; then echo planted; else echo refused; fi\n"
                   "if ln -sf \"$2/data\" \"$1/gone.txt\" 2>/dev/null; then echo replaced; else echo refused; fi\n",
                   "sh", placeholders, at("victim"), tmp()};
  intruder.env = {{"PATH", "/usr/bin:/bin"}};
  intruder.as_nobody = true;
  testing::RunResult attempt = testing::run_process(intruder);
  EXPECT_EQ(attempt.out, "reached\nrefused\nrefused\n") << attempt.err;
  EXPECT_EQ(testing::read_file(at("victim/data")), "precious");
  EXPECT_FALSE(fs::is_symlink(placeholders + "/gone.txt"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(placeholders + "/x2")));
}

// No link inside the placeholder directory is followed, whoever put it
// there: a link where a parent or the placeholder itself should be is an
// error and the file it points at stays as it was; a file where a parent
// should be is the error of making that directory.
TEST_F(DirDiffTest, PlaceholdersFollowNoLink) {
  file("victim/data", "precious");
  const std::string loop = "Too many levels of symbolic links (os error 40)";
  const std::string exists = "File exists (os error 17)";
  // Each row plants something in a fresh directory before create_placeholder_file runs on it, and
  // gives the exact message expected. A link in the placeholder's own place gives the link-loop
  // error, and an entry where a parent directory is needed gives the exists error.
  struct Row {
    std::string name;
    std::function<void(const std::string& dir)> plant;
    std::string relative, error;
  } rows[] = {
      {"link as parent", [&](auto& d) { fs::create_directory_symlink(at("victim"), d + "/sub"); }, "sub/data", exists},
      {"link as deeper parent",
       [&](auto& d) {
         fs::create_directories(d + "/a");
         fs::create_directory_symlink(at("victim"), d + "/a/b");
       },
       "a/b/data", exists},
      {"link to a file as parent", [&](auto& d) { fs::create_symlink(at("victim/data"), d + "/f"); }, "f/data", exists},
      {"file as parent", [&](auto& d) { testing::write_file(d + "/f", ""); }, "f/data", exists},
      {"link as placeholder", [&](auto& d) { fs::create_symlink(at("victim/data"), d + "/data"); }, "data", loop},
      {"dangling link as placeholder", [&](auto& d) { fs::create_symlink(at("victim/new"), d + "/new"); }, "new", loop},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // &row - rows is the row's index, so each row gets its own directory and the plants do not
    // meet.
    const std::string dir = at("placeholders-" + std::to_string(&row - rows));
    fs::create_directories(dir);
    row.plant(dir);
    auto result = create_placeholder_file(dir, row.relative);
    ASSERT_FALSE(result) << *result;
    EXPECT_EQ(result.error().display(), row.error);
    EXPECT_EQ(testing::read_file(at("victim/data")), "precious");
    // The dangling link's target must still be absent: creating the placeholder through the link
    // would have made it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(at("victim/new"))));
  }
}

TEST_F(DirDiffTest, NonUtf8NamesAreShownWithReplacementCharacters) {
  file("old/caf\xE9.txt");
  file("new/caf\xE9.txt");
  auto out = expand({{at("old"), at("new")}});
  ASSERT_EQ(out.pairs.size(), 1u);
  // The invalid byte in the name comes back as the three-byte replacement character in the
  // returned path.
  EXPECT_EQ(out.pairs[0].old_path, at("old/caf\xEF\xBF\xBD.txt"));
}

TEST_F(DirDiffTest, UnreadableSubdirectoryFailsTheWholeExpansion) {
  // Root reads everything, so the expansion runs as an unprivileged user.
  file("a1/only");
  fs::create_directories(at("a2"));
  file("old/ok");
  file("new/locked/secret");
  ::chmod(at("new/locked").c_str(), 0);
  ::chmod(tmp().c_str(), 0777);
  ::chmod(dir_.path().c_str(), 0755);
  // EXPECT_EXIT runs the block in a child process, so dropping to the nobody ids cannot affect the
  // rest of the test run. The chmod calls above let that user write in tmp() and pass through the
  // scratch directory. Exit codes 10 and 11 mark a failure to drop privileges and an unexpected
  // success. The message is printed in brackets so the stderr pattern can match it.
  EXPECT_EXIT(
      {
        // Not root already: the test's own user is unprivileged enough.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(10);
        auto result = expand_dir_diffs({{at("a1"), at("a2")}, {at("old"), at("new")}});
        if (result) _exit(11);
        std::fprintf(stderr, "[%s]", result.error().display().c_str());
        _exit(0);
      },
      ::testing::ExitedWithCode(0),
      "\\[IO error for operation on .*/new/locked: Permission denied \\(os error 13\\)\\]");
  // The child leaves by _exit, which runs no destructors, so a count of 0 shows that
  // expand_dir_diffs itself removed any directory made for the a1/a2 pair before returning its
  // error.
  EXPECT_EQ(temp_dirs_left(), 0u);
}

}  // namespace
}  // namespace kiv
