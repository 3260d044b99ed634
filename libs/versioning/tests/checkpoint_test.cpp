/*
 * Tests the checkpoint part of the versioning store: how it numbers each device's oplog lines,
 * writes a checkpoint's manifest, oplog line and file-tree snapshot, and reads manifests back.
 * `next_device_sequence` is checked straight against hand-written oplog files. `CheckpointTest`
 * gives each test a fresh store and a source tree holding `a.txt` with "abc". Those tests call
 * `create_checkpoint`, which in the checks below rejects bad input before writing, takes the store
 * lock, checks the device sequence, copies or reuses the snapshot, then writes the manifest and
 * appends the log line. The last test kills a child process at each counted file operation and
 * checks that the store still reopens, restores and checkpoints correctly.
 */
#include "vandrels/versioning/checkpoint.hpp"

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include "test_support.hpp"
#include "tree_scan.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The oplog line of sequence `seq` for `device`, as the store writes it.
std::string line(const std::string& device, std::uint64_t seq, const std::string& kind = "ManualEdit") {
  // Builds compact JSON with no spaces, `parent` and `pre` as null and `post` fixed to "cp".
  // Byte-exact comparisons and the torn-line cases rely on that shape, for example cutting `full`
  // in half.
  return "{\"id\":\"op-" + device + "-" + std::to_string(seq) + "\",\"parent\":null,\"workspace\":\"ws\","
         "\"originating_device\":\"" + device + "\",\"device_sequence\":" + std::to_string(seq) +
         ",\"kind\":\"" + kind + "\",\"at_unix_millis\":1,\"pre\":null,\"post\":\"cp\",\"audit_ref\":\"au\"}";
}

TEST(NextDeviceSequence, ReadsTheLogLineByLine) {
  // Holds A's sequences 1 to 3 followed by B's 1 to 7, so each device's highest sequence is found
  // among the other device's lines.
  std::string a123_b1to7;
  for (int i = 1; i <= 3; ++i) a123_b1to7 += line("A", i) + "\n";
  for (int i = 1; i <= 7; ++i) a123_b1to7 += line("B", i) + "\n";
  // A complete line for sequence 9 that is cut in half below. If the torn line were counted, the
  // expected next value would be 10 rather than 2.
  const std::string full = line("A", 9);
  struct Case {
    const char* name;
    std::optional<std::string> log;  // nothing: the file does not exist
    std::string device;
    std::optional<std::uint64_t> next;
    // The defaults make a failing case check only the kind Json, because `HasSubstr` on an empty
    // message matches any text.
    VersioningErrorKind kind = VersioningErrorKind::Json;
    std::string message = {};
  };
  // Results are one past the highest sequence for the exact device string. "highest, not last"
  // holds 5 then 2 and gives 6. A torn final line is skipped ("torn last line" gives 2), but a
  // broken line anywhere else fails the whole read, even when it belongs to another device.
  const Case cases[] = {
      {"no log yet", std::nullopt, "A", 1},
      {"empty log", "", "A", 1},
      {"A after 1..3", a123_b1to7, "A", 4},
      {"B after 1..7", a123_b1to7, "B", 8},
      {"case differs", a123_b1to7, "a", 1},
      {"spaces around", a123_b1to7, " A", 1},
      {"highest, not last", line("A", 5) + "\n" + line("A", 2) + "\n", "A", 6},
      {"CR LF line ends", line("A", 1) + "\r\n" + line("A", 2) + "\r\n", "A", 3},
      {"blank lines", "\n" + line("A", 1) + "\n  \t\n\r\n\n" + line("A", 2) + "\n\n", "A", 3},
      {"unterminated last line counts", line("A", 1) + "\n" + line("A", 2), "A", 3},
      {"unterminated CR LF last line", line("A", 1) + "\r\n" + line("A", 2) + "\r", "A", 3},
      {"torn last line is left out", line("A", 1) + "\n" + full.substr(0, full.size() / 2), "A", 2},
      {"torn inside a UTF-8 sequence", line("A", 1) + "\n{\"id\":\"\xc3", "A", 2},
      {"any kind, no parent or pre",
       "{\"id\":\"x\",\"workspace\":\"w\",\"originating_device\":\"A\",\"device_sequence\":4,\"kind\":\"whatever\","
       "\"at_unix_millis\":-5,\"post\":\"p\",\"audit_ref\":\"a\",\"extra\":[1]}\n",
       "A", 5},
      {"an empty object", "{}\n", "A", std::nullopt, VersioningErrorKind::Json, "missing field"},
      {"an unterminated empty object", line("A", 1) + "\n{}", "A", std::nullopt, VersioningErrorKind::Json,
       "missing field"},
      {"garbage in the middle", line("A", 1) + "\nnot json\n" + line("A", 2) + "\n", "A", std::nullopt},
      {"a torn line that is not last", full.substr(0, 20) + "\n" + line("A", 2) + "\n", "A", std::nullopt},
      {"other device's broken line", line("B", 1).substr(0, 30) + "\n" + line("A", 1) + "\n", "A", std::nullopt},
      {"repeated key", "{\"id\":\"x\"," + line("A", 1).substr(1) + "\n", "A", std::nullopt, VersioningErrorKind::Json,
       "duplicate field `id`"},
      {"negative sequence", "{\"id\":\"x\",\"workspace\":\"w\",\"originating_device\":\"A\",\"device_sequence\":-1,"
                            "\"kind\":\"k\",\"at_unix_millis\":1,\"post\":\"p\",\"audit_ref\":\"a\"}\n",
       "A", std::nullopt},
      {"invalid UTF-8 in a line", line("A", 1).substr(0, 8) + "\xff" + line("A", 1).substr(8) + "\n", "A",
       std::nullopt, VersioningErrorKind::Io, "not valid UTF-8"},
      {"blank device", a123_b1to7, " \t", std::nullopt, VersioningErrorKind::InvalidLayout,
       "checkpoint missing originating device"},
  };
  // Each case gets its own directory, so no case sees another case's log.
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path log = dir / "oplog.jsonl";
    // When `log` is nullopt, no file is written and the store is asked about a path that does not
    // exist. The expected result is 1.
    if (c.log) write_file(log, *c.log);
    auto next = next_device_sequence(log, DeviceId(c.device));
    if (c.next) {
      ASSERT_TRUE(next) << c.name << ": " << next.error().display();
      EXPECT_EQ(*next, *c.next) << c.name;
    } else {
      ASSERT_FALSE(next) << c.name;
      EXPECT_EQ(next.error().kind, c.kind) << c.name << ": " << next.error().display();
      EXPECT_THAT(next.error().message, HasSubstr(c.message)) << c.name;
    }
  }
}

