/*
 * Imports an RA-Micro export, either a folder or a ZIP file, into a new copy-in workspace.
 * run_import validates the source, refuses overlap with the store and fingerprints the source. It
 * reads the source through an import accumulator into a staging folder, fingerprints it again, and
 * creates the workspace from the staged tree while a callback writes the batch file into the
 * pending root. Import library errors reach the caller through lift, and the staging folder goes
 * to remove_tree when run_import returns, whether it succeeds or fails.
 */
#include "ipc/import/ra_micro_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "ipc/errors.hpp"
#include "ipc/helpers.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/fault.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/path_rules.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/import/entries.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSourceSystem = "ra_micro";
constexpr std::string_view kStagingPrefix = "vandrels-s01-ra-micro";

// Every kind but internal gets a fixed message without the library's text; internal, and any value
// outside the listed kinds, falls through to the end and keeps error.message.
IpcErrorDto from_import_error(const import::ImportError& error) {
  using Kind = import::ImportError::Kind;
  switch (error.kind) {
    case Kind::gate_blocked: return gate_blocked("import: the archive is not a stored ZIP within the limits");
    case Kind::forbidden: return forbidden("import: an unsafe path in the source");
    case Kind::not_found: return not_found("import: the source is gone");
    case Kind::conflict: return conflict("import: a path is imported twice");
    case Kind::internal: break;
  }
  return IpcErrorDto::internal(error.message);
}

