/*
 * Tests save points: the rules validate_save_point_name applies, the file name
 * save_point_file_name gives a name, and the store's record_save_point and read_save_point round
 * trip. Each record is a JSON file in the layout's save_points folder, one per name. Recording a
 * name again may change its time but not its checkpoint. The refusals tested here leave the folder
 * as it was, and reading checks the stored fields, the kind and the name.
 */
#include "vandrels/versioning/save_point.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "test_support.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/versioning/store.hpp"

namespace vandrels::versioning {
namespace {

namespace fs = std::filesystem;
using testing::listing;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using ::testing::HasSubstr;

TEST(SavePointName, Rules) {
  std::string three_byte_27;
  for (int i = 0; i < 27; ++i) three_byte_27 += "\xe2\x82\xac";  // 27 characters, 81 bytes
  struct Case {
    std::string name;
    bool ok;
  };
  // The limit is 80 bytes, not characters: 27 three-byte characters are 81 bytes and fail, while
  // dropping one leaves 78 and passes. A no-break space is allowed inside a name but not at either
  // end, and "..." is allowed where "." and ".." are not.
  const Case cases[] = {
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {three_byte_27, false},
      {three_byte_27.substr(3), true},
      {"", false},
      {" leading", false},
      {"trailing ", false},
      {"trailing no-break space\xc2\xa0", false},
      {"\xe3\x80\x80ideographic space", false},
      {".", false},
      {"..", false},
      {"...", true},
      {"a/b", false},
      {"a\\b", false},
      {"tab\tinside", false},
      {std::string("nul\0inside", 10), false},
      {"del\x7f", false},
      {"c1 \xc2\x85 next line", false},
      {"c1 \xc2\x9f", false},
      {"no-break\xc2\xa0space inside", true},
      {"Before restore 1f2e", true},
      {"Imported original source", true},
      {"Grüße, Änderung #3 (v2.0)", true},
      {"not utf-8 \xff", false},
      {"overlong \xc0\xaf", false},
  };
  for (const auto& c : cases) {
    auto checked = validate_save_point_name(c.name);
    EXPECT_EQ(checked.has_value(), c.ok) << c.name;
    // The message is checked only for cases that should fail and did.
    if (!c.ok && !checked) {
      EXPECT_EQ(checked.error().kind, VersioningErrorKind::InvalidLayout);
      // rfind from position 0 returning 0 is a prefix test.
      EXPECT_EQ(checked.error().message.rfind("invalid save point name: ", 0), 0u) << checked.error().message;
      // The message holds the name, yet must stay valid UTF-8 even when the name has invalid
      // bytes.
      EXPECT_TRUE(base::is_valid_utf8(checked.error().message)) << c.name;
    }
  }
}

TEST(SavePointName, FileNameIsTheHexOfTheBytes) {
  EXPECT_EQ(save_point_file_name("Imported original source"),
            "496d706f72746564206f726967696e616c20736f75726365.json");
  EXPECT_EQ(save_point_file_name("\xc3\xa4"), "c3a4.json");
  // 80 bytes give 160 hex digits plus ".json", 165 characters.
  EXPECT_EQ(save_point_file_name(std::string(80, '\xff')).size(), 165u);
}

class SavePointTest : public ::testing::Test {
 protected:
  // Two real checkpoints, cp-1 and cp-2, from one source, so records can point at either.
  void SetUp() override {
    auto s = VersioningStore::initialize(root_.path());
    ASSERT_TRUE(s);
    store_.emplace(std::move(*s));
    write_file(source_ / "f.txt", "content");
    for (int i = 1; i <= 2; ++i) {
      CheckpointInput in;
      in.checkpoint_id = CheckpointId("cp-" + std::to_string(i));
      in.oplog_id = OplogId("op-" + std::to_string(i));
      in.workspace_id = WorkspaceId("ws");
      in.originating_device = DeviceId("dev");
      in.audit_ref = AuditEventId("au");
      in.source_root = source_.path();
      in.device_sequence = static_cast<std::uint64_t>(i);
      ASSERT_TRUE(store_->create_checkpoint(in));
    }
  }