// Each test starts with a store initialized under `root_` and a separate source tree `source_` to
// checkpoint from.
class CheckpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // `initialize` returns a result, so the store is kept in an optional and only filled in after
    // the check succeeds.
    auto s = VersioningStore::initialize(root_.path());
    ASSERT_TRUE(s) << s.error().display();
    store_.emplace(std::move(*s));
    // The rest of the file relies on this single file with this content: `kAbcRef` and the
    // snapshot checks assume it.
    write_file(source_ / "a.txt", "abc");
  }

  // Returns input that passes every check. Tests change one field to provoke a single failure.
  // `seq` must be exactly the next sequence for `device` in the oplog, or the checkpoint is
  // refused.
  CheckpointInput input(const std::string& id, std::uint64_t seq, const std::string& device = "device-local-install") {
    CheckpointInput in;
    in.checkpoint_id = CheckpointId(id);
    in.oplog_id = OplogId("op-" + id);
    in.workspace_id = WorkspaceId("ws-1");
    in.originating_device = DeviceId(device);
    in.audit_ref = AuditEventId("audit-" + id);
    in.source_root = source_.path();
    in.structured_state_ref = "state-" + id;
    in.agent_memory_ref = "memory-" + id;
    in.thread_context_ref = "thread-" + id;
    in.audit_refs = {AuditEventId("audit-" + id)};
    in.device_sequence = seq;
    // A fixed time, so the logged line can be compared byte for byte.
    in.at_unix_millis = 1700000000123;
    in.schema_version = 4;
    in.kind = OpKind::ManualEdit;
    return in;
  }

  VersioningLayout paths() const { return store_->layout(); }
  // The trees the store keeps, as snapshot folders or file lists (and anything left beside them).
  std::vector<std::string> snapshot_names() const {
    std::vector<std::string> names;
    // Both folders are scanned so that no snapshot is missed, whatever form it was kept in.
    for (const fs::path& dir : {paths().file_trees, paths().versioning_root / "objects" / "file_lists"}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    // After sorting, duplicates collapse, so a reference present in both folders counts only once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
  }
  // Calls `.value()`, so asking for a reference the store cannot locate ends the test instead of
  // returning a path.
  fs::path snapshot(const std::string& ref) const { return store_->file_tree_snapshot(ref).value(); }

  TempDir root_;
  TempDir source_;
  std::optional<VersioningStore> store_;
};

// The tree reference the tests expect for the fixture's source, which holds only `a.txt` with
// "abc".
constexpr const char* kAbcRef = "vtree-sha1-bf7136b8099b7d3a21e927089e1101c52e1f154c";

