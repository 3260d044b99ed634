/*
 * Tests the file helpers against a fresh temporary folder per test. FilesTest wraps a TempDir and
 * the test_support file utilities, and WalkTest adds a fixed tree that holds a folder link and a
 * FIFO. The groups cover openat_nofollow and bounded reads below a root descriptor, and
 * atomic_write and atomic_write_at: kept modes, parent creation, link and folder targets, and
 * failure part-way. They also cover walk_tree order and callbacks, make_dirs, remove_tree and
 * copy_tree. Some cases change process-wide state (umask, RLIMIT_FSIZE, the SIGXFSZ handler) and
 * set it back within the same case.
 */
#include "vandrels/base/files.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::base {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class FilesTest : public ::testing::Test {
 protected:
  fs::path at(const std::string& rel) const { return dir_ / rel; }

  void write(const std::string& rel, const std::string& bytes, mode_t mode = 0644) {
    test_support::write_file(at(rel), bytes, mode);
  }
  std::string read(const std::string& rel) const { return test_support::read_file(at(rel)); }
  // Checking presence first makes a missing file fail with its name, not only with a meaningless
  // mode.
  mode_t mode_of(const std::string& rel) const {
    EXPECT_TRUE(test_support::present(at(rel))) << rel;
    return test_support::mode_of(at(rel));
  }
  std::vector<std::string> names_in(const std::string& rel) const { return test_support::entries_of(at(rel)); }

  // Opens dir_ afresh on each call, and value() throws if the open fails. Callers that need the
  // descriptor to stay open keep the returned Fd in a variable.
  Fd root() const { return open_dir(dir_).value(); }

  // temp_ is declared before dir_, so it is constructed first and dir_ can take its path.
  test_support::TempDir temp_{"vandrels-files"};
  fs::path dir_ = temp_.path();
};

// --- openat_nofollow and bounded reads ---------------------------------------------------------

TEST_F(FilesTest, RelativePathsThatCouldLeaveTheRootAreRefusedBeforeAnyOpen) {
  write("a/b", "inside");
  Fd r = root();
  // In order: empty, absolute, an empty component, a trailing slash, a leading .., a .. inside, a
  // leading ., a trailing ., and an embedded NUL. Each one must give EINVAL without touching the
  // filesystem.
  const std::vector<std::string> refused = {
      "", "/etc/passwd", "a//b", "a/", "../a/b", "a/../a/b", "./a/b", "a/.", std::string("a\0b", 3),
  };
  for (const auto& rel : refused) {
    auto opened = openat_nofollow(r.get(), rel, O_RDONLY);
    ASSERT_FALSE(opened.has_value()) << rel;
    EXPECT_EQ(opened.error().code, EINVAL) << rel << ": " << opened.error().text();
  }
  EXPECT_TRUE(openat_nofollow(r.get(), "a/b", O_RDONLY).has_value());
  // Which names input may use is the caller's rule; below a root every plain name opens.
  for (const char* name : {"a\\b", ".git/config", ".Vandrels/x"}) {
    // These are ordinary names on this filesystem: the backslash is just a byte, and the
    // dot-folders are plain folders.
    write(name, "plain name");
    EXPECT_EQ(read_file_at(r.get(), name, 64).value(), "plain name") << name;
  }
}

