// The stat cache: files whose stat matches the last checkpoint's are not read again, files
// written in the same tick as they were looked at are, and a cache that cannot be believed
// only costs the time of reading everything.

#include "stat_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "test_support.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
namespace fault = base::fault;
using testing::hash_of;
using testing::TempDir;
using testing::write_file;

std::int64_t ns_of(const timespec& ts) { return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec; }

// One named change made to a folder (the source) or a file (the cache), for tables of cases.
struct Change {
  const char* name;
  std::function<void(const fs::path&)> change;
};

// Waits until a file made in dir now gets a time later than every time of the files below root:
// from then on a checkpoint may trust what it learns about them.
void wait_for_clock_past(const fs::path& root, const fs::path& dir) {
  std::int64_t newest = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    newest = std::max({newest, ns_of(st.st_mtim), ns_of(st.st_ctim)});
  }
  const fs::path probe = dir / "clock-probe";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    write_file(probe, "tick");
    struct stat st {};
    ASSERT_EQ(::stat(probe.c_str(), &st), 0);
    if (ns_of(st.st_mtim) > newest) {
      fs::remove(probe);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  FAIL() << "the file clock did not move";
}

class StatCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(VersioningStore::initialize(root_.path()).value());
    write_file(source_ / "a.txt", "alpha");
    write_file(source_ / "docs/b.txt", "beta");
    write_file(source_ / "docs/deep/c.bin", std::string(300 * 1024, 'c'));  // above the small-file size
  }

  // A checkpoint of the source, and how many files it opened to read.
  std::pair<CheckpointManifest, std::uint64_t> checkpoint_counting_reads(const std::string& id) {
    fault::ScopedPlan plan;
    CheckpointManifest manifest = testing::take_checkpoint(*store_, source_.path(), id);
    return {manifest, plan.count(fault::Op::read)};
  }

  // The checkpoint's snapshot holds the tree its reference names.
  void expect_snapshot_matches(const CheckpointManifest& manifest) {
    EXPECT_EQ(hash_of(store_->file_tree_snapshot(manifest.file_tree_ref).value()), manifest.file_tree_ref);
  }

  fs::path cache_file() const { return detail::stat_cache_path(store_->versioning_root()); }

  TempDir root_;
  TempDir source_;
  std::optional<VersioningStore> store_;
};

TEST_F(StatCacheTest, OnlyFilesWhoseStatChangedAreReadAgain) {
  wait_for_clock_past(source_.path(), root_.path());
  auto [first, first_reads] = checkpoint_counting_reads("cp-1");
  EXPECT_EQ(first_reads, 3u);

  // Nothing read at all: a read would fail.
  {
    fault::ScopedPlan plan({{fault::Op::read, 1, EIO}});
    const CheckpointManifest second = testing::take_checkpoint(*store_, source_.path(), "cp-2");
    EXPECT_EQ(second.file_tree_ref, first.file_tree_ref);
    EXPECT_EQ(plan.count(fault::Op::read), 0u);
  }

  const Change cases[] = {
      {"grown", [](const fs::path& s) { write_file(s / "a.txt", "alpha and more"); }},
      {"same size, new bytes", [](const fs::path& s) { write_file(s / "a.txt", "ALPHA"); }},
      {"replaced by a renamed file",
       [](const fs::path& s) {
         write_file(s / "new", "omega");
         fs::rename(s / "new", s / "a.txt");
       }},
      {"only its mode", [](const fs::path& s) { fs::permissions(s / "a.txt", fs::perms::owner_exec, fs::perm_options::add); }},
  };
  int n = 3;
  for (const Change& c : cases) {
    wait_for_clock_past(source_.path(), root_.path());
    c.change(source_.path());
    auto [manifest, reads] = checkpoint_counting_reads("cp-" + std::to_string(n++));
    EXPECT_EQ(reads, 1u) << c.name;
    EXPECT_EQ(manifest.file_tree_ref, hash_of(source_.path())) << c.name;
    expect_snapshot_matches(manifest);
  }
}

