/*
 * Tests the versioning library's tree hashing, member listing, recursive copy and ref validation
 * on real files in temporary folders. Each test writes files into a TempDir, runs the function
 * under test, and compares references, listings, file modes or error kinds. Table tests loop over
 * a local Case array and tag each failure with the case name. The hash tests pin the reference
 * format, rebuild it independently with git, and check which changes it ignores and which it must
 * notice. The last group drives scan_tree, hash_scanned and copy_scanned in that order, because
 * the copy checks the source against the hashes recorded by the step before.
 */
#include "vandrels/versioning/tree.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "test_support.hpp"
#include "vandrels/base/hash.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/process.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
using testing::hash_of;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The frozen references of small trees. They change only if the scheme changes, and then every
// stored reference breaks: this table is the tripwire.
TEST(HashTree, FrozenReferences) {
  // One tree: its members as relative path and content pairs (a path may hold slashes for nested
  // members), and the reference it must hash to.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    const char* expected;
  };
  const Case cases[] = {
      {"no members", {}, "vtree-sha1-e69de29bb2d1d6434b8b29ae775ad8c2e48c5391"},
      {"a.txt holding abc", {{"a.txt", "abc"}}, "vtree-sha1-bf7136b8099b7d3a21e927089e1101c52e1f154c"},
      {"plus an empty b/c.txt", {{"a.txt", "abc"}, {"b/c.txt", ""}}, "vtree-sha1-b2c20393dae1c24c081e2b5db71ea8d1ed77c1f6"},
      {"a/b and a.txt", {{"a/b", "1"}, {"a.txt", "2"}}, "vtree-sha1-b3a91e8e0419c09a4da43b41f2cbb81329e1fc23"},
  };
  // Each case gets a fresh TempDir, so no member of an earlier case reaches the next hash.
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [path, bytes] : c.files) write_file(dir / path, bytes);
    EXPECT_EQ(hash_of(dir.path()), c.expected) << c.name;
  }
}

// The scheme written out once more with git as the hasher: each member's blob id from
// `git hash-object`, the frames u64-be length | path | blob id, and the frames hashed as a
// blob. Files on both sides of the size where we switch from one read to streaming.
TEST(HashTree, MatchesTheFramedLayoutComputedWithGit) {
  // Gets the blob id of the bytes fed on stdin from git, with every GIT_ variable removed from the
  // environment so the caller's repository settings cannot change it. Only the first 40 characters
  // of the output are kept, which drops the trailing newline. A failed run is flagged and yields
  // an empty string, so the final comparison fails as well.
  auto git_blob_id = [](const std::string& bytes) {
    base::CaptureOptions options;
    options.argv = {"git", "hash-object", "--stdin"};
    options.env = base::Env::current().unset_prefix("GIT_").entries();
    options.stdin_bytes = bytes;
    auto run = base::run_capture(options);
    EXPECT_TRUE(run && run->status.success());
    return run ? run->out.substr(0, 40) : std::string();
  };
  // Turns hex text into bytes, two digits per byte, so the blob id enters each frame in binary:
  // "0aff" gives the two bytes 0x0a and 0xff. It expects an even number of valid hex digits.
  auto raw = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  };
  // The three big files sit exactly at 256 KiB, one byte over it, and far beyond it. The empty
  // file and the non-ASCII name cover the edge cases of content and of naming.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a/b", "1"},
      {"a.txt", "2"},
      {"big/at-limit.bin", std::string(256 * 1024, 'x')},
      {"big/over-limit.bin", std::string(256 * 1024 + 1, 'y')},
      {"big/large.bin", std::string(3 * 1024 * 1024 + 7, '\x01')},
      {"empty", ""},
      {"n\xc3\xa4me \xe2\x82\xac.txt", "utf-8 name"},
  };
  TempDir dir;
  for (const auto& [path, bytes] : files) write_file(dir / path, bytes);

  // Member order: a/b, a.txt, big/..., empty, the UTF-8 name (0xc3 sorts after 'e').
  std::vector<std::string> order;
  // The root is passed as both base and start, so every member is listed, relative to the root, in
  // the order the hash uses.
  ASSERT_TRUE(collect_files(dir.path(), dir.path(), order));
  ASSERT_THAT(order, ElementsAre("a/b", "a.txt", "big/at-limit.bin", "big/large.bin", "big/over-limit.bin", "empty",
                                 "n\xc3\xa4me \xe2\x82\xac.txt"));
  std::map<std::string, std::string> content(files.begin(), files.end());
  std::string frames;
  for (const auto& path : order) {
    // Writes the path length as eight bytes, most significant first, as shift steps 56, 48, down
    // to 0. For "a/b" the frame opens with 00 00 00 00 00 00 00 03.
    for (int shift = 56; shift >= 0; shift -= 8) frames.push_back(static_cast<char>((path.size() >> shift) & 0xff));
    // content maps each listed path back to the bytes written for it. The binary blob id follows
    // the path bytes.
    frames += path + raw(git_blob_id(content[path]));
  }
  // The concatenated frames are hashed as one git blob, and that id must be exactly what follows
  // the prefix in hash_of's result.
  EXPECT_EQ(hash_of(dir.path()), "vtree-sha1-" + git_blob_id(frames));
}