TEST_F(FilesTest, SymbolicLinksAnywhereOnTheWayAreRefused) {
  write("outside/secret", "secret");
  write("root/real/file", "inside");
  fs::create_directory_symlink(at("outside"), at("root/linked-dir"));
  fs::create_symlink(at("outside/secret"), at("root/real/linked-file"));
  fs::create_directory_symlink(at("root/real"), at("root/real-again"));
  // r stays open for the whole case, and every read below resolves its path from it.
  Fd r = open_dir(at("root")).value();

  struct Case {
    std::string rel;
    int code;
  };
  const std::vector<Case> cases = {
      {"linked-dir/secret", ELOOP},     // link as a parent, pointing outside
      {"real-again/file", ELOOP},       // even a link that stays inside
      {"real/linked-file", ELOOP},      // link as the last component
      {"real/file/below", ENOTDIR},     // a file used as a folder
      {"real/missing", ENOENT},
  };
  for (const auto& c : cases) {
    auto read = read_file_at(r.get(), c.rel, 1024);
    ASSERT_FALSE(read.has_value()) << c.rel;
    EXPECT_EQ(read.error().code, c.code) << c.rel << ": " << read.error().text();
  }
  // Besides the ELOOP code, the error text names the cause.
  EXPECT_THAT(read_file_at(r.get(), "linked-dir/secret", 1024).error().text(),
              HasSubstr("symbolic link"));
  // The same root still reads a real file reached without links.
  EXPECT_EQ(read_file_at(r.get(), "real/file", 1024).value(), "inside");
}

TEST_F(FilesTest, ReadsAreBoundedAtExactlyTheLimit) {
  write("empty", "");
  write("ten", std::string(10, 'x'));
  struct Case {
    std::string rel;
    std::size_t max;
    bool ok;
  };
  // The limit is inclusive. 10 bytes pass with max 10 and fail with max 9, and an empty file
  // passes with max 0.
  for (const Case& c : std::vector<Case>{{"empty", 0, true}, {"ten", 10, true}, {"ten", 9, false}}) {
    auto by_path = read_file(at(c.rel), c.max);
    auto by_root = read_file_at(root().get(), c.rel, c.max);
    // Both the path-based and the root-based reader must give the same verdict for each case.
    for (const auto& got : {by_path, by_root}) {
      EXPECT_EQ(got.has_value(), c.ok) << c.rel << " max " << c.max;
      if (!c.ok) {
        EXPECT_EQ(got.error().code, EFBIG);
        // Only the failing case reaches here, so the message must name its limit of 9.
        EXPECT_THAT(got.error().text(), HasSubstr("larger than the limit of 9 bytes"));
      }
    }
  }
  // static_cast<std::size_t>(-1) is the largest size_t, which in effect means no bound.
  EXPECT_EQ(read_file(at("ten"), static_cast<std::size_t>(-1)).value(), std::string(10, 'x'));
}

TEST_F(FilesTest, StreamsWithoutTrustingTheReportedSize) {
  // A pipe reports no size, so only the streamed count can enforce the bound.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Both pipe ends are owned by Fd, so they close even if an assertion returns early.
  Fd in(fds[0]), out(fds[1]);
  std::string payload(100, 'p');
  ASSERT_EQ(::write(out.get(), payload.data(), payload.size()), 100);
  // Closing the write end lets the reader see end of file after 100 bytes instead of waiting for
  // more.
  out.reset();
  // A limit of 99 makes the streamed count cross the bound by exactly one byte.
  auto got = read_fd(in.get(), 99, "pipe");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().code, EFBIG);
}

TEST_F(FilesTest, FifosAndFoldersAreRefusedWithoutBlocking) {
  // A plain blocking open of a FIFO for reading waits for a writer, so this case finishing at all
  // shows the FIFO was refused without waiting.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  fs::create_directory(at("folder"));
  for (const std::string rel : {"fifo", "folder"}) {
    auto got = read_file_at(root().get(), rel, 1024);
    ASSERT_FALSE(got.has_value()) << rel;
    EXPECT_THAT(got.error().text(), HasSubstr("not a regular file"));
    EXPECT_FALSE(read_file(at(rel), 1024).has_value());
  }
}

