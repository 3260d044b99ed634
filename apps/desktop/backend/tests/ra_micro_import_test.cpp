// The RA-Micro import on real export folders and ZIP files, a real store and a real staging
// folder: what the command answers, what it leaves behind after every outcome, and the batch
// file's bytes.

#include "ipc/import/ra_micro_import.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ipc/data/workspaces_table.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/process.hpp"
#include "workspace_test_support.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

// Fixture that builds one export folder under in("exp") for every test and stages imports under
// staging_parent_, so each test can check that the staging parent is empty afterwards. The tree
// mixes a nested upper-case folder, PDFs whose names differ by '-' and '.', a Markdown file, an
// MDB file, a symlink and a FIFO, so that entry order and every kind of skip are covered by the
// one folder.
class RaMicroImport : public testing::RuntimeFixture {
 protected:
  void SetUp() override {
    testing::RuntimeFixture::SetUp();
    fs::create_directories(staging_parent_);
    // Routes staging into the fixture's own folder. Without this, a staging folder left behind
    // could not be found by expect_nothing_left.
    seams_.staging_parent = staging_parent_;
    write_file(in("exp/A/z.pdf"), "z");
    write_file(in("exp/a.pdf"), "a");
    write_file(in("exp/a-c/x.pdf"), "x");
    write_file(in("exp/b/y.pdf"), "y");
    write_file(in("exp/c.pdf"), "c");
    write_file(in("exp/notes.md"), "n");
    write_file(in("exp/Akten.MDB"), "mdb");
    fs::create_symlink("a.pdf", in("exp/link.pdf"));
    // A FIFO is neither a file nor a folder. The folder test expects it to be absent from the
    // entries altogether, and an import that opened it for reading would block.
    ASSERT_EQ(::mkfifo(in("exp/pipe").c_str(), 0644), 0);
  }

  RaMicroImportReq req(const std::string& id, const fs::path& source,
                       RaMicroImportSourceKindDto kind = RaMicroImportSourceKindDto::Folder) {
    return {id, "Import", source.string(), kind, std::nullopt};
  }

  // Each call passes the fixture's seams_, so the staging parent and any walk.after_file hook a
  // test sets apply to that run.
  std::expected<RaMicroImportResp, IpcErrorDto> run(const RaMicroImportReq& r) {
    return import_ra_micro_track_a(runtime(), r, nullptr, seams_);
  }

  // Flattens each entry to "path" or "path=reason", so one vector comparison checks order, paths
  // and skip reasons together.
  static std::vector<std::string> paths(const RaMicroImportResp& resp) {
    std::vector<std::string> out;
    for (const auto& e : resp.entries) out.push_back(e.original_path + (e.reason ? "=" + *e.reason : ""));
    return out;
  }

  // Runs a python script that writes the ZIP file in("export.zip"), named by sys.argv[1].
  bool write_zip_with_python(const std::string& script) {
    // python3 is started with the current environment so that it is found on PATH. Returns true
    // only when the process ran and exited with success.
    base::CaptureOptions options;
    options.argv = {"python3", "-c", script, in("export.zip").string()};
    options.env = base::Env::current().entries();
    auto made = base::run_capture(options);
    return made && made->status.success();
  }

  // Checks the three places an import can leave something: the workspace row, the store's
  // workspaces folder and the staging parent.
  void expect_nothing_left(const std::string& id) {
    EXPECT_FALSE(*workspace_row_exists(runtime(), id));
    EXPECT_EQ(testing::entries_of(store() / "workspaces"), std::vector<std::string>{});
    EXPECT_EQ(testing::entries_of(staging_parent_), std::vector<std::string>{}) << "a staging folder stays";
  }

  // Initialised from temp_, which the base fixture owns, so it is removed with the rest of the
  // temp tree.
  fs::path staging_parent_ = temp_ / "tmp";
  RaMicroImportSeams seams_;
};

// Entries come back sorted bytewise: "A/z.pdf" < "Akten.MDB" < "a-c/x.pdf" < "a.pdf", since 'A'
// (0x41) < 'a' and '-' (0x2D) < '.' (0x2E). Five PDFs are imported and three entries are skipped;
// the FIFO counts as neither.
TEST_F(RaMicroImport, FolderOrderPathsAndWhatStays) {
  auto resp = run(req("ws-1", in("exp")));
  ASSERT_TRUE(resp) << debug_form(resp.error());
  EXPECT_EQ(paths(*resp), (std::vector<std::string>{"A/z.pdf", "Akten.MDB=unsupported_sidecar", "a-c/x.pdf", "a.pdf",
                                                    "b/y.pdf", "c.pdf", "link.pdf=symlink_omitted", "notes.md=unrecognized_file"}));
  EXPECT_EQ(resp->import_batch_id, "ws-1-ra-micro-import");
  EXPECT_EQ(resp->document_count, 5u);
  EXPECT_EQ(resp->skipped_count, 3u);
  const fs::path root = root_of("ws-1");
  // Only the imported files reach the workspace source tree. The skipped MDB, Markdown file and
  // link are not copied.
  EXPECT_EQ(testing::entries_of(root / "source"), (std::vector<std::string>{"A", "a-c", "a.pdf", "b", "c.pdf"}));
  EXPECT_TRUE(fs::is_regular_file(root / ".vandrels" / "imports" / "ws-1-ra-micro-import.json"));
  EXPECT_EQ(testing::entries_of(staging_parent_), std::vector<std::string>{});
  EXPECT_EQ(testing::mode_of(in("exp/a.pdf")) & 0777, 0644u) << "the source is untouched";
}

