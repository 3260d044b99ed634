#pragma once
// The RA-Micro import: a local export, a folder or one stored ZIP file, read strictly read-only
// into a private staging folder, made into a new copy-in workspace, with the import batch file
// in the workspace root's ".vandrels/imports".

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/import/walk.hpp"

namespace vandrels::desktop::ipc {

enum class RaMicroImportSourceKindDto : std::uint8_t { Folder, Zip };
constexpr auto describe(b::Tag<RaMicroImportSourceKindDto>) {
  return b::enumeration<RaMicroImportSourceKindDto>("RaMicroImportSourceKindDto", "Folder", "Zip").rule(b::Rename::CamelCase);
}

struct RaMicroImportReq {
  std::string workspace_id;
  std::string display_name;
  std::string source_path;
  RaMicroImportSourceKindDto source_kind = RaMicroImportSourceKindDto::Folder;
  std::optional<bool> dry_run;
};
constexpr auto describe(b::Tag<RaMicroImportReq>) {
  using R = RaMicroImportReq;
  return b::record<R>("RaMicroImportReq", b::field("workspace_id", &R::workspace_id), b::field("display_name", &R::display_name),
                      b::field("source_path", &R::source_path), b::field("source_kind", &R::source_kind),
                      b::field("dry_run", &R::dry_run, b::kDefault));
}

struct RaMicroImportEntryDto {
  std::string original_path;
  std::optional<std::string> imported_path;
  std::string status;
  std::optional<std::string> reason;
  double byte_length = 0;
  std::optional<std::string> content_hash;
};
constexpr auto describe(b::Tag<RaMicroImportEntryDto>) {
  using R = RaMicroImportEntryDto;
  return b::record<R>("RaMicroImportEntryDto", b::field("original_path", &R::original_path),
                      b::field("imported_path", &R::imported_path), b::field("status", &R::status),
                      b::field("reason", &R::reason), b::field("byte_length", &R::byte_length),
                      b::field("content_hash", &R::content_hash));
}

struct RaMicroImportResp {
  WorkspaceDto workspace;
  std::string source_system;
  RaMicroImportSourceKindDto source_kind = RaMicroImportSourceKindDto::Folder;
  std::string import_batch_id;
  std::uint32_t document_count = 0;
  std::uint32_t skipped_count = 0;
  std::string first_checkpoint_id;
  std::vector<RaMicroImportEntryDto> entries;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<RaMicroImportResp>) {
  using R = RaMicroImportResp;
  return b::record<R>("RaMicroImportResp", b::field("workspace", &R::workspace), b::field("source_system", &R::source_system),
                      b::field("source_kind", &R::source_kind), b::field("import_batch_id", &R::import_batch_id),
                      b::field("document_count", &R::document_count), b::field("skipped_count", &R::skipped_count),
                      b::field("first_checkpoint_id", &R::first_checkpoint_id), b::field("entries", &R::entries),
                      b::field("ui_state", &R::ui_state));
}

// The import batch file: written once, pretty JSON and a newline, never read back.
struct RaMicroImportBatch {
  std::string import_batch_id;
  std::string source_system;
  std::string source_kind;
  std::string source_path;
  std::string workspace_id;
  std::string first_checkpoint_id;
  std::uint32_t document_count = 0;
  std::uint32_t skipped_count = 0;
  std::vector<RaMicroImportEntryDto> entries;
};
constexpr auto describe(b::Tag<RaMicroImportBatch>) {
  using R = RaMicroImportBatch;
  return b::record<R>("RaMicroImportBatch", b::field("import_batch_id", &R::import_batch_id),
                      b::field("source_system", &R::source_system), b::field("source_kind", &R::source_kind),
                      b::field("source_path", &R::source_path), b::field("workspace_id", &R::workspace_id),
                      b::field("first_checkpoint_id", &R::first_checkpoint_id), b::field("document_count", &R::document_count),
                      b::field("skipped_count", &R::skipped_count), b::field("entries", &R::entries));
}

// Seams for tests: the walk's hook, and where the staging folders are made (the system's
// temporary folder when empty).
struct RaMicroImportSeams {
  import::WalkHooks walk{};
  std::filesystem::path staging_parent{};
};

// `blocking` runs the whole import; without one it runs on the calling task.
std::expected<RaMicroImportResp, IpcErrorDto> import_ra_micro_track_a(AppRuntime& runtime, const RaMicroImportReq& req,
                                                                      base::TaskPool* blocking,
                                                                      const RaMicroImportSeams& seams = {});

// The batch file's bytes.
std::string ra_micro_import_batch_text(const RaMicroImportBatch& batch);

}  // namespace vandrels::desktop::ipc