// --- atomic writes -----------------------------------------------------------------------------

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesLeavingNoTemporaryFile) {
  ASSERT_TRUE(atomic_write(at("record.json"), "{\"v\":1}").has_value());
  EXPECT_EQ(read("record.json"), "{\"v\":1}");
  ASSERT_TRUE(atomic_write(at("record.json"), "{}").has_value());
  EXPECT_EQ(read("record.json"), "{}");
  // Only the target is listed, so no temporary sibling was left behind by either write.
  EXPECT_THAT(names_in(""), ElementsAre("record.json"));

  auto missing = atomic_write(at("no/such/folder/x"), "x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
  // With create_parents, all three missing folders are created before the write.
  ASSERT_TRUE(atomic_write(at("no/such/folder/x"), "x", {.create_parents = true}).has_value());
  EXPECT_EQ(read("no/such/folder/x"), "x");
}

TEST_F(FilesTest, AtomicWriteKeepsTheExistingModeUnlessToldOtherwise) {
  // A fixed 022 mask makes the mode of a new file predictable: 0644 for fresh and for reset.
  mode_t old_mask = ::umask(022);
  write("private", "old", 0600);
  write("script", "old", 0755);
  ASSERT_TRUE(atomic_write(at("private"), "new").has_value());
  ASSERT_TRUE(atomic_write_at(root().get(), "script", "new").has_value());
  ASSERT_TRUE(atomic_write(at("fresh"), "new").has_value());
  write("reset", "old", 0600);
  // keep_mode false drops the old 0600, so reset ends with the same mode as a new file.
  ASSERT_TRUE(atomic_write(at("reset"), "new", {.keep_mode = false}).has_value());
  ::umask(old_mask);

  EXPECT_EQ(mode_of("private"), 0600u);
  EXPECT_EQ(mode_of("script"), 0755u);
  EXPECT_EQ(mode_of("fresh"), 0644u);
  EXPECT_EQ(mode_of("reset"), 0644u);
  EXPECT_EQ(read("private"), "new");
}

TEST_F(FilesTest, AtomicWriteRefusesLinkAndFolderTargets) {
  write("outside/target", "untouched");
  fs::create_directory(at("work"));
  fs::create_symlink(at("outside/target"), at("work/link"));
  fs::create_directory(at("work/folder"));
  Fd work = open_dir(at("work")).value();

  for (const std::string rel : {"link", "folder"}) {
    auto by_path = atomic_write(at("work/" + rel), "new");
    auto by_root = atomic_write_at(work.get(), rel, "new");
    ASSERT_FALSE(by_path.has_value()) << rel;
    ASSERT_FALSE(by_root.has_value()) << rel;
    // Through the root, the link is refused as a link (ELOOP) and the folder as a folder (EISDIR).
    EXPECT_EQ(by_root.error().code, rel == "link" ? ELOOP : EISDIR);
  }
  EXPECT_EQ(read("outside/target"), "untouched");
  // Only the original two entries remain: no temporary file and no replacement of the link.
  EXPECT_THAT(names_in("work"), ElementsAre("folder", "link"));
}

TEST_F(FilesTest, AtomicWriteBelowARootRefusesLinkedParentsEvenWhenCreating) {
  fs::create_directories(at("outside"));
  fs::create_directories(at("root/docs"));
  fs::create_directory_symlink(at("outside"), at("root/escape"));
  Fd r = open_dir(at("root")).value();

  // Whether parents may be created or not, a linked parent is refused, for a direct child and for
  // one nested deeper.
  for (bool create : {false, true}) {
    auto wrote = atomic_write_at(r.get(), "escape/planted", "x", {.create_parents = create});
    ASSERT_FALSE(wrote.has_value());
    EXPECT_EQ(wrote.error().code, ELOOP);
    auto deeper = atomic_write_at(r.get(), "escape/new/planted", "x", {.create_parents = create});
    ASSERT_FALSE(deeper.has_value());
  }
  // Nothing was planted through the link into outside.
  EXPECT_TRUE(names_in("outside").empty());

  // Inside the root, create_parents builds new/deep below the existing docs before writing.
  ASSERT_TRUE(atomic_write_at(r.get(), "docs/new/deep/file", "x", {.create_parents = true}).has_value());
  EXPECT_EQ(read("root/docs/new/deep/file"), "x");
  // The path check refuses .. before any open, which EINVAL shows.
  auto bad = atomic_write_at(r.get(), "docs/../../outside/x", "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, EINVAL);
}

TEST_F(FilesTest, AFailedWriteLeavesTheOldContentAndNoTemporaryFile) {
  // A file-size limit makes the write itself fail part-way, as a full disk would.
  write("record", "old content");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which would end the process. Ignoring it makes the
  // write fail with EFBIG instead.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // 4 bytes is below both the old and the new content, so each write fails part-way.
  small.rlim_cur = 4;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto wrote = atomic_write(at("record"), "a much longer new content");
  auto wrote_at = atomic_write_at(root().get(), "record", "a much longer new content");
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(wrote.has_value());
  ASSERT_FALSE(wrote_at.has_value());
  EXPECT_EQ(wrote.error().code, EFBIG);
  // Neither failed write touched the original content.
  EXPECT_EQ(read("record"), "old content");
  // Neither failed write left a temporary file behind.
  EXPECT_THAT(names_in(""), ElementsAre("record"));
}

// --- tree walks --------------------------------------------------------------------------------

struct Seen {
  std::string path;
  EntryKind kind;
  int depth;
  bool operator==(const Seen&) const = default;
};

// Lets gtest print a Seen in failure messages as path/kind/depth.
void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.path << "/" << static_cast<int>(s.kind) << "/" << s.depth;
}

class WalkTest : public FilesTest {
 protected:
  // The tree holds files at depths 1 to 3, an uppercase and a non-ASCII name to test order, a link
  // to a folder, and a FIFO.
  void SetUp() override {
    FilesTest::SetUp();
    write("tree/b.txt", "12345", 0640);
    write("tree/a/z", "z");
    write("tree/a/y/x", "x");
    write("tree/B", "upper");
    write("tree/\xc3\xa9", "e-acute");  // a non-ASCII name sorts after every ASCII one
    fs::create_directory_symlink(at("tree/a"), at("tree/link"));
    ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);
  }

  // Records every entry before handing it to decide. Without a result pointer the walk must
  // succeed; with one, the caller inspects the result.
  std::vector<Seen> walk(const std::function<WalkAction(const WalkEntry&)>& decide,
                         const WalkOptions& options = {}, Result<void, IoError>* result = nullptr) {
    std::vector<Seen> seen;
    auto done = walk_tree(at("tree"), [&](const WalkEntry& e) {
      seen.push_back({e.path, e.kind, e.depth});
      return decide(e);
    }, options);
    if (result) *result = done;
    else EXPECT_TRUE(done.has_value()) << done.error().text();
    return seen;
  }
};

