/*
 * Tests the workspace archive records of VersioningStore: the record file it writes, repeated
 * archiving, id and label rules, listing, strict reading of stored records, and recovery from an
 * archive. The fixture initializes a store in a temporary folder and takes two checkpoints of a
 * source tree whose notes.md differs between them. Recovery tests check the restored tree against
 * the first checkpoint's file-tree reference. Fault plans make a rename or a write fail, to show
 * that a failed recovery leaves the target or the record recoverable.
 */
#include "vandrels/versioning/archive.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "test_support.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/versioning/store.hpp"
#include "vandrels/versioning/tree.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
namespace fault = base::fault;
using testing::listing;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;

class ArchiveTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The store is built from initialize's result, so it is held in an optional and filled here
    // rather than at construction.
    store_.emplace(VersioningStore::initialize(root_.path()).value());
    write_file(source_ / "notes.md", "archived state");
    write_file(source_ / "sub/data.csv", "1,2\n");
    // cp-1 captures notes.md as "archived state" and cp-2 captures it as "later state", which lets
    // the recovery tests tell the two checkpoints apart.
    first_ = testing::take_checkpoint(*store_, source_, "cp-1");
    write_file(source_ / "notes.md", "later state");
    second_ = testing::take_checkpoint(*store_, source_, "cp-2");
  }

  // By default a request archives ws-1 at cp-1 with a fixed time, label and reason. Tests vary the
  // id, the checkpoint and the workspace.
  WorkspaceArchiveRequest request(const std::string& id, const std::string& checkpoint = "cp-1",
                                  const std::string& workspace = "ws-1") const {
    WorkspaceArchiveRequest r;
    r.archive_id = id;
    r.workspace_id = WorkspaceId(workspace);
    r.checkpoint_id = CheckpointId(checkpoint);
    r.oplog_id = OplogId("ws-1-import-oplog");
    r.audit_ref = AuditEventId("audit-archive");
    r.label = "Before the move";
    r.at_unix_millis = 1700000000000;
    r.reason = WorkspaceArchiveReason::ManualArchive;
    return r;
  }

  fs::path path_of(const std::string& id) const { return store_->workspace_archive_path(id).value(); }

  TempDir root_;
  fs::path source_ = root_ / "source";
  std::optional<VersioningStore> store_;
  CheckpointManifest first_;
  CheckpointManifest second_;
};

TEST_F(ArchiveTest, WritesTheRecordFile) {
  auto record = store_->archive_workspace(request("archive-1"));
  ASSERT_TRUE(record) << record.error().display();
  // The record's path is derived from the id alone, so the test pins the exact file name.
  EXPECT_EQ(path_of("archive-1"), store_->layout().workspace_archives / "617263686976652d31.json");
  // Keys are written in this order, indented by two spaces. The two recovery fields are written as
  // null while the record is Archived.
  EXPECT_EQ(read_file(path_of("archive-1")),
            "{\n"
            "  \"archive_id\": \"archive-1\",\n"
            "  \"workspace_id\": \"ws-1\",\n"
            "  \"checkpoint_id\": \"cp-1\",\n"
            "  \"oplog_id\": \"ws-1-import-oplog\",\n"
            "  \"at_unix_millis\": 1700000000000,\n"
            "  \"audit_ref\": \"audit-archive\",\n"
            "  \"reason\": \"ManualArchive\",\n"
            "  \"label\": \"Before the move\",\n"
            "  \"state\": \"Archived\",\n"
            "  \"recovered_at_unix_millis\": null,\n"
            "  \"recovered_audit_ref\": null\n"
            "}");
  auto read = store_->read_workspace_archive("archive-1");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, *record);
  EXPECT_EQ(read->state, WorkspaceArchiveState::Archived);
  EXPECT_FALSE(read->recovered_at_unix_millis);
}

TEST_F(ArchiveTest, ArchivingAgainIsIdempotentOrRefused) {
  ASSERT_TRUE(store_->archive_workspace(request("archive-1")));
  const std::string stored = read_file(path_of("archive-1"));

  // The second request keeps the same workspace and checkpoint but changes the label, time and
  // reason.
  WorkspaceArchiveRequest again = request("archive-1");
  again.label = "Another label";
  again.at_unix_millis = 1800000000000;
  again.reason = WorkspaceArchiveReason::CloseOut;
  auto same = store_->archive_workspace(again);
  ASSERT_TRUE(same) << same.error().display();
  // The existing record is returned unchanged. None of the new values are taken, and the file
  // bytes stay the same.
  EXPECT_EQ(same->label, "Before the move");
  EXPECT_EQ(same->at_unix_millis, 1700000000000u);
  EXPECT_EQ(same->reason, WorkspaceArchiveReason::ManualArchive);
  EXPECT_EQ(read_file(path_of("archive-1")), stored);

  // The same id with another checkpoint, or with another workspace, is refused, and the stored
  // file is left as it was.
  for (const auto& other : {request("archive-1", "cp-2"), request("archive-1", "cp-1", "ws-2")}) {
    auto refused = store_->archive_workspace(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "workspace archive id already targets a different workspace/checkpoint: archive-1");
    EXPECT_EQ(read_file(path_of("archive-1")), stored);
  }
}