  // Only the name, the checkpoint and the time vary between records in these tests.
  static SavePointRecord record(const std::string& name, const std::string& checkpoint, std::uint64_t at = 1700000000000) {
    return SavePointRecord{name,   CheckpointId(checkpoint), WorkspaceId("ws-1"), OplogId("ws-1-import-oplog"),
                           OpKind::Import, at,                   AuditEventId("ws-1-import-audit")};
  }

  fs::path dir() const { return store_->layout().save_points; }

  TempDir root_;
  TempDir source_;
  std::optional<VersioningStore> store_;
};

TEST_F(SavePointTest, WritesTheRecordFileByteForByteAndReadsItBack) {
  auto path = store_->record_save_point(record("Imported original source", "cp-1"));
  ASSERT_TRUE(path) << path.error().display();
  EXPECT_EQ(*path, dir() / "496d706f72746564206f726967696e616c20736f75726365.json");
  EXPECT_EQ(read_file(*path),
            "{\n"
            "  \"name\": \"Imported original source\",\n"
            "  \"checkpoint_id\": \"cp-1\",\n"
            "  \"workspace_id\": \"ws-1\",\n"
            "  \"oplog_id\": \"ws-1-import-oplog\",\n"
            "  \"kind\": \"Import\",\n"
            "  \"at_unix_millis\": 1700000000000,\n"
            "  \"audit_ref\": \"ws-1-import-audit\"\n"
            "}");
  auto read = store_->read_save_point("Imported original source");
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, record("Imported original source", "cp-1"));
  // Exactly one file is left in the folder, so the write leaves no temporary file beside the
  // record.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir()), fs::directory_iterator()), 1);
}

TEST_F(SavePointTest, ANameKeepsItsCheckpoint) {
  // Recording the same name and checkpoint again replaces the record, so the later time is read
  // back.
  ASSERT_TRUE(store_->record_save_point(record("Before restore 1f2e", "cp-1", 10)));
  ASSERT_TRUE(store_->record_save_point(record("Before restore 1f2e", "cp-1", 20)));
  EXPECT_EQ(store_->read_save_point("Before restore 1f2e")->at_unix_millis, 20u);

  const auto before = listing(dir());
  auto other = store_->record_save_point(record("Before restore 1f2e", "cp-2", 30));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(),
            "invalid versioning layout: save point name already targets a different checkpoint: Before restore 1f2e");
  // The refused write leaves the folder listing unchanged.
  EXPECT_EQ(listing(dir()), before);
}