// Byte order puts "B" (0x42) before "a" (0x61). A folder's contents follow it right away, and the
// link is reported but not entered, since nothing under link/ appears.
TEST_F(WalkTest, VisitsDepthFirstInByteOrderAndReportsLinksWithoutFollowing) {
  auto seen = walk([](const WalkEntry&) { return WalkAction::proceed; });
  EXPECT_THAT(seen, ElementsAre(Seen{"B", EntryKind::file, 1}, Seen{"a", EntryKind::dir, 1},
                                Seen{"a/y", EntryKind::dir, 2}, Seen{"a/y/x", EntryKind::file, 3},
                                Seen{"a/z", EntryKind::file, 2}, Seen{"b.txt", EntryKind::file, 1},
                                Seen{"link", EntryKind::symlink, 1},
                                Seen{"pipe", EntryKind::other, 1},
                                Seen{"\xc3\xa9", EntryKind::file, 1}));
}

// dir_fd is the descriptor of the entry's parent folder, so it opens the entry by name() alone,
// the last component of path.
TEST_F(WalkTest, EntriesCarrySizeModeAndAUsableFolderDescriptor) {
  bool checked = false;
  walk([&](const WalkEntry& e) {
    if (e.path == "b.txt") {
      EXPECT_EQ(e.size, 5u);
      EXPECT_EQ(e.mode, 0640u);
      EXPECT_EQ(e.name(), "b.txt");
      EXPECT_EQ(read_file_at(e.dir_fd, std::string(e.name()), 100).value(), "12345");
      checked = true;
    }
    if (e.path == "a/y/x") {
      EXPECT_EQ(e.name(), "x");
    }
    return WalkAction::proceed;
  });
  EXPECT_TRUE(checked);
}