TEST_F(ArchiveTest, IdAndLabelRules) {
  struct Case {
    std::string id;
    std::string label;
    std::string refusal;  // empty: accepted
  };
  // Ids made of letters, digits, '-' and '_' pass. An empty id, '.', '..', a space or non-ASCII
  // bytes are refused. Labels of 120 characters pass and 121 do not. Non-ASCII text inside a label
  // passes, but an empty label, leading or trailing white space, '..', either slash, a tab or a
  // control sequence is refused.
  const Case cases[] = {
      {"a-b_C9", "Label", ""},
      {"X", std::string(120, 'l'), ""},
      {"ok", "\xc3\xa9t\xc3\xa9 2024", ""},
      {"", "Label", "invalid workspace archive id: "},
      {"a.b", "Label", "invalid workspace archive id: a.b"},
      {"..", "Label", "invalid workspace archive id: .."},
      {"a b", "Label", "invalid workspace archive id: a b"},
      {"\xc3\xa9", "Label", "invalid workspace archive id: \xc3\xa9"},
      {"ok", std::string(121, 'l'), "invalid workspace archive label: "},
      {"ok", "", "invalid workspace archive label: "},
      {"ok", " lead", "invalid workspace archive label:  lead"},
      {"ok", "trail\xe2\x80\x83", "invalid workspace archive label: trail"},
      {"ok", "..", "invalid workspace archive label: .."},
      {"ok", "a/b", "invalid workspace archive label: a/b"},
      {"ok", "a\\b", "invalid workspace archive label: a\\b"},
      {"ok", "tab\there", "invalid workspace archive label: tab"},
      {"ok", "c1\xc2\x85", "invalid workspace archive label: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " / " + c.label);
    WorkspaceArchiveRequest r = request(c.id);
    r.label = c.label;
    auto record = store_->archive_workspace(r);
    if (c.refusal.empty()) {
      ASSERT_TRUE(record) << record.error().display();
      EXPECT_EQ(store_->read_workspace_archive(c.id).value(), *record);
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().kind, VersioningErrorKind::InvalidLayout);
      // Only the start of the message is compared, because what follows the cut point (a tab, or
      // non-ASCII bytes) may be shown in another form in the message.
      EXPECT_THAT(record.error().message, ::testing::StartsWith(c.refusal));
    }
  }
}

TEST_F(ArchiveTest, ArchivingNeedsACompleteCheckpoint) {
  const auto before = listing(store_->layout().workspace_archives);
  // cp-none was never taken. The refusal is an Io error and leaves no file in the archives folder.
  auto missing = store_->archive_workspace(request("a1", "cp-none"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, VersioningErrorKind::Io);
  EXPECT_EQ(listing(store_->layout().workspace_archives), before);
}

// The expected order follows bytes. 'X' sorts before lowercase letters, and "archive-10" sorts
// before "archive-9" because '1' is less than '9'.
TEST_F(ArchiveTest, ListingIsSortedByIdBytesAndSkipsOtherFiles) {
  for (const char* id : {"archive-9", "archive-10", "a-b_C9", "X"}) ASSERT_TRUE(store_->archive_workspace(request(id)));
  ASSERT_TRUE(store_->archive_workspace(request("other", "cp-1", "ws-2")));
  const fs::path dir = store_->layout().workspace_archives;
  // None of these is listed. There is a non-json name, a temporary file, a bare ".json", a folder
  // named like a record, and a link to X that would otherwise list X twice.
  write_file(dir / "notes.txt", "not a record");
  write_file(dir / "617263686976652d39.tmp", "{ half a record");
  write_file(dir / ".json", "{");
  fs::create_directories(dir / "folder.json");
  fs::create_symlink(path_of("X"), dir / "link.json");

  auto listed = store_->list_workspace_archives(WorkspaceId("ws-1"));
  ASSERT_TRUE(listed) << listed.error().display();
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.archive_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"X", "a-b_C9", "archive-10", "archive-9"}));
  EXPECT_EQ(store_->list_workspace_archives(WorkspaceId("ws-2")).value().size(), 1u);
  EXPECT_TRUE(store_->list_workspace_archives(WorkspaceId("ws-3")).value().empty());

  // A regular .json file that cannot be read as a record fails the whole listing with a Json error
  // instead of being skipped.
  write_file(dir / "bad.json", "{\"archive_id\": \"bad\"}");
  auto broken = store_->list_workspace_archives(WorkspaceId("ws-1"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, VersioningErrorKind::Json);
  EXPECT_THAT(broken.error().message, HasSubstr("missing field"));
}