// The manifest is pretty-printed with two-space indentation and no trailing newline, and embedded
// quotes are escaped. The oplog line is compact and ends in a newline.
TEST_F(CheckpointTest, WritesTheManifestAndTheLogLineByteForByte) {
  CheckpointInput in = input("cp-1", 1);
  in.audit_refs = {AuditEventId("audit-1"), AuditEventId("audit-\"2\"")};
  in.db_event_position = 0;
  auto record = store_->create_checkpoint(in);
  ASSERT_TRUE(record) << record.error().display();

  EXPECT_EQ(read_file(paths().checkpoints / "cp-1/manifest.json"),
            "{\n"
            "  \"id\": \"cp-1\",\n"
            "  \"originating_device\": \"device-local-install\",\n"
            "  \"device_sequence\": 1,\n"
            "  \"file_tree_ref\": \"" + std::string(kAbcRef) + "\",\n"
            "  \"structured_state_ref\": \"state-cp-1\",\n"
            "  \"agent_memory_ref\": \"memory-cp-1\",\n"
            "  \"thread_context_ref\": \"thread-cp-1\",\n"
            "  \"db_event_position\": 0,\n"
            "  \"schema_version\": 4,\n"
            "  \"audit_refs\": [\n"
            "    \"audit-1\",\n"
            "    \"audit-\\\"2\\\"\"\n"
            "  ]\n"
            "}");
  EXPECT_EQ(read_file(paths().oplog),
            "{\"id\":\"op-cp-1\",\"parent\":null,\"workspace\":\"ws-1\",\"originating_device\":\"device-local-install\","
            "\"device_sequence\":1,\"kind\":\"ManualEdit\",\"at_unix_millis\":1700000000123,\"pre\":null,"
            "\"post\":\"cp-1\",\"audit_ref\":\"audit-cp-1\"}\n");

  EXPECT_EQ(record->manifest.file_tree_ref, kAbcRef);
  EXPECT_EQ(record->oplog.post, CheckpointId("cp-1"));
  auto read_back = store_->read_checkpoint_manifest(CheckpointId("cp-1"));
  ASSERT_TRUE(read_back);
  EXPECT_EQ(*read_back, record->manifest);
  // One checkpoint leaves exactly one snapshot, and the snapshot holds the copied file content.
  EXPECT_EQ(snapshot_names(), std::vector<std::string>{kAbcRef});
  EXPECT_EQ(read_file(snapshot(kAbcRef) / "a.txt"), "abc");

  // The second line carries a parent, a pre checkpoint, another kind and a negative time. The
  // `HasSubstr` starting with "\n" shows that it is appended after the first line's newline.
  CheckpointInput next = input("cp-2", 2);
  next.parent = OplogId("op-cp-1");
  next.pre = CheckpointId("cp-1");
  next.kind = OpKind::Import;
  next.at_unix_millis = -1;
  ASSERT_TRUE(store_->create_checkpoint(next));
  EXPECT_THAT(read_file(paths().oplog),
              HasSubstr("\n{\"id\":\"op-cp-2\",\"parent\":\"op-cp-1\",\"workspace\":\"ws-1\",\"originating_device\":"
                        "\"device-local-install\",\"device_sequence\":2,\"kind\":\"Import\",\"at_unix_millis\":-1,"
                        "\"pre\":\"cp-1\",\"post\":\"cp-2\",\"audit_ref\":\"audit-cp-2\"}\n"));
}

TEST_F(CheckpointTest, TheSequenceMustBeExactlyTheNextOne) {
  const auto before = listing(root_.path());
  // With an empty log the only sequence accepted is 1. Both 0 and 2 give the same message naming
  // the expected and found values.
  for (std::uint64_t wrong : {0ull, 2ull}) {
    auto record = store_->create_checkpoint(input("cp-x", wrong));
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().display(),
              "invalid versioning layout: device sequence must increase for device-local-install: expected 1, found " +
                  std::to_string(wrong));
  }
  // An unchanged directory listing shows that a rejected sequence writes nothing.
  EXPECT_EQ(listing(root_.path()), before);

  ASSERT_TRUE(store_->create_checkpoint(input("cp-1", 1)));
  // Sequences are counted per device, so another device also starts at 1, and both devices then
  // expect 2.
  ASSERT_TRUE(store_->create_checkpoint(input("cp-b", 1, "other-device")));
  EXPECT_EQ(store_->next_device_sequence(DeviceId("device-local-install")).value(), 2u);
  EXPECT_EQ(store_->next_device_sequence(DeviceId("other-device")).value(), 2u);
  // Reusing an already recorded sequence is refused in the same way as skipping one.
  auto stale = store_->create_checkpoint(input("cp-2", 1));
  ASSERT_FALSE(stale);
  EXPECT_THAT(stale.error().message, HasSubstr("expected 2, found 1"));
}