TEST_F(RaMicroImport, BatchFileGoldenBytes) {
  // The batch's two count fields are 1 and 1, matching one imported and one skipped entry. The
  // JSON expected below shows them as documentCount and skippedCount.
  RaMicroImportBatch batch{"ws-1-ra-micro-import", "ra_micro", "zip", "/x/export.zip", "ws-1", "ws-1-initial-import", 1, 1,
                           {{"a.pdf", "a.pdf", "imported", std::nullopt, 1000, "vandrels-s01:1000:0123456789abcdef"},
                            {"b.mdb", std::nullopt, "skipped", "unsupported_sidecar", 3, std::nullopt}}};
  EXPECT_EQ(ra_micro_import_batch_text(batch), R"({
  "importBatchId": "ws-1-ra-micro-import",
  "sourceSystem": "ra_micro",
  "sourceKind": "zip",
  "sourcePath": "/x/export.zip",
  "workspaceId": "ws-1",
  "firstCheckpointId": "ws-1-initial-import",
  "documentCount": 1,
  "skippedCount": 1,
  "entries": [
    {
      "originalPath": "a.pdf",
      "importedPath": "a.pdf",
      "status": "imported",
      "reason": null,
      "byteLength": 1000.0,
      "contentHash": "vandrels-s01:1000:0123456789abcdef"
    },
    {
      "originalPath": "b.mdb",
      "importedPath": null,
      "status": "skipped",
      "reason": "unsupported_sidecar",
      "byteLength": 3.0,
      "contentHash": null
    }
  ]
}
)");
  // An empty entry list must still be written as an empty JSON array, not dropped or written as
  // null.
  batch.entries.clear();
  EXPECT_NE(ra_micro_import_batch_text(batch).find(R"("entries": [])"), std::string::npos);
}

// Each case changes a.pdf only after the walk has visited it, through the walk.after_file seam.
// The import must then notice that the source no longer matches what it saw, and must leave
// nothing behind.
TEST_F(RaMicroImport, SourceChangedBetweenTheFingerprints) {
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases = {
      {"modified", [](const fs::path& p) { write_file(p, "changed"); }},
      {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5)); }},
      {"swapped for a link", [](const fs::path& p) { fs::remove(p), fs::create_symlink("c.pdf", p); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // a.pdf is written again for each case because the previous case removed it or replaced it
    // with a link.
    write_file(in("exp/a.pdf"), "a");
    // A fresh id per case ("changed-1", "changed-2", "changed-3") keeps a leftover from one case
    // from hiding in the next.
    const std::string id = "changed-" + std::to_string(++n);
    // The hook captures c by reference, which is valid because run() returns before the loop moves
    // on.
    seams_.walk.after_file = [&](const fs::path& p) {
      if (p.filename() == "a.pdf") c.change(p);
    };
    auto resp = run(req(id, in("exp")));
    ASSERT_FALSE(resp);
    EXPECT_EQ(debug_form(resp.error()), debug_form(IpcErrorDto::internal("RA-Micro import source changed during import")));
    expect_nothing_left(id);
    fs::remove(in("exp/a.pdf"));
  }
}

// First counts the writes of one clean import, then fails the write with that number with EROFS.
// Per the comment below, that write is the batch file.
TEST_F(RaMicroImport, FailedBatchWriteLeavesNoRowAndNoRoot) {
  std::uint64_t writes = 0;
  {
    base::fault::ScopedPlan counting;
    ASSERT_TRUE(run(req("count", in("exp"))));
    writes = counting.count(base::fault::Op::write);
  }
  // The batch file is the last thing a clean import writes.
  base::fault::ScopedPlan plan({{base::fault::Op::write, writes, EROFS}});
  auto resp = run(req("ws-ro", in("exp")));
  ASSERT_FALSE(resp);
  EXPECT_EQ(debug_form(resp.error()), debug_form(IpcErrorDto::internal("write import metadata: Read-only file system")));
  EXPECT_FALSE(*workspace_row_exists(runtime(), "ws-ro"));
  // The counting run's workspace "count" stays in the store, which is why this test checks the
  // store itself instead of calling expect_nothing_left.
  EXPECT_EQ(testing::entries_of(store() / "workspaces"), std::vector<std::string>{"count"});
  EXPECT_EQ(testing::entries_of(staging_parent_), std::vector<std::string>{});
}