// A missing archives folder is treated as having no records, not as an error.
TEST_F(ArchiveTest, ListingWithoutTheFolderIsEmpty) {
  fs::remove_all(store_->layout().workspace_archives);
  auto listed = store_->list_workspace_archives(WorkspaceId("ws-1"));
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_TRUE(listed->empty());
}

TEST_F(ArchiveTest, StoredTextsAreChecked) {
  // Builds a complete record with the given reason and state. tail is spliced in just before the
  // closing brace to add keys.
  auto text = [](const std::string& reason, const std::string& state, const std::string& tail) {
    return "{\"archive_id\":\"a1\",\"workspace_id\":\"ws-1\",\"checkpoint_id\":\"cp-1\",\"oplog_id\":\"o\","
           "\"at_unix_millis\":5,\"audit_ref\":\"au\",\"reason\":\"" + reason + "\",\"label\":\"L\",\"state\":\"" +
           state + "\"" + tail + "}";
  };
  struct Case {
    const char* name;
    std::string file;
    std::optional<VersioningErrorKind> kind;  // nothing: reads
    std::string message;
  };
  // Reading tolerates missing recovery fields and unknown keys. Reason and state names must match
  // case exactly, and an operation kind is not a reason. A repeated key is a Json error, and the
  // id rule is applied to stored ids as well.
  const Case cases[] = {
      {"without the recovery fields", text("CloseOut", "Archived", ""), std::nullopt, ""},
      {"recovered, with an unknown key", text("ArchiveOnFinish", "Recovered",
                                              ",\"recovered_at_unix_millis\":9,\"recovered_audit_ref\":\"r\",\"x\":1"),
       std::nullopt, ""},
      {"reason in another case", text("manualArchive", "Archived", ""), VersioningErrorKind::InvalidLayout,
       "unknown workspace archive reason: manualArchive"},
      {"an operation kind as reason", text("Import", "Archived", ""), VersioningErrorKind::InvalidLayout,
       "unknown workspace archive reason: Import"},
      {"state in another case", text("CloseOut", "archived", ""), VersioningErrorKind::InvalidLayout,
       "unknown workspace archive state: archived"},
      {"a repeated key", text("CloseOut", "Archived", ",\"label\":\"M\""), VersioningErrorKind::Json,
       "duplicate field `label`"},
      {"a required key missing", "{\"archive_id\":\"a1\"}", VersioningErrorKind::Json, "missing field"},
      {"a stored id the rule refuses",
       "{\"archive_id\":\"a.1\",\"workspace_id\":\"w\",\"checkpoint_id\":\"c\",\"oplog_id\":\"o\","
       "\"at_unix_millis\":5,\"audit_ref\":\"au\",\"reason\":\"CloseOut\",\"label\":\"L\",\"state\":\"Archived\"}",
       VersioningErrorKind::InvalidLayout, "invalid workspace archive id: a.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is written at a1's path. The last case therefore stores the id "a.1" there, and
    // that stored id is what gets refused.
    write_file(path_of("a1"), c.file);
    auto read = store_->read_workspace_archive("a1");
    if (!c.kind) {
      ASSERT_TRUE(read) << read.error().display();
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, *c.kind);
    EXPECT_THAT(read.error().message, HasSubstr(c.message));
  }
  // Recovery fields that are absent read back as empty optionals.
  write_file(path_of("a1"), text("CloseOut", "Archived", ""));
  const auto plain = store_->read_workspace_archive("a1").value();
  EXPECT_EQ(plain.reason, WorkspaceArchiveReason::CloseOut);
  EXPECT_FALSE(plain.recovered_at_unix_millis);
  EXPECT_FALSE(plain.recovered_audit_ref);
}

TEST_F(ArchiveTest, RecoversOnlyOnce) {
  ASSERT_TRUE(store_->archive_workspace(request("archive-1")));
  // Planning reads the archive and its checkpoint, and returns the manifest of cp-1.
  auto plan = store_->plan_workspace_recover_from_archive("archive-1");
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(plan->manifest, first_);

  // The source is restored to cp-1, so its hash equals the manifest's file-tree reference. The
  // record turns Recovered with the given time and audit reference.
  auto recovered = store_->recover_workspace_from_archive("archive-1", source_, 1900000000000, AuditEventId("audit-r"));
  ASSERT_TRUE(recovered) << recovered.error().display();
  EXPECT_EQ(read_file(source_ / "notes.md"), "archived state");
  EXPECT_EQ(hash_tree(source_).value(), first_.file_tree_ref);
  EXPECT_EQ(recovered->manifest, first_);
  EXPECT_EQ(recovered->archive.state, WorkspaceArchiveState::Recovered);
  EXPECT_EQ(recovered->archive.recovered_at_unix_millis, 1900000000000u);
  EXPECT_EQ(recovered->archive.recovered_audit_ref, AuditEventId("audit-r"));
  EXPECT_EQ(store_->read_workspace_archive("archive-1").value(), recovered->archive);
  EXPECT_THAT(read_file(path_of("archive-1")), HasSubstr("\"recovered_at_unix_millis\": 1900000000000"));

  // Archiving again under the id leaves the recovered record as it is.
  EXPECT_EQ(store_->archive_workspace(request("archive-1")).value().state, WorkspaceArchiveState::Recovered);

  write_file(source_ / "notes.md", "edited after recovery");
  // The listing of the whole store folder is taken so the test can show that a refused second
  // recovery writes nothing anywhere.
  const auto before = listing(root_.path());
  auto again = store_->recover_workspace_from_archive("archive-1", source_, 1, AuditEventId("x"));
  ASSERT_FALSE(again);
  // Planning and recovering give the same refusal once the record is Recovered.
  EXPECT_EQ(again.error().message, "workspace archive is not recoverable: archive-1");
  auto replanned = store_->plan_workspace_recover_from_archive("archive-1");
  ASSERT_FALSE(replanned);
  EXPECT_EQ(replanned.error().message, "workspace archive is not recoverable: archive-1");
  EXPECT_EQ(listing(root_.path()), before);
}

TEST_F(ArchiveTest, FailedRecoveryKeepsTheRecordRecoverable) {
  ASSERT_TRUE(store_->archive_workspace(request("archive-1")));
  const std::string stored = read_file(path_of("archive-1"));
  const std::string live = hash_tree(source_).value();

  // The restore fails: the target and the record stay as they were.
  {
    // A rename fails during the restore. The source hash and the record bytes checked below must
    // be unchanged.
    fault::ScopedPlan plan({{fault::Op::rename, 2, EIO}});
    auto failed = store_->recover_workspace_from_archive("archive-1", source_, 1, AuditEventId("x"));
    ASSERT_FALSE(failed);
  }
  EXPECT_EQ(hash_tree(source_).value(), live);
  EXPECT_EQ(read_file(path_of("archive-1")), stored);

  // The restore works but the record cannot be rewritten: the tree is back, the record still
  // reads Archived and can be recovered again.
  {
    // Two snapshot files are copied first, then the record is written.
    fault::ScopedPlan plan({{fault::Op::write, 3, ENOSPC}});
    auto failed = store_->recover_workspace_from_archive("archive-1", source_, 1, AuditEventId("x"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, VersioningErrorKind::Io);
    EXPECT_THAT(failed.error().message, HasSubstr("No space left on device"));
  }
  // The restore went through, so the tree matches cp-1. The failed record write leaves the record
  // Archived, and a later recovery succeeds.
  EXPECT_EQ(hash_tree(source_).value(), first_.file_tree_ref);
  EXPECT_EQ(store_->read_workspace_archive("archive-1").value().state, WorkspaceArchiveState::Archived);
  EXPECT_TRUE(store_->recover_workspace_from_archive("archive-1", source_, 2, AuditEventId("y")));

  // A checkpoint whose manifest went missing fails before the target is touched.
  ASSERT_TRUE(store_->archive_workspace(request("archive-2", "cp-2")));
  // The cp-2 checkpoint folder is removed, so the archive's checkpoint cannot be read.
  fs::remove_all(store_->layout().checkpoints / "cp-2");
  const auto before = listing(source_);
  auto gone = store_->recover_workspace_from_archive("archive-2", source_, 3, AuditEventId("z"));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind, VersioningErrorKind::Io);
  EXPECT_EQ(listing(source_), before);
  // After this failure the record is still Archived, so the archive stays recoverable.
  EXPECT_EQ(store_->read_workspace_archive("archive-2").value().state, WorkspaceArchiveState::Archived);
}

}  // namespace
}  // namespace vandrels::versioning