// Checks that the reference depends only on regular members' paths and bytes. Every case builds
// the same three files, makes one change that leaves that content alone, and must hash exactly
// like the untouched reference tree.
TEST(HashTree, StableUnderWhatIsNotContent) {
  auto build = [](const fs::path& root) {
    write_file(root / "a.txt", "alpha");
    write_file(root / "docs/b.md", "beta\n");
    write_file(root / "docs/deep/c.bin", std::string("\x00\xff\x01", 3));
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  // Mode and time changes, empty folders, links of every kind, fifos, and anything named .vandrels
  // at any depth, whether folder or file, must all leave the reference unchanged.
  const Case cases[] = {
      {"permissions", [](const fs::path& r) { ASSERT_EQ(::chmod((r / "a.txt").c_str(), 0700), 0); }},
      {"times",
       [](const fs::path& r) {
         // Moves the modification time back two days, so only a time changes and no byte does.
         fs::last_write_time(r / "docs/b.md", fs::last_write_time(r / "docs/b.md") - std::chrono::hours(48));
       }},
      {"empty folders", [](const fs::path& r) { fs::create_directories(r / "empty/deeper"); }},
      {"link to a file", [](const fs::path& r) { fs::create_symlink("a.txt", r / "link-a"); }},
      {"link to a folder", [](const fs::path& r) { fs::create_directory_symlink("docs", r / "link-docs"); }},
      {"dangling link", [](const fs::path& r) { fs::create_symlink("missing", r / "docs/dangling"); }},
      {"fifo", [](const fs::path& r) { ASSERT_EQ(::mkfifo((r / "docs/pipe").c_str(), 0600), 0); }},
      {".vandrels folder at the root", [](const fs::path& r) { write_file(r / ".vandrels/versioning/x", "x"); }},
      {".vandrels folder deep down", [](const fs::path& r) { write_file(r / "docs/deep/.vandrels/y", "y"); }},
      {".vandrels as a file", [](const fs::path& r) { write_file(r / "docs/.vandrels", "z"); }},
  };
  TempDir reference;
  build(reference.path());
  const std::string expected = hash_of(reference.path());
  ASSERT_THAT(expected, StartsWith("vtree-sha1-"));
  // Pins the format: the prefix followed by exactly 40 characters.
  ASSERT_EQ(expected.size(), std::string("vtree-sha1-").size() + 40);
  for (const auto& c : cases) {
    TempDir dir;
    build(dir.path());
    c.change(dir.path());
    EXPECT_EQ(hash_of(dir.path()), expected) << c.name;
  }
}

// Each case pairs two trees that differ in one way the reference must notice. Both are hashed and
// must give different references.
TEST(HashTree, SensitiveToContentNamesAndBoundaries) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    Files left;
    Files right;
  };
  const Case cases[] = {
      {"one byte", {{"a.txt", "hello"}}, {{"a.txt", "hellp"}}},
      {"one byte more", {{"a.txt", "hello"}}, {{"a.txt", "hello\n"}}},
      {"rename", {{"a.txt", "x"}}, {{"b.txt", "x"}}},
      {"move into a folder", {{"a.txt", "x"}}, {{"d/a.txt", "x"}}},
      {"an added empty file", {{"a.txt", "x"}}, {{"a.txt", "x"}, {"e", ""}}},
      {"content moved between files", {{"a", "xy"}, {"b", ""}}, {{"a", "x"}, {"b", "y"}}},
      // Unframed, both feed  a 00 x FF b 00 y FF.
      {"a boundary inside content", {{"a", "x"}, {"b", "y"}}, {{"a", std::string("x\xff" "b\x00y", 5)}}},
      // Names that lossy UTF-8 conversion would both turn into U+FFFD.
      {"names differing in invalid UTF-8", {{"\xff", "x"}}, {{"\xfe", "x"}}},
  };
  for (const auto& c : cases) {
    TempDir left;
    TempDir right;
    for (const auto& [p, b] : c.left) write_file(left / p, b);
    for (const auto& [p, b] : c.right) write_file(right / p, b);
    EXPECT_NE(hash_of(left.path()), hash_of(right.path())) << c.name;
  }
}