// Each refusal case uses its own request and must answer the listed error and leave nothing
// behind. Most cases are caught before the walk; the unsafe id "a/b" is caught only after it.
TEST_F(RaMicroImport, RefusalsBeforeAndAfterTheWalk) {
  // Not a ZIP archive, but long enough for the end-record check, so it reaches the archive check
  // and is answered GateBlocked instead of NotFound.
  write_file(in("file.zip"), "not a zip at all, but long enough for an end record");
  fs::create_symlink(in("exp"), in("exp-link"));
  write_file(in("exp2/.git/config"), "x");
  write_file(in("exp2/ok.pdf"), "ok");
  struct Case {
    std::string what;
    RaMicroImportReq r;
    IpcErrorDto expected;
  };
  auto dry = req("d", in("exp"));
  dry.dry_run = true;
  const std::vector<Case> cases = {
      {"dry run", dry, IpcErrorDto::gate_blocked()},
      {"a folder named as a zip", req("d", in("exp"), RaMicroImportSourceKindDto::Zip), IpcErrorDto::not_found()},
      {"a file named as a folder", req("d", in("file.zip")), IpcErrorDto::not_found()},
      {"a link", req("d", in("exp-link")), IpcErrorDto::forbidden()},
      {"inside the store", req("d", store()), IpcErrorDto::forbidden()},
      {"holding the store", req("d", temp_.path()), IpcErrorDto::forbidden()},
      {"not a stored zip", req("d", in("file.zip"), RaMicroImportSourceKindDto::Zip), IpcErrorDto::gate_blocked()},
      {"an unsafe id, after the walk", req("a/b", in("exp")), IpcErrorDto::forbidden()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto resp = run(c.r);
    ASSERT_FALSE(resp);
    EXPECT_EQ(debug_form(resp.error()), debug_form(c.expected));
    expect_nothing_left(c.r.workspace_id);
  }
  // An export holding ".git" is copied as a tree, never cloned.
  auto resp = run(req("git-like", in("exp2")));
  ASSERT_TRUE(resp) << debug_form(resp.error());
  EXPECT_EQ(testing::entries_of(root_of("git-like") / "source"), std::vector<std::string>{"ok.pdf"});
}

// A ZIP inside the archive is opened in turn. Its members are listed as "sub/inner.zip/b.pdf" and
// staged under a folder named inner.zip. "Brief.PDF" sorts first because 'B' < 's'.
TEST_F(RaMicroImport, ZipSourceWithANestedArchive) {
  ASSERT_TRUE(write_zip_with_python("import io, sys, zipfile\n"
                                    "inner = io.BytesIO()\n"
                                    "with zipfile.ZipFile(inner, 'w') as z: z.writestr('b.pdf', b'b')\n"
                                    "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                    "  z.writestr('sub/inner.zip', inner.getvalue()); z.writestr('Brief.PDF', b'x')\n"));
  auto resp = run(req("zip-1", in("export.zip"), RaMicroImportSourceKindDto::Zip));
  ASSERT_TRUE(resp) << debug_form(resp.error());
  EXPECT_EQ(paths(*resp), (std::vector<std::string>{"Brief.PDF", "sub/inner.zip/b.pdf"}));
  EXPECT_EQ(testing::read_file(root_of("zip-1") / "source" / "sub" / "inner.zip" / "b.pdf"), "b");
}

// The ZIP is read a member at a time, so a bad CRC on the last member is found after the others
// were staged: the answer is still GateBlocked, with no row, no root and no staging folder left.
TEST_F(RaMicroImport, ZipWhoseLastMemberFailsItsCrcLeavesNothing) {
  // Python's writestr stores members uncompressed by default, so the last member's bytes appear
  // verbatim in the file. The assert makes sure the replace changes only that member's data and
  // not its stored CRC, so the CRC no longer matches.
  ASSERT_TRUE(write_zip_with_python(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "  z.writestr('a.pdf', b'a' * 5000); z.writestr('d/b.pdf', b'b'); z.writestr('z.pdf', b'last member')\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "assert data.count(b'last member') == 1\n"
      "open(sys.argv[1], 'wb').write(data.replace(b'last member', b'last membeR'))\n"));
  auto resp = run(req("crc-1", in("export.zip"), RaMicroImportSourceKindDto::Zip));
  ASSERT_FALSE(resp);
  EXPECT_EQ(debug_form(resp.error()), debug_form(IpcErrorDto::gate_blocked()));
  expect_nothing_left("crc-1");
}

}  // namespace
}  // namespace vandrels::desktop::ipc