// A checkpoint that learns nothing new leaves the cache file as it is; one that reads a file
// writes a new one.
TEST_F(StatCacheTest, ACheckpointThatLearnsNothingKeepsTheCache) {
  const auto cache_inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(cache_file().c_str(), &st), 0);
    return st.st_ino;
  };
  wait_for_clock_past(source_.path(), root_.path());
  testing::take_checkpoint(*store_, source_.path(), "cp-1");
  const ino_t first = cache_inode();
  const CheckpointManifest same = testing::take_checkpoint(*store_, source_.path(), "cp-2");
  EXPECT_EQ(cache_inode(), first);
  expect_snapshot_matches(same);

  // The same bytes written again: the file is read again (its times are new), its content is the
  // one the cache names, and the cache stays.
  write_file(source_ / "a.txt", "alpha");
  {
    fault::ScopedPlan plan;
    const CheckpointManifest again = testing::take_checkpoint(*store_, source_.path(), "cp-2b");
    EXPECT_EQ(plan.count(fault::Op::read), 1u);
    EXPECT_EQ(again.file_tree_ref, same.file_tree_ref);
  }
  EXPECT_EQ(cache_inode(), first);

  const Change cases[] = {
      {"an edit", [](const fs::path& s) { write_file(s / "a.txt", "ALPHA"); }},
      {"a new file", [](const fs::path& s) { write_file(s / "docs/new.txt", "new"); }},
      {"a file gone", [](const fs::path& s) { fs::remove(s / "docs/new.txt"); }},
      {"a new empty folder", [](const fs::path& s) { fs::create_directories(s / "docs/empty"); }},
  };
  int n = 3;
  for (const Change& c : cases) {
    wait_for_clock_past(source_.path(), root_.path());
    const ino_t before = cache_inode();
    c.change(source_.path());
    const CheckpointManifest manifest = testing::take_checkpoint(*store_, source_.path(), "cp-" + std::to_string(n++));
    EXPECT_NE(cache_inode(), before) << c.name;
    EXPECT_EQ(manifest.file_tree_ref, hash_of(source_.path())) << c.name;
    expect_snapshot_matches(manifest);
  }
}

// The racy case: a file rewritten with the same size in the same second, its modification time
// then set back to the very nanosecond it had, is still seen as changed.
TEST_F(StatCacheTest, ARewriteInTheSameTickWithTheSameSizeAndTimeIsSeen) {
  struct Case {
    const char* name;
    bool in_place;  // written through the same inode, or a new file renamed over it
  };
  const Case cases[] = {{"rewritten in place", true}, {"replaced by rename", false}};
  int n = 0;
  for (const Case& c : cases) {
    write_file(source_ / "a.txt", "aaaa");
    struct stat before {};
    ASSERT_EQ(::stat((source_ / "a.txt").c_str(), &before), 0);
    const CheckpointManifest first = testing::take_checkpoint(*store_, source_.path(), "racy-" + std::to_string(n++));

    const fs::path target = source_ / "a.txt";
    const fs::path written = c.in_place ? target : source_ / "a.new";
    const int fd = ::open(written.c_str(), O_WRONLY | O_TRUNC | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "bbbb", 4), 4);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
    if (!c.in_place) fs::rename(written, target);
    const timespec same[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, target.c_str(), same, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(ns_of(after.st_mtim), ns_of(before.st_mtim));

    const CheckpointManifest second = testing::take_checkpoint(*store_, source_.path(), "racy-" + std::to_string(n++));
    EXPECT_NE(second.file_tree_ref, first.file_tree_ref) << c.name;
    EXPECT_EQ(second.file_tree_ref, hash_of(source_.path())) << c.name;
    expect_snapshot_matches(second);
  }
}