TEST_F(WalkTest, SkipLeavesAFolderOutAndStopEndsTheWalk) {
  // Skipping "a" drops a/y, a/y/x and a/z: 9 entries minus 3 leaves 6, none under a/.
  auto skipped = walk([](const WalkEntry& e) { return e.path == "a" ? WalkAction::skip : WalkAction::proceed; });
  EXPECT_EQ(skipped.size(), 6u);
  for (const auto& s : skipped) EXPECT_FALSE(s.path.starts_with("a/")) << s.path;

  // Stopping at a/y gives B, a, a/y and nothing after, not even a/y/x below it.
  auto stopped = walk([](const WalkEntry& e) { return e.path == "a/y" ? WalkAction::stop : WalkAction::proceed; });
  EXPECT_EQ(stopped.back().path, "a/y");
  EXPECT_EQ(stopped.size(), 3u);
}

TEST_F(WalkTest, AFolderSwappedForALinkMidWalkIsAnErrorNotARoadOutside) {
  fs::create_directories(at("outside/inner"));
  // The swap runs in the callback for "a", before the walk enters it, so the walk then finds a
  // link where the folder was.
  auto swap = [&](const WalkEntry& e) {
    if (e.path == "a") {
      fs::rename(at("tree/a"), at("tree-a-moved"));
      fs::create_directory_symlink(at("outside"), at("tree/a"));
    }
    return WalkAction::proceed;
  };

  Result<void, IoError> result;
  auto seen = walk(swap, {}, &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ELOOP);
  // The walk ends at the swapped entry, and nothing outside is visited.
  EXPECT_EQ(seen.back().path, "a");

  // Restore and let a handler carry on past the failure instead.
  fs::remove(at("tree/a"));
  // Puts the real folder back so the second walk starts from the same tree.
  fs::rename(at("tree-a-moved"), at("tree/a"));
  std::vector<std::string> errors;
  // on_error returning proceed makes the walk report the error once, leave the bad folder out and
  // go on.
  WalkOptions tolerant{.on_error = [&](const IoError& e) {
    errors.push_back(e.text());
    return WalkAction::proceed;
  }};
  seen = walk(swap, tolerant, &result);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(errors.size(), 1u);
  for (const auto& s : seen) EXPECT_FALSE(s.path.starts_with("a/")) << s.path;
  // The walk went on to the last entry in byte order after the failure.
  EXPECT_EQ(seen.back().path, "\xc3\xa9");
}

TEST_F(WalkTest, DepthBoundAndMissingRootAreErrors) {
  Result<void, IoError> result;
  // The tree reaches depth 3 (a/y/x), so a bound of 2 turns into an ELOOP error.
  walk([](const WalkEntry&) { return WalkAction::proceed; }, {.max_depth = 2}, &result);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, ELOOP);

  // A missing root is reported with ENOENT, and the callback is not needed to see it.
  auto missing = walk_tree(at("nope"), [](const WalkEntry&) { return WalkAction::proceed; });
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, ENOENT);
}

// --- make_dirs, remove_tree, copy_tree ---------------------------------------------------------