// The reason for the framing: the two trees of the boundary case above give one and the same
// byte stream in the unframed layout.
TEST(HashTree, UnframedLayoutWouldHaveCollided) {
  // Rebuilds the layout without length prefixes: for each member, the path, a zero byte, the
  // content, then a 0xff byte. With nothing to mark where content ends, separator bytes placed
  // inside one file's content read just like a second member.
  auto unframed = [](const std::vector<std::pair<std::string, std::string>>& members) {
    std::string stream;
    for (const auto& [path, bytes] : members) stream += path + std::string(1, '\0') + bytes + "\xff";
    return base::sha1(stream).value();
  };
  // The one-member tree's content carries the 0xff, the "b" and the zero byte itself, so both
  // streams hash alike.
  EXPECT_EQ(unframed({{"a", "x"}, {"b", "y"}}), unframed({{"a", std::string("x\xff" "b\x00y", 5)}}));
}

// The return code of the unprivileged run tells which check failed: 1 the hash succeeded, 2 wrong
// error kind, 3 the message lacks the member's name, 4 the errno is not EACCES.
TEST(HashTree, UnreadableMemberFailsWithIo) {
  TempDir dir;
  // The folder must be enterable by the unprivileged process, so that only secret.txt, written
  // with mode 0000, is out of reach.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  write_file(dir / "ok.txt", "fine");
  write_file(dir / "secret.txt", "hidden", 0000);
  // Run without privileges, because root would read the file regardless of its mode.
  int outcome = testing::run_unprivileged([&] {
    auto ref = hash_tree(dir.path());
    if (ref) return 1;
    if (ref.error().kind != VersioningErrorKind::Io) return 2;
    if (ref.error().message.find("secret.txt") == std::string::npos) return 3;
    if (ref.error().code != EACCES) return 4;
    return 0;
  });
  EXPECT_EQ(outcome, 0);
}

// A root that does not exist fails with Io and ENOENT, and does not hash as an empty tree.
TEST(HashTree, MissingRootFailsWithIo) {
  TempDir dir;
  auto ref = hash_tree(dir / "absent");
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error().kind, VersioningErrorKind::Io);
  EXPECT_EQ(ref.error().code, ENOENT);
}

TEST(CollectFiles, MemberOrderAndSubtrees) {
  TempDir dir;
  // Each file holds its own path as content. The link and the member under z/.vandrels must not be
  // listed.
  for (const char* p : {"a.txt", "a/b", "a/c/d", "a-b", "B", "z/.vandrels/hidden", "z/y"}) write_file(dir / p, p);
  fs::create_symlink("a.txt", dir / "link");
  std::vector<std::string> all;
  ASSERT_TRUE(collect_files(dir.path(), dir.path(), all));
  // "/" sorts below every byte: a/... before a-b and a.txt; upper case before lower case.
  EXPECT_THAT(all, ElementsAre("B", "a/b", "a/c/d", "a-b", "a.txt", "z/y"));

  // sub already holds "kept", to show that collect_files appends rather than clears. Starting at a
  // still gives paths relative to the first argument, hence "a/b" and not "b". In the full
  // listing, '-' is byte 0x2d and '/' is 0x2f, yet a/b comes before a-b, so the order is not a
  // plain byte comparison of whole path strings.
  std::vector<std::string> sub{"kept"};
  ASSERT_TRUE(collect_files(dir.path(), dir / "a", sub));
  EXPECT_THAT(sub, ElementsAre("kept", "a/b", "a/c/d"));
}