// The trust rule itself, with times set exactly: an entry counts only when the file is the one
// recorded and its times are older than the tick the recording scan started in.
TEST(StatCacheRule, TrustsOnlyMatchingEntriesOlderThanTheScan) {
  const detail::FileIdentity recorded{1, 2, 5, 1'000, 2'000};
  struct Case {
    const char* name;
    detail::FileIdentity now;
    std::int64_t scan_started_ns;
    bool trusted;
  };
  const Case cases[] = {
      {"unchanged, changed before the scan", recorded, 2'001, true},
      {"change time in the scan's tick", recorded, 2'000, false},
      {"modification time after the scan started", {1, 2, 5, 3'000, 3'000}, 2'001, false},
      {"other size", {1, 2, 6, 1'000, 2'000}, 2'001, false},
      {"other inode", {1, 3, 5, 1'000, 2'000}, 2'001, false},
      {"other device", {9, 2, 5, 1'000, 2'000}, 2'001, false},
      {"other change time", {1, 2, 5, 1'000, 1'500}, 2'001, false},
  };
  for (const Case& c : cases) {
    detail::StatCache cache;
    cache.started_ns = c.scan_started_ns;
    cache.files.push_back(detail::CachedFile{"a.txt", recorded, 0644, {}});
    cache.build_index();
    EXPECT_EQ(cache.trusted("a.txt", c.now) != nullptr, c.trusted) << c.name;
    EXPECT_EQ(cache.trusted("b.txt", c.now), nullptr) << c.name;
  }
}

TEST_F(StatCacheTest, ACacheThatCannotBeBelievedIsIgnored) {
  const Change cases[] = {
      {"missing", [](const fs::path& f) { fs::remove(f); }},
      {"empty", [](const fs::path& f) { write_file(f, ""); }},
      {"cut short", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2); }},
      {"one byte flipped",
       [](const fs::path& f) {
         std::string bytes = testing::read_file(f);
         bytes[bytes.size() - 30] ^= 0x01;
         write_file(f, bytes);
       }},
      {"longer than it says", [](const fs::path& f) { write_file(f, testing::read_file(f) + "x"); }},
      {"not a cache at all", [](const fs::path& f) { write_file(f, std::string(4096, 'z')); }},
      {"a folder in its place",
       [](const fs::path& f) {
         fs::remove(f);
         fs::create_directory(f);
       }},
  };
  int n = 0;
  for (const Change& c : cases) {
    write_file(source_ / "a.txt", "before " + std::string(c.name));
    wait_for_clock_past(source_.path(), root_.path());
    testing::take_checkpoint(*store_, source_.path(), "ok-" + std::to_string(n));
    ASSERT_TRUE(fs::is_regular_file(cache_file())) << c.name;
    c.change(cache_file());
    // The damage is rewritten in place within the clock's tick; a new process reads the file.
    detail::forget_remembered_stat_cache();
    auto [manifest, reads] = checkpoint_counting_reads("after-" + std::to_string(n++));
    EXPECT_EQ(reads, 3u) << c.name;  // everything read again
    EXPECT_EQ(manifest.file_tree_ref, hash_of(source_.path())) << c.name;
    if (fs::is_directory(cache_file())) fs::remove(cache_file());
  }
}

// A cache is for the folder it was made from: the same store checkpointing another folder
// with the same names and sizes does not take the first folder's contents for its own.
TEST_F(StatCacheTest, ACacheOfAnotherFolderIsIgnored) {
  TempDir other;
  write_file(other / "a.txt", "ALPHA");
  write_file(other / "docs/b.txt", "BETA");
  write_file(other / "docs/deep/c.bin", std::string(300 * 1024, 'C'));
  wait_for_clock_past(source_.path(), root_.path());
  testing::take_checkpoint(*store_, source_.path(), "mine");
  auto [manifest, reads] = [&] {
    fault::ScopedPlan plan;
    CheckpointManifest m = testing::take_checkpoint(*store_, other.path(), "other");
    return std::pair{m, plan.count(fault::Op::read)};
  }();
  EXPECT_EQ(reads, 3u);
  EXPECT_EQ(manifest.file_tree_ref, hash_of(other.path()));
}

}  // namespace
}  // namespace vandrels::versioning