TEST_F(FilesTest, MakeDirsCreatesMissingLevelsAndRefusesAFileInTheWay) {
  ASSERT_TRUE(make_dirs(at("x/y/z")).has_value());
  // A second call on existing folders also succeeds.
  ASSERT_TRUE(make_dirs(at("x/y/z")).has_value());
  EXPECT_TRUE(fs::is_directory(at("x/y/z")));
  write("file", "");
  // An existing file where a folder is needed gives ENOTDIR.
  auto blocked = make_dirs(at("file/sub"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().code, ENOTDIR);
}

TEST_F(FilesTest, RemoveTreeRemovesLinksButNeverWhatTheyPointAt) {
  write("keep/precious", "precious");
  write("doomed/a/b/c", "c");
  fs::create_directory_symlink(at("keep"), at("doomed/a/to-keep"));
  fs::create_symlink(at("keep/precious"), at("doomed/file-link"));
  // A link to a folder passed as the root of the removal: only the link itself may go.
  fs::create_directory_symlink(at("keep"), at("root-link"));

  ASSERT_TRUE(remove_tree(at("doomed")).has_value());
  ASSERT_TRUE(remove_tree(at("root-link")).has_value());
  // A path that does not exist counts as already removed.
  ASSERT_TRUE(remove_tree(at("never-existed")).has_value());
  // keep survives with its content, although three links pointed into it.
  EXPECT_THAT(names_in(""), ElementsAre("keep"));
  EXPECT_EQ(read("keep/precious"), "precious");
}

TEST_F(FilesTest, RemoveTreeReachesAnyDepth) {
  // Deeper than any walk goes and than a process may hold descriptors open at once.
  constexpr int kDepth = 3000;
  ASSERT_TRUE(make_dirs(at("keep")).has_value());
  // Built with mkdirat and openat relative to the previous level, closing each level as it goes,
  // so only one descriptor stays open and no long path is formed.
  int fd = ::open(at("").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "doomed", 0755), 0);
  int cur = ::openat(fd, "doomed", O_RDONLY | O_DIRECTORY);
  ::close(fd);
  for (int i = 0; i < kDepth && cur >= 0; ++i) {
    ASSERT_EQ(::mkdirat(cur, "d", 0755), 0) << i;
    if (i % 100 == 0) {
      // Every 100 levels a link points two levels up. remove_tree must delete it, not follow it.
      ASSERT_EQ(::symlinkat("../..", cur, "up"), 0);  // never followed
    }
    int next = ::openat(cur, "d", O_RDONLY | O_DIRECTORY);
    ::close(cur);
    cur = next;
  }
  ASSERT_GE(cur, 0);
  // A FIFO at the bottom must be removed without being opened.
  ASSERT_EQ(::mkfifoat(cur, "pipe", 0600), 0);
  ::close(cur);

  auto removed = remove_tree(at("doomed"));
  // The message is cut to 200 characters because it may hold a path thousands of levels deep.
  ASSERT_TRUE(removed.has_value()) << removed.error().message.substr(0, 200);
  EXPECT_THAT(names_in(""), ElementsAre("keep"));
}

TEST_F(FilesTest, CopyTreeCopiesFilesAndFoldersWithTheirModes) {
  write("src/top", "top", 0600);
  write("src/sub/tool", "#!/bin/sh\n", 0750);
  write("src/locked/inside", "in", 0444);
  write("src/setuid", "x", 04755);
  // The copy of locked must end read-only at 0555 and still contain inside.
  ASSERT_EQ(::chmod(at("src/locked").c_str(), 0555), 0);
  ASSERT_EQ(::chmod(at("src/sub").c_str(), 0710), 0);

  // dst does not exist yet, so both dst and nested are created by the copy.
  ASSERT_TRUE(copy_tree(at("src"), at("dst/nested")).has_value());
  EXPECT_EQ(read("dst/nested/top"), "top");
  EXPECT_EQ(read("dst/nested/sub/tool"), "#!/bin/sh\n");
  EXPECT_EQ(read("dst/nested/locked/inside"), "in");
  EXPECT_EQ(mode_of("dst/nested/top"), 0600u);
  EXPECT_EQ(mode_of("dst/nested/sub/tool"), 0750u);
  EXPECT_EQ(mode_of("dst/nested/sub"), 0710u);
  EXPECT_EQ(mode_of("dst/nested/locked"), 0555u);
  // The source is 04755 and the copy is 0755: the setuid bit is not carried over.
  EXPECT_EQ(mode_of("dst/nested/setuid"), 0755u);
  ::chmod(at("src/locked").c_str(), 0755);
  ::chmod(at("dst/nested/locked").c_str(), 0755);
}

