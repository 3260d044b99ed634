/*
 * Tests of the version store's setup and its JSON writer. initialize builds the folder layout and
 * a bare git repository under the workspace root. A second call changes nothing, and a later call
 * rebuilds only the missing parts. It refuses a plain file where a folder belongs and leaves it in
 * place, and it removes temporaries whose name carries the pid of a dead process.
 * write_json_atomic is checked for its exact pretty output, for leaving no temporary behind, and
 * for leaving the old target untouched when it fails; error kinds are checked for their display
 * prefixes.
 */
#include "vandrels/versioning/store.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"
#include "vandrels/git/libgit2.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The rc check comes first, so git_repository_is_bare is only asked about a repository that
// opened; any failed open answers false.
bool is_bare_repository(const fs::path& path) {
  git::initialize();
  git_repository* raw = nullptr;
  const int rc = git_repository_open_bare(&raw, path.c_str());
  const git::Repository repo(raw);
  return rc == 0 && git_repository_is_bare(repo.get());
}

// The folders initialize must create, each empty right after a fresh call; oplog.jsonl is not
// among them and is checked separately to be absent.
const char* const kStoreDirs[] = {"lanes/main", "checkpoints", "save_points", "workspace_archives", "objects/file_trees",
                                  "conflicts"};

TEST(Initialize, CreatesTheWholeStoreUnderAMissingRoot) {
  TempDir dir;
  const fs::path root = dir / "not/yet/there";
  auto store = VersioningStore::initialize(root);
  ASSERT_TRUE(store) << store.error().display();
  const fs::path vr = root / ".vandrels/versioning";
  EXPECT_EQ(store->workspace_root(), root);
  EXPECT_EQ(store->versioning_root(), vr);
  for (const char* d : kStoreDirs) {
    EXPECT_TRUE(fs::is_directory(vr / d)) << d;
    EXPECT_TRUE(fs::is_empty(vr / d)) << d;
  }
  EXPECT_TRUE(is_bare_repository(vr / "git"));
  EXPECT_FALSE(fs::exists(vr / "oplog.jsonl"));
}

// The listing before and after a repeat call must match entry for entry. Then git and conflicts
// are deleted while save_points holds a file, and the third call must bring both back without
// emptying save_points.
TEST(Initialize, IsIdempotentAndRepairsOnlyWhatIsMissing) {
  TempDir dir;
  auto first = VersioningStore::initialize(dir.path());
  ASSERT_TRUE(first);
  const auto before = listing(dir.path());
  auto second = VersioningStore::initialize(dir.path());
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(listing(dir.path()), before);

  const fs::path vr = first->versioning_root();
  write_file(vr / "save_points/keep.json", "{}");
  fs::remove_all(vr / "git");
  fs::remove_all(vr / "conflicts");
  ASSERT_TRUE(VersioningStore::initialize(dir.path()));
  EXPECT_TRUE(is_bare_repository(vr / "git"));
  EXPECT_TRUE(fs::is_directory(vr / "conflicts"));
  EXPECT_EQ(read_file(vr / "save_points/keep.json"), "{}");
}

// Each case plants a regular file where initialize expects a folder; the kind and display prefix
// show which step failed, and the planted file must survive.
TEST(Initialize, RefusesABrokenStoreAndLeavesItAsFound) {
  struct Case {
    const char* name;
    const char* plant;  // made a regular file before initialize
    VersioningErrorKind kind;
    const char* prefix;
  };
  const Case cases[] = {
      {"git is a plain file", "git", VersioningErrorKind::GitOpen, "libgit2 open error: "},
      {"checkpoints is a plain file", "checkpoints", VersioningErrorKind::Io, "versioning io error: "},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path vr = dir / ".vandrels/versioning";
    write_file(vr / c.plant, "");
    auto store = VersioningStore::initialize(dir.path());
    ASSERT_FALSE(store) << c.name;
    EXPECT_EQ(store.error().kind, c.kind) << c.name;
    EXPECT_THAT(store.error().display(), StartsWith(c.prefix)) << c.name;
    EXPECT_TRUE(fs::is_regular_file(vr / c.plant)) << c.name;
  }
  // Folders before the failing one stay; later ones are not made.
  TempDir dir;
  // With checkpoints blocked, lanes/main exists and save_points and git do not, which pins
  // initialize's creation order and shows it stops at the first failure.
  write_file(dir / ".vandrels/versioning/checkpoints", "");
  ASSERT_FALSE(VersioningStore::initialize(dir.path()));
  EXPECT_TRUE(fs::is_directory(dir / ".vandrels/versioning/lanes/main"));
  EXPECT_FALSE(fs::exists(dir / ".vandrels/versioning/save_points"));
  EXPECT_FALSE(fs::exists(dir / ".vandrels/versioning/git"));
}

// An existing but empty git folder is not taken as missing: initialize reports GitOpen rather than
// creating a repository inside it, and the folder stays empty.
TEST(Initialize, AnEmptyFolderAsGitIsNoRepository) {
  TempDir dir;
  fs::create_directories(dir / ".vandrels/versioning/git");
  auto store = VersioningStore::initialize(dir.path());
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().kind, VersioningErrorKind::GitOpen);
  EXPECT_TRUE(fs::is_empty(dir / ".vandrels/versioning/git"));
}