TEST_F(CheckpointTest, RefusesInputThatCannotBeRecordedBeforeWritingAnything) {
  struct Case {
    const char* name;
    std::function<void(CheckpointInput&)> spoil;
    std::string message;
  };
  // Every case is a layout error with an exact message. A source that is a plain file is reported
  // as not existing, an empty id gets a message ending in the empty id, and a blank device is
  // caught even though only spaces were given.
  const Case cases[] = {
      {"missing source", [&](CheckpointInput& in) { in.source_root = source_ / "absent"; },
       "source tree does not exist: " + (source_ / "absent").string()},
      {"source is a file", [&](CheckpointInput& in) { in.source_root = source_ / "a.txt"; },
       "source tree does not exist: " + (source_ / "a.txt").string()},
      {"id leaves the store", [](CheckpointInput& in) { in.checkpoint_id = CheckpointId("../escape"); },
       "invalid checkpoint id: ../escape"},
      {"empty id", [](CheckpointInput& in) { in.checkpoint_id = CheckpointId(""); }, "invalid checkpoint id: "},
      {"workspace id not UTF-8", [](CheckpointInput& in) { in.workspace_id = WorkspaceId("ws-\xff"); },
       "checkpoint input workspace_id is not valid UTF-8"},
      {"audit ref not UTF-8", [](CheckpointInput& in) { in.audit_refs.emplace_back("\xc3"); },
       "checkpoint input audit_refs is not valid UTF-8"},
      {"an archive reason as kind", [](CheckpointInput& in) { in.kind = OpKind::ManualArchive; },
       "unknown oplog operation kind: ManualArchive"},
      {"blank device", [](CheckpointInput& in) { in.originating_device = DeviceId("  "); },
       "checkpoint missing originating device"},
  };
  // One listing taken before all cases, compared after each case, shows that no failed attempt
  // leaves files behind for the next one.
  const auto before = listing(root_.path());
  for (const auto& c : cases) {
    CheckpointInput in = input("cp-1", 1);
    c.spoil(in);
    auto record = store_->create_checkpoint(in);
    ASSERT_FALSE(record) << c.name;
    EXPECT_EQ(record.error().kind, VersioningErrorKind::InvalidLayout) << c.name;
    EXPECT_EQ(record.error().message, c.message) << c.name;
    EXPECT_EQ(listing(root_.path()), before) << c.name;
  }
  // The "../escape" id must not have created anything outside the store.
  EXPECT_FALSE(fs::exists(root_ / "escape"));
}

TEST_F(CheckpointTest, AnUnchangedTreeSharesItsSnapshot) {
  ASSERT_TRUE(store_->create_checkpoint(input("cp-1", 1)));
  // A marker inside the snapshot shows whether the second checkpoint copied again.
  write_file(snapshot(kAbcRef) / "marker", "m");
  auto second = store_->create_checkpoint(input("cp-2", 2));
  ASSERT_TRUE(second);
  // The same content gives the same reference, and the existing snapshot is reused as it stands.
  EXPECT_EQ(second->manifest.file_tree_ref, kAbcRef);
  EXPECT_EQ(snapshot_names(), std::vector<std::string>{kAbcRef});
  EXPECT_TRUE(fs::exists(snapshot(kAbcRef) / "marker"));

  // A one-byte change in content produces a new reference and a second snapshot. Hashing that
  // snapshot again gives back its own reference.
  write_file(source_ / "a.txt", "abd");
  auto third = store_->create_checkpoint(input("cp-3", 3));
  ASSERT_TRUE(third);
  EXPECT_NE(third->manifest.file_tree_ref, kAbcRef);
  EXPECT_EQ(snapshot_names().size(), 2u);
  EXPECT_EQ(hash_tree(snapshot(third->manifest.file_tree_ref)).value(), third->manifest.file_tree_ref);
}

// A copy cut short (here by a file-size limit, as a full disk would) leaves nothing under the
// reference, so the next checkpoint of that content copies again instead of reusing a part.
TEST_F(CheckpointTest, ACopyCutShortLeavesNoSnapshotBehind) {
  write_file(source_ / "docs/small.txt", "small");
  // This file is larger than the 64 KiB size limit set in the child, so copying it must fail.
  write_file(source_ / "docs/zz-large.bin", std::string(256 * 1024, 'L'));
  // The reference is computed up front so the retry below can be compared against it.
  const std::string ref = hash_tree(source_.path()).value();
  // The limit applies only inside the child process, so the parent can inspect the store
  // afterwards and retry without the limit.
  const int outcome = testing::run_in_child([&] {
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process. The error can then be returned and checked.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64 * 1024, 64 * 1024};
    // The child returns 0 only if the checkpoint failed with an I/O error carrying EFBIG. It
    // returns 10 if the limit could not be set, 1 on unexpected success and 2 on any other error.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    auto record = store_->create_checkpoint(input("cp-1", 1));
    if (record) return 1;
    return record.error().kind == VersioningErrorKind::Io && record.error().code == EFBIG ? 0 : 2;
  });
  ASSERT_EQ(outcome, 0);
  // The failed attempt left no snapshot, no oplog and no checkpoint folder.
  EXPECT_TRUE(snapshot_names().empty());
  EXPECT_FALSE(fs::exists(paths().oplog));
  EXPECT_FALSE(fs::exists(paths().checkpoints / "cp-1"));

  // Sequence 1 is still the next one, because nothing was logged, and the full tree is now copied
  // under the reference.
  auto record = store_->create_checkpoint(input("cp-1", 1));
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->manifest.file_tree_ref, ref);
  EXPECT_EQ(snapshot_names(), std::vector<std::string>{ref});
  EXPECT_EQ(hash_tree(snapshot(ref)).value(), ref);
}