// Only regular files and folders are copied, empty folders included, while the link, the fifo and
// docs/.vandrels are not. dst's parent folders do not exist yet and must be created. Permission
// bits are carried over.
TEST(CopyDirRecursive, CopiesMembersAndFoldersOnly) {
  TempDir src;
  TempDir dst_parent;
  write_file(src / "run.sh", "#!/bin/sh\n", 0755);
  write_file(src / "private.txt", "p", 0600);
  write_file(src / "setuid", "s", 04755);
  write_file(src / "docs/deep/n.md", "note");
  fs::create_directories(src / "empty/inner");
  fs::create_symlink("run.sh", src / "link");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  write_file(src / "docs/.vandrels/state", "not copied");

  const fs::path dst = dst_parent / "new/snapshot";
  ASSERT_TRUE(copy_dir_recursive(src.path(), dst));

  EXPECT_EQ(testing::listing(dst), (std::map<std::string, std::string>{
                                       {"docs", "dir"},
                                       {"docs/deep", "dir"},
                                       {"docs/deep/n.md", "file:note"},
                                       {"empty", "dir"},
                                       {"empty/inner", "dir"},
                                       {"private.txt", "file:p"},
                                       {"run.sh", "file:#!/bin/sh\n"},
                                       {"setuid", "file:s"},
                                   }));
  EXPECT_EQ(testing::mode_of(dst / "run.sh"), 0755u);
  EXPECT_EQ(testing::mode_of(dst / "private.txt"), 0600u);
  EXPECT_EQ(testing::mode_of(dst / "setuid"), 0755u);  // set-id bits are not handed on
  // The copy hashes like its source, because everything left out is something the hash ignores
  // too.
  EXPECT_EQ(hash_of(dst), hash_of(src.path()));
}

TEST(CopyDirRecursive, LargeFilesAndManyFilesCopyExactly) {
  TempDir src;
  TempDir dst;
  std::string big(5 * 1024 * 1024 + 3, '\0');
  // A position-dependent byte pattern, so a misplaced or repeated chunk shows up where a constant
  // fill would hide it. The length is odd, so any power-of-two buffer ends on a partial chunk.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + 7);
  write_file(src / "big.bin", big);
  for (int i = 0; i < 300; ++i) write_file(src / ("many/f" + std::to_string(i)), std::to_string(i));
  ASSERT_TRUE(copy_dir_recursive(src.path(), dst / "copy"));
  EXPECT_EQ(read_file(dst / "copy/big.bin"), big);
  EXPECT_EQ(read_file(dst / "copy/many/f299"), "299");
  EXPECT_EQ(hash_of(dst / "copy"), hash_of(src.path()));
}

// The destination already has files, and d is a link to a folder outside it.
TEST(CopyDirRecursive, ReplacesFilesButNeverWritesThroughLinks) {
  TempDir src;
  TempDir dst;
  TempDir outside;
  write_file(src / "a.txt", "new");
  write_file(src / "d/x.txt", "x");
  write_file(dst / "a.txt", "old and longer");
  write_file(dst / "extra.txt", "left alone");
  fs::create_directory_symlink(outside.path(), dst / "d");

  // The copy must fail with Io and leave outside empty: it does not write through a link in the
  // destination.
  auto copied = copy_dir_recursive(src.path(), dst.path());
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind, VersioningErrorKind::Io);
  EXPECT_TRUE(fs::is_empty(outside.path()));

  // With the link gone, the copy succeeds. a.txt, which was longer before, holds exactly "new",
  // and extra.txt is kept, so an existing destination is merged into, not cleared.
  fs::remove(dst / "d");
  ASSERT_TRUE(copy_dir_recursive(src.path(), dst.path()));
  EXPECT_EQ(read_file(dst / "a.txt"), "new");
  EXPECT_EQ(read_file(dst / "extra.txt"), "left alone");
}