// A process id that is not running any more: a child that has ended and been reaped.
pid_t dead_pid() {
  // The child exits at once and waitpid reaps it, so the pid answered names no running process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// Temporaries are matched by the pid inside their name. The dead pid's snapshot, record and
// near-root oplog temporary must go, while the one named with this process's pid stays. Finished
// files and a .tmp- name without that shape also stay.
TEST(Initialize, SweepsTheTemporariesOfAKilledWriterAndLeavesLiveOnes) {
  TempDir dir;
  const VersioningStore store = VersioningStore::initialize(dir.path()).value();
  const VersioningLayout paths = store.layout();
  const pid_t dead = dead_pid();
  // Only its shape matters here, a file-tree reference prefix followed by digits, so snapshot
  // temporaries can embed it.
  const std::string ref = "vtree-sha1-0123456789012345678901234567890123456789";
  const fs::path dead_snapshot = paths.file_trees / fmt::format(".tmp-{}-{}-0", ref, dead);
  const fs::path live_snapshot = paths.file_trees / fmt::format(".tmp-{}-{}-3", ref, ::getpid());
  const fs::path dead_record = paths.save_points / fmt::format(".ab.json.{}-1-2f.tmp", dead);
  const fs::path dead_manifest_near_root = paths.versioning_root / fmt::format(".oplog.jsonl.{}-0-1.tmp", dead);
  const fs::path kept[] = {paths.file_trees / ref, paths.save_points / "ab.json", paths.file_trees / ".tmp-not-ours"};
  write_file(dead_snapshot / "docs/big.bin", std::string(4096, 'x'));
  write_file(live_snapshot / "a.txt", "being written");
  write_file(dead_record, "{");
  write_file(dead_manifest_near_root, "{");
  for (const fs::path& path : kept) write_file(path / "x", "x");

  ASSERT_TRUE(VersioningStore::initialize(dir.path()));
  EXPECT_FALSE(testing::present(dead_snapshot));
  EXPECT_FALSE(testing::present(dead_record));
  EXPECT_FALSE(testing::present(dead_manifest_near_root));
  EXPECT_TRUE(testing::present(live_snapshot / "a.txt"));
  for (const fs::path& path : kept) EXPECT_TRUE(testing::present(path / "x")) << path;
}

TEST(Layout, PathsFollowTheRoots) {
  TempDir dir;
  auto store = VersioningStore::initialize(dir / "ws");
  ASSERT_TRUE(store);
  const fs::path vr = dir / "ws/.vandrels/versioning";
  const VersioningLayout l = store->layout();
  // The expected layout lists the roots in the struct's field order: workspace root, versioning
  // root, then each folder below it, with the oplog file last.
  EXPECT_EQ(l, (VersioningLayout{dir / "ws", vr, vr / "git", vr / "lanes", vr / "checkpoints", vr / "save_points",
                                 vr / "workspace_archives", vr / "objects/file_trees", vr / "conflicts",
                                 vr / "oplog.jsonl"}));
}

struct Sample {
  std::string name;
  std::vector<std::string> tags;
  std::vector<std::string> none;
  std::uint64_t count = 0;
};
// Rename::None keeps the field names exactly as spelled, so the JSON keys below match the member
// names.
constexpr auto describe(base::Tag<Sample>) {
  return base::record<Sample>("Sample", base::field("name", &Sample::name), base::field("tags", &Sample::tags),
                              base::field("none", &Sample::none), base::field("count", &Sample::count))
      .rule(base::Rename::None);
}

TEST(WriteJsonAtomic, WritesPrettyJsonAndLeavesNoTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "save_points/ab.json";
  // The name mixes non-ASCII letters and quotes. The expected text keeps the UTF-8 bytes as they
  // are, escapes only the quotes, indents by two spaces, prints the empty vector as [] and ends
  // without a newline.
  ASSERT_TRUE(write_json_atomic(target, Sample{"Grüße \"q\"", {"x", "y"}, {}, 7}));
  EXPECT_EQ(read_file(target),
            "{\n"
            "  \"name\": \"Grüße \\\"q\\\"\",\n"
            "  \"tags\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"count\": 7\n"
            "}");
  // A second write must replace the first, and afterwards save_points holds only ab.json, so no
  // temporary outlives either write.
  ASSERT_TRUE(write_json_atomic(target, Sample{"second", {}, {}, 8}));
  EXPECT_THAT(read_file(target), HasSubstr("\"second\""));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir / "save_points")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"ab.json"});
}

TEST(WriteJsonAtomic, RefusesTextThatWouldNotReadBack) {
  TempDir dir;
  const fs::path target = dir / "r.json";
  write_file(target, "old");
  // \xff alone is not valid UTF-8, so the write is refused as Json. The old content stays, and the
  // folder still holds exactly one entry.
  auto written = write_json_atomic(target, Sample{"bad \xff byte", {}, {}, 0});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, VersioningErrorKind::Json);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WriteJsonAtomic, AFolderInTheWayFailsWithIoAndKeepsIt) {
  TempDir dir;
  fs::create_directories(dir / "target.json/inner");
  // A folder with contents at the target path gives an Io error, and the folder and its inner
  // entry are left as they were.
  auto written = write_json_atomic(dir / "target.json", Sample{});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, VersioningErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(dir / "target.json/inner"));
}

TEST(VersioningErrorDisplay, EachKindHasItsPrefix) {
  // display() is the kind's prefix followed by the message; the errno passed to io does not appear
  // in the text.
  EXPECT_EQ(VersioningError::io("open x: No such file or directory", ENOENT).display(),
            "versioning io error: open x: No such file or directory");
  EXPECT_EQ(VersioningError::json("missing field `id`").display(), "versioning json error: missing field `id`");
  EXPECT_EQ(VersioningError::git_init("m").display(), "libgit2 init error: m");
  EXPECT_EQ(VersioningError::git_open("m").display(), "libgit2 open error: m");
  EXPECT_EQ(VersioningError::git_hash("m").display(), "libgit2 hash error: m");
  EXPECT_EQ(VersioningError::invalid_layout("m").display(), "invalid versioning layout: m");
}

}  // namespace
}  // namespace vandrels::versioning