// Reusing a checkpoint id is allowed if the sequence is new. The manifest is overwritten and the
// log gains a second line.
TEST_F(CheckpointTest, AnExistingIdGetsItsManifestReplacedAndASecondLine) {
  ASSERT_TRUE(store_->create_checkpoint(input("cp-1", 1)));
  CheckpointInput again = input("cp-1", 2);
  again.structured_state_ref = "replaced";
  ASSERT_TRUE(store_->create_checkpoint(again));
  EXPECT_EQ(store_->read_checkpoint_manifest(CheckpointId("cp-1"))->structured_state_ref, "replaced");
  const std::string log = read_file(paths().oplog);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
  // No spaces in the whole log shows that every line is written compact.
  EXPECT_EQ(std::count(log.begin(), log.end(), ' '), 0);
}

TEST_F(CheckpointTest, ATornLastLineIsCutOffBeforeTheNextAppend) {
  ASSERT_TRUE(store_->create_checkpoint(input("cp-1", 1)));
  const std::string good = read_file(paths().oplog);
  // A crash in the middle of the second append.
  write_file(paths().oplog, good + line("device-local-install", 2).substr(0, 40));
  // The torn tail is ignored, so the device still expects sequence 2.
  EXPECT_EQ(store_->next_device_sequence(DeviceId("device-local-install")).value(), 2u);
  ASSERT_TRUE(store_->create_checkpoint(input("cp-2", 2)));
  const std::string repaired = read_file(paths().oplog);
  // The new line begins right where the good content ends, so the torn bytes were cut off before
  // the append rather than kept in front of it.
  ASSERT_THAT(repaired, StartsWith(good + "{\"id\":\"op-cp-2\""));
  EXPECT_EQ(std::count(repaired.begin(), repaired.end(), '\n'), 2);
  EXPECT_EQ(store_->next_device_sequence(DeviceId("device-local-install")).value(), 3u);
}

TEST_F(CheckpointTest, ACompleteUnterminatedLineIsKept) {
  const std::string foreign = line("device-local-install", 1);
  // A complete line written without a trailing newline, unlike the torn one above.
  write_file(paths().oplog, foreign);
  ASSERT_TRUE(store_->create_checkpoint(input("cp-2", 2)));
  const std::string log = read_file(paths().oplog);
  // This line is kept. A newline is added before the next record so the two do not run together,
  // and its sequence 1 counts toward the next value of 3.
  EXPECT_THAT(log, StartsWith(foreign + "\n{\"id\":\"op-cp-2\""));
  EXPECT_EQ(store_->next_device_sequence(DeviceId("device-local-install")).value(), 3u);
}

TEST_F(CheckpointTest, ConcurrentWritersGetEachSequenceNumberOnce) {
  constexpr int kWriters = 6;
  std::atomic<int> succeeded{0};
  std::atomic<int> mismatched{0};
  {
    // The jthreads join when this block ends, so the counters are final before they are checked.
    std::vector<std::jthread> writers;
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        // All six threads ask for sequence 1 with different ids. Exactly one must win, and each of
        // the others must see the winner's line, which shows that checking the sequence and
        // appending happen as one step.
        auto record = store_->create_checkpoint(input("cp-" + std::to_string(i), 1));
        if (record) ++succeeded;
        else if (record.error().message.find("expected 2, found 1") != std::string::npos) ++mismatched;
      });
  }
  EXPECT_EQ(succeeded.load(), 1);
  EXPECT_EQ(mismatched.load(), kWriters - 1);
  const std::string log = read_file(paths().oplog);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // The losers copy no tree of their own.
  EXPECT_EQ(snapshot_names(), std::vector<std::string>{kAbcRef});
}