TEST_F(SavePointTest, RefusalsLeaveNoFile) {
  struct Case {
    const char* name;
    SavePointRecord record;
    VersioningErrorKind kind;
    std::string message;
  };
  // The writer refuses a kind the reader would not accept.
  SavePointRecord archive_kind = record("archived", "cp-1");
  archive_kind.kind = OpKind::CloseOut;
  SavePointRecord bad_bytes = record("bytes", "cp-1");
  // A workspace id with an invalid byte fails when the JSON is written.
  bad_bytes.workspace_id = WorkspaceId("ws-\xff");
  const Case cases[] = {
      {"no manifest", record("ghost", "cp-missing"), VersioningErrorKind::Io, "No such file or directory"},
      {"checkpoint id leaves the store", record("escape", "../cp-1"), VersioningErrorKind::InvalidLayout,
       "invalid checkpoint id: ../cp-1"},
      {"invalid name", record(" padded", "cp-1"), VersioningErrorKind::InvalidLayout, "invalid save point name:  padded"},
      {"a kind the reader refuses", archive_kind, VersioningErrorKind::InvalidLayout,
       "unknown oplog operation kind: CloseOut"},
      {"text that is not UTF-8", bad_bytes, VersioningErrorKind::Json, "not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto path = store_->record_save_point(c.record);
    ASSERT_FALSE(path) << c.name;
    EXPECT_EQ(path.error().kind, c.kind) << c.name << ": " << path.error().display();
    EXPECT_THAT(path.error().message, HasSubstr(c.message)) << c.name;
    EXPECT_TRUE(fs::is_empty(dir())) << c.name;
  }
}

TEST_F(SavePointTest, ReadingStoredFiles) {
  const std::string name = "n";
  const fs::path file = dir() / save_point_file_name(name);
  // The fields every case shares; each case adds name and kind around them.
  const std::string body =
      "\"checkpoint_id\":\"cp-1\",\"workspace_id\":\"w\",\"oplog_id\":\"o\",\"at_unix_millis\":5,\"audit_ref\":\"a\"";
  struct Case {
    const char* label;
    std::optional<std::string> file;
    VersioningErrorKind kind;
    std::string message;
    bool ok = false;
  };
  // Unknown keys are tolerated; a missing or repeated key fails as Json, while an unknown kind or
  // a stored name that breaks the rules fails as InvalidLayout. For the negative time the empty
  // substring matches any message.
  const Case cases[] = {
      {"extra key", "{\"name\":\"n\",\"kind\":\"ManualEdit\"," + body + ",\"future\":true}", {}, {}, true},
      {"never recorded", std::nullopt, VersioningErrorKind::Io, "No such file or directory"},
      {"missing key", "{\"name\":\"n\"," + body + "}", VersioningErrorKind::Json, "missing field `kind`"},
      {"repeated key", "{\"name\":\"n\",\"kind\":\"ManualEdit\",\"kind\":\"Import\"," + body + "}",
       VersioningErrorKind::Json, "duplicate field `kind`"},
      {"unknown kind", "{\"name\":\"n\",\"kind\":\"ManualArchive\"," + body + "}", VersioningErrorKind::InvalidLayout,
       "unknown oplog operation kind: ManualArchive"},
      {"stored name breaks the rule", "{\"name\":\"a/b\",\"kind\":\"Import\"," + body + "}",
       VersioningErrorKind::InvalidLayout, "invalid save point name: a/b"},
      {"negative time", "{\"name\":\"n\",\"kind\":\"Import\",\"checkpoint_id\":\"cp-1\",\"workspace_id\":\"w\","
                        "\"oplog_id\":\"o\",\"at_unix_millis\":-5,\"audit_ref\":\"a\"}",
       VersioningErrorKind::Json, ""},
  };
  for (const auto& c : cases) {
    std::error_code ec;
    // The error_code form does not throw when the file is already gone.
    fs::remove(file, ec);
    if (c.file) write_file(file, *c.file);
    auto read = store_->read_save_point(name);
    if (c.ok) {
      ASSERT_TRUE(read) << c.label << ": " << read.error().display();
      EXPECT_EQ(read->kind, OpKind::ManualEdit);
      EXPECT_EQ(read->at_unix_millis, 5u);
    } else {
      ASSERT_FALSE(read) << c.label;
      EXPECT_EQ(read.error().kind, c.kind) << c.label << ": " << read.error().display();
      EXPECT_THAT(read.error().message, HasSubstr(c.message)) << c.label;
    }
  }
  // A name stored inside another name's file is not compared with the one asked for.
  write_file(file, "{\"name\":\"other\",\"kind\":\"Import\"," + body + "}");
  EXPECT_EQ(store_->read_save_point(name)->name, "other");

  // The name is checked before any file is looked up.
  auto invalid = store_->read_save_point("..");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().message, "invalid save point name: ..");
}

// The writer reads an existing record before replacing it, so a corrupt one stops the write and
// stays as it was.
TEST_F(SavePointTest, AnUnreadableExistingRecordStopsTheWrite) {
  const fs::path file = dir() / save_point_file_name("n");
  write_file(file, "{ not json");
  auto path = store_->record_save_point(record("n", "cp-1"));
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error().kind, VersioningErrorKind::Json);
  EXPECT_EQ(read_file(file), "{ not json");
}

}  // namespace
}  // namespace vandrels::versioning