// A ref must be one plain path segment: not empty, not "." or "..", and free of '/', '\\' and NUL.
// The vtree prefix is not required, and "..." passes.
TEST(ValidateFileTreeRef, PlainSegmentsOnly) {
  struct Case {
    std::string ref;
    bool ok;
  };
  const Case cases[] = {
      {"vtree-sha1-0123456789abcdef0123456789abcdef01234567", true},
      {"anything-without-prefix", true},
      {"...", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"/x", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    auto r = validate_file_tree_ref(c.ref);
    EXPECT_EQ(r.has_value(), c.ok) << c.ref;
    // Error details are checked only when a rejection was expected and happened, so a wrongly
    // accepted ref is reported once, by the has_value check.
    if (!c.ok && !r) {
      EXPECT_EQ(r.error().kind, VersioningErrorKind::InvalidLayout);
      EXPECT_THAT(r.error().display(), StartsWith("invalid versioning layout: invalid file tree ref: "));
    }
  }
}

}  // namespace
}  // namespace vandrels::versioning

namespace vandrels::versioning::detail {
namespace {

// The snapshot copy works from the listing that was hashed and refuses a file that changed in
// between, so a snapshot never holds other bytes than its reference names.
TEST(ScannedCopy, RefusesAFileThatChangedSinceItWasHashed) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> change;
    bool refused;
  };
  const Case cases[] = {
      {"unchanged", [](const std::filesystem::path&) {}, false},
      {"appended to", [](const std::filesystem::path& r) { testing::write_file(r / "docs/b.txt", "b plus"); }, true},
      {"same size, new bytes", [](const std::filesystem::path& r) { testing::write_file(r / "docs/b.txt", "B"); }, true},
      {"replaced by another file",
       [](const std::filesystem::path& r) {
         // Same name, size and bytes, but a different file, so the copy must refuse it on
         // something other than content.
         testing::write_file(r / "other", "b");
         std::filesystem::rename(r / "other", r / "docs/b.txt");
       },
       true},
  };
  for (const auto& c : cases) {
    testing::TempDir src;
    testing::TempDir dst;
    testing::write_file(src / "a.txt", "a");
    testing::write_file(src / "docs/b.txt", "b");
    // The listing and its hashes are taken before the change, and copy_scanned works from that
    // same listing, comparing against hashed through expect.
    auto scan = scan_tree(src.path(), true);
    ASSERT_TRUE(scan);
    auto hashed = hash_scanned(src.path(), *scan);
    ASSERT_TRUE(hashed);
    c.change(src.path());
    auto copied = copy_scanned(src.path(), dst / "copy", *scan, {.expect = &*hashed, .start_writeback = true});
    if (!c.refused) {
      ASSERT_TRUE(copied) << c.name << ": " << copied.error().display();
      // The snapshot's own reference equals the one recorded before the copy.
      EXPECT_EQ(hash_tree(dst / "copy").value(), hashed->ref) << c.name;
    } else {
      ASSERT_FALSE(copied) << c.name;
      // The message ends with the full source path of the changed file.
      EXPECT_EQ(copied.error().message, "source tree changed while its snapshot was taken: " + (src / "docs/b.txt").string())
          << c.name;
    }
  }
}

// A write in the same tick of the file clock as the read leaves size and times alone; files
// that fresh are compared by content. Here the recorded content is made to differ while the
// times still match.
TEST(ScannedCopy, AFileTooFreshToJudgeByItsTimesIsComparedByContent) {
  testing::TempDir src;
  testing::write_file(src / "fresh.txt", "fresh");
  auto scan = scan_tree(src.path(), true);
  ASSERT_TRUE(scan);
  auto hashed = hash_scanned(src.path(), *scan);
  ASSERT_TRUE(hashed);
  // Flipping the first byte of the first recorded blob id makes the recorded content disagree with
  // the file, while size and times still match.
  HashedTree unseen_write = *hashed;
  unseen_write.blob_ids[0][0] ^= 0xff;

  testing::TempDir dst;
  // Just after its write, the file is too fresh to judge by its times, so its content is checked
  // and the flipped id causes the refusal.
  auto copied = copy_scanned(src.path(), dst / "fresh", *scan, {.expect = &unseen_write});
  ASSERT_FALSE(copied);
  EXPECT_THAT(copied.error().message, HasSubstr("source tree changed while its snapshot was taken"));

  // Long after the last change, the times alone decide.
  unseen_write.read_started_ns += std::int64_t{3600} * 1'000'000'000;
  // With the read an hour after the file's last change, matching size and times are accepted, and
  // the flipped id goes unseen.
  EXPECT_TRUE(copy_scanned(src.path(), dst / "old", *scan, {.expect = &unseen_write}));
}

}  // namespace
}  // namespace vandrels::versioning::detail