TEST_F(CheckpointTest, AWriterWaitsForTheStoreLock) {
  // The test takes the store's lock file itself. flock locks belong to each open file description,
  // so the store's own open and lock of this path block even within the same process, as this test
  // expects.
  int fd = ::open((paths().versioning_root / "store.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  std::atomic<bool> done{false};
  // Set to an error beforehand, so a writer that never assigned it cannot pass.
  VResult<CheckpointRecord> result = std::unexpected(VersioningError::invalid_layout("not run"));
  std::jthread writer([&] {
    result = store_->create_checkpoint(input("cp-1", 1));
    done = true;
  });
  // After 200 ms the writer must neither have finished nor written the oplog while the lock is
  // held.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool finished_while_locked = done.load();
  const bool logged_while_locked = fs::exists(paths().oplog);
  ::close(fd);
  writer.join();
  EXPECT_FALSE(finished_while_locked);
  EXPECT_FALSE(logged_while_locked);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_TRUE(fs::exists(paths().oplog));
}

TEST_F(CheckpointTest, ReadingManifests) {
  ASSERT_TRUE(store_->create_checkpoint(input("cp-1", 1)));
  const fs::path dir = paths().checkpoints;
  // Left without its closing brace so that cases can append extra keys or trailing text. The
  // `db_event_position` value is the largest 64-bit unsigned number.
  const std::string complete =
      "{\"id\":\"cp-9\",\"originating_device\":\"d\",\"device_sequence\":3,\"file_tree_ref\":\"f\","
      "\"structured_state_ref\":\"s\",\"agent_memory_ref\":\"m\",\"thread_context_ref\":\"t\","
      "\"db_event_position\":18446744073709551615,\"schema_version\":7,\"audit_refs\":[\"a\"]";
  struct Case {
    const char* name;
    std::string id;
    std::optional<std::string> file;
    VersioningErrorKind kind;
    std::string message;
    bool ok = false;
  };
  // Unknown keys and any key order are accepted. A missing or repeated key, a `schema_version` of
  // 4294967296 (one past the u32 maximum) and text after the object are all refused. Ids with a
  // slash or ".." are refused as layout errors even when the path would resolve back to an
  // existing checkpoint.
  const Case cases[] = {
      {"extra key", "cp-9", complete + ",\"later\":{\"x\":1}}", {}, {}, true},
      {"keys in another order", "cp-9",
       "{\"audit_refs\":[],\"schema_version\":1,\"db_event_position\":0,\"thread_context_ref\":\"\","
       "\"agent_memory_ref\":\"\",\"structured_state_ref\":\"\",\"file_tree_ref\":\"\",\"device_sequence\":0,"
       "\"originating_device\":\"\",\"id\":\"cp-9\"}",
       {}, {}, true},
      {"no audit_refs", "cp-9",
       "{\"id\":\"cp-9\",\"originating_device\":\"d\",\"device_sequence\":3,\"file_tree_ref\":\"f\","
       "\"structured_state_ref\":\"s\",\"agent_memory_ref\":\"m\",\"thread_context_ref\":\"t\","
       "\"db_event_position\":0,\"schema_version\":7}",
       VersioningErrorKind::Json, "missing field `audit_refs`"},
      {"repeated key", "cp-9", complete + ",\"id\":\"again\"}", VersioningErrorKind::Json, "duplicate field `id`"},
      {"schema version too wide", "cp-9",
       "{\"id\":\"cp-9\",\"originating_device\":\"d\",\"device_sequence\":3,\"file_tree_ref\":\"f\","
       "\"structured_state_ref\":\"s\",\"agent_memory_ref\":\"m\",\"thread_context_ref\":\"t\","
       "\"db_event_position\":0,\"schema_version\":4294967296,\"audit_refs\":[]}",
       VersioningErrorKind::Json, "u32"},
      {"trailing text", "cp-9", complete + "} x", VersioningErrorKind::Json, ""},
      {"missing", "cp-absent", std::nullopt, VersioningErrorKind::Io, "No such file or directory"},
      {"id with a slash", "cp-1/../cp-1", std::nullopt, VersioningErrorKind::InvalidLayout,
       "invalid checkpoint id: cp-1/../cp-1"},
      {"id ..", "..", std::nullopt, VersioningErrorKind::InvalidLayout, "invalid checkpoint id: .."},
  };
  for (const auto& c : cases) {
    // Cases with no file read a path nothing was written to, so only the id check or the open
    // itself decides the result.
    if (c.file) write_file(dir / c.id / "manifest.json", *c.file);
    auto manifest = store_->read_checkpoint_manifest(CheckpointId(c.id));
    if (c.ok) {
      ASSERT_TRUE(manifest) << c.name << ": " << manifest.error().display();
      EXPECT_EQ(manifest->id, CheckpointId("cp-9")) << c.name;
    } else {
      ASSERT_FALSE(manifest) << c.name;
      EXPECT_EQ(manifest.error().kind, c.kind) << c.name << ": " << manifest.error().display();
      EXPECT_THAT(manifest.error().message, HasSubstr(c.message)) << c.name;
    }
  }
  auto big = store_->read_checkpoint_manifest(CheckpointId("cp-9"));
  // A clean copy of the complete manifest checks that the maximum 64-bit position and the schema
  // version survive reading.
  write_file(dir / "cp-9/manifest.json", complete + "}");
  big = store_->read_checkpoint_manifest(CheckpointId("cp-9"));
  ASSERT_TRUE(big);
  EXPECT_EQ(big->db_event_position, 18446744073709551615ull);
  EXPECT_EQ(big->schema_version, 7u);
}

// The fields are checked in a fixed order and only the first gap is reported. Text fields fail
// when empty or whitespace, and numbers fail at 0.
TEST(ValidateCompositeManifest, ReportsTheFirstGap) {
  auto complete = [] {
    CheckpointManifest m;
    m.id = CheckpointId("cp-7");
    m.originating_device = DeviceId("dev");
    m.device_sequence = 1;
    m.file_tree_ref = "vtree-sha1-x";
    m.structured_state_ref = "s";
    m.agent_memory_ref = "m";
    m.thread_context_ref = "t";
    m.schema_version = 4;
    m.audit_refs = {AuditEventId("a")};
    return m;
  };
  struct Case {
    const char* name;
    std::function<void(CheckpointManifest&)> change;
    const char* message;  // nullptr: passes
  };
  // The audit-ref list must be non-empty, but its elements are not checked one by one, so a blank
  // element passes. Any non-zero schema version passes. When both device and audit refs are
  // missing, only the device is named, because it is checked first.
  const Case cases[] = {
      {"complete", [](CheckpointManifest&) {}, nullptr},
      {"schema version 7", [](CheckpointManifest& m) { m.schema_version = 7; }, nullptr},
      {"blank audit ref element", [](CheckpointManifest& m) { m.audit_refs = {AuditEventId("")}; }, nullptr},
      {"blank device", [](CheckpointManifest& m) { m.originating_device = DeviceId(" "); },
       "checkpoint cp-7 missing originating device"},
      {"device and audit refs both missing",
       [](CheckpointManifest& m) {
         m.originating_device = DeviceId("");
         m.audit_refs.clear();
       },
       "checkpoint cp-7 missing originating device"},
      {"sequence 0", [](CheckpointManifest& m) { m.device_sequence = 0; }, "checkpoint cp-7 missing device sequence"},
      {"file tree", [](CheckpointManifest& m) { m.file_tree_ref = ""; }, "checkpoint cp-7 missing composite file tree ref"},
      {"structured state", [](CheckpointManifest& m) { m.structured_state_ref = "\t"; },
       "checkpoint cp-7 missing composite structured state ref"},
      {"agent memory", [](CheckpointManifest& m) { m.agent_memory_ref = ""; },
       "checkpoint cp-7 missing composite agent memory ref"},
      {"thread context", [](CheckpointManifest& m) { m.thread_context_ref = " "; },
       "checkpoint cp-7 missing composite thread context ref"},
      {"schema version 0", [](CheckpointManifest& m) { m.schema_version = 0; },
       "checkpoint cp-7 missing composite schema version"},
      {"audit refs", [](CheckpointManifest& m) { m.audit_refs.clear(); }, "checkpoint cp-7 missing composite audit refs"},
  };
  for (const auto& c : cases) {
    CheckpointManifest m = complete();
    c.change(m);
    auto checked = validate_composite_manifest(m);
    if (!c.message) {
      EXPECT_TRUE(checked) << c.name;
    } else {
      ASSERT_FALSE(checked) << c.name;
      EXPECT_EQ(checked.error().kind, VersioningErrorKind::InvalidLayout) << c.name;
      EXPECT_EQ(checked.error().message, c.message) << c.name;
    }
  }
}

// The match is exact: case-sensitive, with no trimming. ManualArchive is an OpKind but is not one
// of the stored names, which is why the earlier input test is refused.
TEST(OpKindFromName, AcceptsExactlyTheElevenStoredNames) {
  const std::pair<const char*, OpKind> accepted[] = {
      {"Import", OpKind::Import},
      {"AgentRun", OpKind::AgentRun},
      {"VandrelRun", OpKind::VandrelRun},
      {"ApplyPacket", OpKind::ApplyPacket},
      {"PartialApplyPacket", OpKind::PartialApplyPacket},
      {"Restore", OpKind::Restore},
      {"Writeback", OpKind::Writeback},
      {"ManualEdit", OpKind::ManualEdit},
      {"GridColumnRun", OpKind::GridColumnRun},
      {"GridCellConfirm", OpKind::GridCellConfirm},
      {"PackageInstall", OpKind::PackageInstall},
  };
  for (const auto& [name, kind] : accepted) {
    auto parsed = op_kind_from_name(name);
    ASSERT_TRUE(parsed) << name;
    EXPECT_EQ(*parsed, kind) << name;
  }
  // The error quotes the name exactly as given, so the empty name leaves the message ending in a
  // colon and a space.
  for (const char* name : {"import", "IMPORT", " Import", "ManualArchive", "ArchiveOnFinish", "CloseOut", ""}) {
    auto parsed = op_kind_from_name(name);
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(parsed.error().message, std::string("unknown oplog operation kind: ") + name);
  }
}


// The process killed at every file operation of a checkpoint, of the whole tree and of one derived
// from the checkpoint before: the store opens again, the earlier checkpoint still restores to its
// tree, and the checkpoint taken again records the tree as it is.
TEST(CheckpointKilled, AKillAnywhereLeavesTheStoreReadableAndTheNextCheckpointRight) {
  namespace fault = base::fault;
  using testing::State;
  using testing::state_of;
  // One thousand bytes past `kSmallFileBytes`, so the tree holds a file above that threshold as
  // well as small ones.
  const std::string large(detail::kSmallFileBytes + 1000, 'L');
  // Every path that differs between trees A and B, including the removed `sub/c.txt`. Derived runs
  // report them to the store as written since cp-1.
  const std::vector<std::string> written = {"a.txt", "docs/new.txt", "sub/c.txt", "big.bin"};
  // A fresh store and source for each run, so one killed attempt cannot affect the next.
  struct Scene {
    TempDir root;
    TempDir source;
    std::optional<VersioningStore> store;
  };
  // A store whose first checkpoint holds tree A, and the source edited to tree B since.
  const auto arrange = [&](Scene& scene) {
    scene.store.emplace(VersioningStore::initialize(scene.root.path()).value());
    write_file(scene.source / "a.txt", "abc");
    write_file(scene.source / "sub/c.txt", "gone soon");
    write_file(scene.source / "big.bin", large);
    testing::take_checkpoint(*scene.store, scene.source.path(), "cp-1");
    write_file(scene.source / "a.txt", "abd");
    write_file(scene.source / "docs/new.txt", "new");
    fs::remove(scene.source / "sub/c.txt");
    write_file(scene.source / "big.bin", large + "grown");
  };
  // The whole-tree mode sets no `pre`. The derived mode names cp-1 and lists the changed paths.
  const auto second = [&](const VersioningStore& store, const fs::path& source, bool derived) {
    CheckpointInput in = testing::checkpoint_input(store, source, "cp-2");
    if (derived) {
      in.pre = CheckpointId("cp-1");
      in.written_since_pre = written;
    }
    return store.create_checkpoint(std::move(in));
  };

  for (bool derived : {false, true}) {
    for (fault::Op op : {fault::Op::mkdir, fault::Op::write, fault::Op::rename, fault::Op::remove, fault::Op::read}) {
      std::uint64_t count = 0;
      State tree_a, tree_b;
      {
        Scene scene;
        arrange(scene);
        tree_b = state_of(scene.source.path());
        fault::ScopedPlan counting;
        ASSERT_TRUE(second(*scene.store, scene.source.path(), derived));
        count = counting.count(op);
        ASSERT_TRUE(scene.store->restore_checkpoint(CheckpointId("cp-1"), scene.root / "a"));
        tree_a = state_of(scene.root / "a");
      }
      // Each counted occurrence of the operation is a separate kill point, from the first to the
      // last.
      for (std::uint64_t n = 1; n <= count; ++n) {
        SCOPED_TRACE(fmt::format("{}, killed at {} #{}", derived ? "derived" : "whole tree", fault::op_name(op), n));
        Scene scene;
        arrange(scene);
        const int code = testing::run_in_child([&] {
          // The plan kills the child at the nth occurrence of `op`. The expected -1 is what this
          // test treats as a killed child.
          fault::ScopedPlan plan({{.op = op, .nth = n, .kill = true}});
          return second(*scene.store, scene.source.path(), derived) ? 0 : 1;
        });
        EXPECT_EQ(code, -1) << "the child was not killed";

        // Reopening after the kill must succeed, and cp-1 must still read and restore to exactly
        // tree A.
        auto reopened = VersioningStore::initialize(scene.root.path());
        ASSERT_TRUE(reopened) << reopened.error().display();
        ASSERT_TRUE(reopened->read_checkpoint_manifest(CheckpointId("cp-1")));
        ASSERT_TRUE(reopened->restore_checkpoint(CheckpointId("cp-1"), scene.root / "a"));
        EXPECT_EQ(state_of(scene.root / "a"), tree_a);

        // Retaking cp-2 on the reopened store must record B's current hash and restore to exactly
        // tree B, whatever the killed run left behind.
        auto again = second(*reopened, scene.source.path(), derived);
        ASSERT_TRUE(again) << again.error().display();
        EXPECT_EQ(again->manifest.file_tree_ref, testing::hash_of(scene.source.path()));
        ASSERT_TRUE(reopened->restore_checkpoint(CheckpointId("cp-2"), scene.root / "b"));
        EXPECT_EQ(state_of(scene.root / "b"), tree_b);
        // The cache it left tells the next checkpoint the truth as well.
        write_file(scene.source / "a.txt", "abe");
        const CheckpointManifest third = testing::take_checkpoint(*reopened, scene.source.path(), "cp-3");
        EXPECT_EQ(third.file_tree_ref, testing::hash_of(scene.source.path()));
      }
    }
  }
}

}  // namespace
}  // namespace vandrels::versioning