TEST_F(FilesTest, CopyTreeKeepsSparseFilesSparse) {
  // A 1 GiB file with only three small written pieces. The rest is holes.
  constexpr off_t kSize = off_t{1} << 30;
  const std::pair<off_t, std::string_view> pieces[] = {{0, "head"}, {kSize / 2, "middle"}, {kSize - 4, "tail"}};
  write("src/sparse", "");
  {
    Fd fd(::open(at("src/sparse").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    for (const auto& [offset, bytes] : pieces)
      ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  }
  write("src/trailing-hole", "");
  // This file ends in a hole: its 1 MiB size must carry over, and it reads back as zeros.
  ASSERT_EQ(::truncate(at("src/trailing-hole").c_str(), 1 << 20), 0);

  ASSERT_TRUE(copy_tree(at("src"), at("dst")).has_value());
  struct stat st {};
  ASSERT_EQ(::stat(at("dst/sparse").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, kSize);
  // Allocated blocks below 16 MiB for a 1 GiB size show that the holes stayed holes.
  EXPECT_LT(st.st_blocks * 512, 16 << 20) << "the copy filled its holes";
  Fd copy(::open(at("dst/sparse").c_str(), O_RDONLY | O_CLOEXEC));
  for (const auto& [offset, bytes] : pieces) {
    std::string got(bytes.size(), '\0');
    ASSERT_EQ(::pread(copy.get(), got.data(), got.size(), offset), static_cast<ssize_t>(got.size()));
    EXPECT_EQ(got, bytes);
  }
  ASSERT_EQ(::stat(at("dst/trailing-hole").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_EQ(read("dst/trailing-hole"), std::string(1 << 20, '\0'));
}

TEST_F(FilesTest, CopyTreeRefusesOrSkipsLinksAndSpecialFilesAndHonoursExclusions) {
  write("src/a", "a");
  write("src/.git/HEAD", "ref");
  write("outside/secret", "secret");
  fs::create_symlink(at("outside/secret"), at("src/link"));
  ASSERT_EQ(::mkfifo(at("src/pipe").c_str(), 0600), 0);
  // Excludes by the last name component, so the whole .git folder is left out.
  auto no_git = [](const WalkEntry& e) { return e.name() == ".git"; };

  // Links are still refused by default when only special files are skipped, and the error text
  // names the link.
  auto linked = copy_tree(at("src"), at("d1"), {.special = Unsupported::skip, .exclude = no_git});
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_THAT(linked.error().text(), HasSubstr("link"));

  // Skipping only links leaves the FIFO refused with ENOTSUP.
  auto special = copy_tree(at("src"), at("d2"), {.symlinks = Unsupported::skip, .exclude = no_git});
  ASSERT_FALSE(special.has_value());
  EXPECT_EQ(special.error().code, ENOTSUP);

  ASSERT_TRUE(copy_tree(at("src"), at("d3"), {.symlinks = Unsupported::skip,
                                              .special = Unsupported::skip,
                                              .exclude = no_git})
                  .has_value());
  // With both kinds skipped and .git excluded, only the regular file is copied.
  EXPECT_THAT(names_in("d3"), ElementsAre("a"));

  auto again = copy_tree(at("src"), at("d3"), {.symlinks = Unsupported::skip,
                                               .special = Unsupported::skip,
                                               .exclude = no_git});
  ASSERT_FALSE(again.has_value());
  // Copying into an existing destination is refused with EEXIST rather than merged.
  EXPECT_EQ(again.error().code, EEXIST);
  // The link target was never written through by any of the copies.
  EXPECT_EQ(read("outside/secret"), "secret");
}

}  // namespace
}  // namespace vandrels::base