template <class T>
std::expected<T, IpcErrorDto> lift(import::ImportResult<T> result) {
  if (!result) return std::unexpected(from_import_error(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

std::string_view kind_text(RaMicroImportSourceKindDto kind) { return kind == RaMicroImportSourceKindDto::Zip ? "zip" : "folder"; }

// The private staging folder: mode 0700, named by prefix, process, time and attempt; removed
// with everything in it when it goes.
class ScopedTempDir {
 public:
  // The clock is read once, so attempts differ only by the trailing counter: with pid 4242 and now
  // 5000, the first try is vandrels-s01-ra-micro-4242-5000-0. EEXIST moves on to the next attempt,
  // any other mkdir error is Internal, and once names 0 to 99 all exist the result is Conflict.
  static std::expected<ScopedTempDir, IpcErrorDto> make(const fs::path& parent) {
    const std::int64_t now = TRY(current_unix_millis());
    for (int attempt = 0; attempt < 100; ++attempt) {
      fs::path path = parent / (std::string(kStagingPrefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(now) + "-" +
                                std::to_string(attempt));
      if (::mkdir(path.c_str(), 0700) == 0) return ScopedTempDir(std::move(path));
      if (errno != EEXIST)
        return std::unexpected(IpcErrorDto::internal("create RA-Micro staging dir: " + std::generic_category().message(errno)));
    }
    return std::unexpected(conflict("import: 100 staging folder names were taken"));
  }
  // The moved-from object is left with an empty path, so its destructor removes nothing; move
  // assignment is deleted, so a held folder cannot be replaced without being removed.
  ScopedTempDir(ScopedTempDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  ScopedTempDir& operator=(ScopedTempDir&&) = delete;
  ~ScopedTempDir() {
    if (!path_.empty()) (void)base::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit ScopedTempDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

std::expected<fs::path, IpcErrorDto> validate_ra_micro_import_source(const std::string& path, RaMicroImportSourceKindDto kind) {
  fs::path source = TRY(validate_stable_source_path(fs::path(path)));
  struct stat st {};
  // lstat does not follow a final symlink, so a symlink to a folder or file is neither S_ISREG nor
  // S_ISDIR and is refused as not_found.
  if (::lstat(source.c_str(), &st) != 0) return std::unexpected(not_found("import: the source cannot be inspected"));
  const bool fits = kind == RaMicroImportSourceKindDto::Zip ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode);
  if (!fits) return std::unexpected(not_found("import: the source is not a " + std::string(kind_text(kind))));
  return source;
}

std::vector<RaMicroImportEntryDto> to_dtos(const std::vector<import::ImportEntry>& entries) {
  std::vector<RaMicroImportEntryDto> out;
  out.reserve(entries.size());
  for (const import::ImportEntry& e : entries)
    out.push_back({e.original_path, e.imported_path, e.status, e.reason, static_cast<double>(e.byte_length), e.content_hash});
  return out;
}

// Written into the new root while it still has its hidden name, so the workspace and its batch
// file appear together or not at all.
std::expected<void, IpcErrorDto> write_ra_micro_import_batch(const fs::path& root, const RaMicroImportBatch& batch) {
  const fs::path folder = root / ".vandrels" / "imports";
  if (auto made = base::make_dirs(folder); !made)
    return std::unexpected(IpcErrorDto::internal("create import metadata dir: " + made.error().message));
  const std::string text = ra_micro_import_batch_text(batch);
  // O_NOFOLLOW makes the open fail if the last component is a symlink, and the batch file is then
  // written relative to this directory descriptor.
  base::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return std::unexpected(IpcErrorDto::internal("write import metadata: " + std::generic_category().message(errno)));
  base::WriteOptions options;
  // A nonzero injected fault is reported exactly as a failed write would be, before anything is
  // written.
  if (int err = base::fault::inject(base::fault::Op::write); err != 0)
    return std::unexpected(IpcErrorDto::internal("write import metadata: " + std::generic_category().message(err)));
  if (auto written = base::atomic_write_at(dir.get(), batch.import_batch_id + ".json", text, options); !written)
    return std::unexpected(IpcErrorDto::internal("write import metadata: " + written.error().message));
  return {};
}

std::expected<RaMicroImportResp, IpcErrorDto> run_import(AppRuntime& runtime, const RaMicroImportReq& req,
                                                         const RaMicroImportSeams& seams) {
  // Only an explicit true is refused; an empty or false dry_run goes ahead with the import.
  if (req.dry_run == true) return std::unexpected(gate_blocked("import: a dry run is not offered"));
  const fs::path source = TRY(validate_ra_micro_import_source(req.source_path, req.source_kind));
  std::error_code ec;
  const fs::path store_root = fs::canonical(runtime.store_root(), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("canonicalize store root: " + ec.message()));
  const bool folder = req.source_kind == RaMicroImportSourceKindDto::Folder;
  // For a folder, overlap is refused both ways; a ZIP source is a regular file and cannot contain
  // the store, so only the source-inside-store case applies to it. Example: store /data/store with
  // folder source /data is refused.
  if (base::path_is_within(source, store_root) || (folder && base::path_is_within(store_root, source)))
    return std::unexpected(forbidden("import: the source and the store overlap"));
  const auto kind = folder ? import::SourceKind::folder : import::SourceKind::zip;
  // The before and after fingerprints bracket the read; any difference fails the import with
  // Internal, and no workspace is made.
  const import::SourceFingerprints before = TRY(lift(import::source_fingerprints(source, kind)));

  const fs::path staging_parent = seams.staging_parent.empty() ? fs::temp_directory_path() : seams.staging_parent;
  ScopedTempDir staging = TRY(ScopedTempDir::make(staging_parent));
  import::Accumulator accumulator = TRY(lift(import::Accumulator::open(staging.path())));
  if (folder)
    TRYV(lift(import::import_folder(source, accumulator, seams.walk)));
  else
    TRYV(lift(import::import_zip_file(source, accumulator)));
  const import::SourceFingerprints after = TRY(lift(import::source_fingerprints(source, kind)));
  if (before != after) return std::unexpected(IpcErrorDto::internal("RA-Micro import source changed during import"));

  RaMicroImportBatch batch;
  // With workspace_id w1 the batch id is w1-ra-micro-import, and the file becomes
  // .vandrels/imports/w1-ra-micro-import.json.
  batch.import_batch_id = req.workspace_id + "-ra-micro-import";
  batch.source_system = std::string(kSourceSystem);
  batch.source_kind = std::string(kind_text(req.source_kind));
  batch.source_path = base::utf8_lossy(source.native());
  batch.workspace_id = req.workspace_id;
  batch.document_count = accumulator.document_count();
  batch.skipped_count = accumulator.skipped_count();
  batch.entries = to_dtos(accumulator.entries());
  // The checkpoint id is known only once the workspace record exists, so the callback fills it in
  // just before writing the batch file.
  auto add_batch = [&](const WorkspaceRecord& record, const fs::path& pending_root) {
    batch.first_checkpoint_id = record.initial_checkpoint_id;
    return write_ra_micro_import_batch(pending_root, batch);
  };
  // The staged tree is copied as a tree even when it holds a ".git": an export is never cloned.
  WorkspaceRecord record = TRY(create_workspace_with_source_mode_and_payload_source(
      runtime, req.workspace_id, req.display_name, staging.path(), WorkspaceSourceModeDto::CopyIn, source, add_batch,
      CreationCopy::tree));

  RaMicroImportResp resp;
  // Read before record is moved into to_dto.
  resp.first_checkpoint_id = record.initial_checkpoint_id;
  resp.workspace = to_dto(std::move(record));
  resp.source_system = std::string(kSourceSystem);
  resp.source_kind = req.source_kind;
  resp.import_batch_id = batch.import_batch_id;
  resp.document_count = batch.document_count;
  resp.skipped_count = batch.skipped_count;
  // Entries are moved out of batch only after the callback has written the file.
  resp.entries = std::move(batch.entries);
  resp.ui_state = UiStateDto::Success;
  return resp;
}

}  // namespace

std::string ra_micro_import_batch_text(const RaMicroImportBatch& batch) { return base::to_pretty_text(b::to_json(batch)) + "\n"; }

std::expected<RaMicroImportResp, IpcErrorDto> import_ra_micro_track_a(AppRuntime& runtime, const RaMicroImportReq& req,
                                                                      base::TaskPool* blocking, const RaMicroImportSeams& seams) {
  if (blocking == nullptr) return run_import(runtime, req, seams);
  auto joined = base::run_blocking(*blocking, [&] { return run_import(runtime, req, seams); });
  // A failure to join the task becomes Internal; otherwise the import's own result, success or
  // error, is returned as it stands.
  if (!joined) return std::unexpected(IpcErrorDto::internal("join RA-Micro import task: " + joined.error().message));
  return std::move(*joined);
}

}  // namespace vandrels::desktop::ipc
