#pragma once
// Starting a project: the fixed list of ways the create dialog offers, and the quick start that
// writes one of three small starters compiled into the program into a new folder and registers
// it as a copy-in workspace. Nothing is installed and no network is used.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/workspaces/workspace.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/webview/app.hpp"

namespace vandrels::desktop::ipc {

enum class WorkspaceStartFromKindDto : std::uint8_t { QuickStartTemplate, ExistingFolder };
constexpr auto describe(b::Tag<WorkspaceStartFromKindDto>) {
  return b::enumeration<WorkspaceStartFromKindDto>("WorkspaceStartFromKindDto", "QuickStartTemplate", "ExistingFolder")
      .rule(b::Rename::KebabCase);
}

struct WorkspaceStartFromCandidateDto {
  std::string id;
  WorkspaceStartFromKindDto kind = WorkspaceStartFromKindDto::QuickStartTemplate;
  bool available = true;
  friend bool operator==(const WorkspaceStartFromCandidateDto&, const WorkspaceStartFromCandidateDto&) = default;
};
constexpr auto describe(b::Tag<WorkspaceStartFromCandidateDto>) {
  using D = WorkspaceStartFromCandidateDto;
  return b::record<D>("WorkspaceStartFromCandidateDto", b::field("id", &D::id), b::field("kind", &D::kind),
                      b::field("available", &D::available));
}

struct WorkspaceStartFromListResp {
  std::vector<WorkspaceStartFromCandidateDto> candidates;
  UiStateDto ui_state = UiStateDto::Success;
};
constexpr auto describe(b::Tag<WorkspaceStartFromListResp>) {
  using R = WorkspaceStartFromListResp;
  return b::record<R>("WorkspaceStartFromListResp", b::field("candidates", &R::candidates), b::field("ui_state", &R::ui_state));
}

enum class WorkspaceQuickStartTemplateDto : std::uint8_t { Empty, Nextjs, Gstack };
constexpr auto describe(b::Tag<WorkspaceQuickStartTemplateDto>) {
  return b::enumeration<WorkspaceQuickStartTemplateDto>("WorkspaceQuickStartTemplateDto", "Empty", "Nextjs", "Gstack")
      .rule(b::Rename::KebabCase);
}

struct WorkspaceCreateQuickStartReq {
  std::string workspace_id;
  std::string display_name;
  std::string parent_path;
  WorkspaceQuickStartTemplateDto template_id = WorkspaceQuickStartTemplateDto::Empty;
  friend bool operator==(const WorkspaceCreateQuickStartReq&, const WorkspaceCreateQuickStartReq&) = default;
};
constexpr auto describe(b::Tag<WorkspaceCreateQuickStartReq>) {
  using R = WorkspaceCreateQuickStartReq;
  return b::record<R>("WorkspaceCreateQuickStartReq", b::field("workspace_id", &R::workspace_id),
                      b::field("display_name", &R::display_name), b::field("parent_path", &R::parent_path),
                      b::field("template", &R::template_id));
}

// How a placeholder's value is written into a starter file, so a name can never change what
// the file means (start markup, end a string literal, open a JSX expression).
enum class TemplateEscape : std::uint8_t { None, Markdown, JsxText, JsString, JsonString };

struct TemplateFile {
  std::string_view relative_path;
  TemplateEscape escape = TemplateEscape::None;
  std::string_view content;  // with "__PROJECT_NAME__" and "__PACKAGE_NAME__" placeholders
};

// The starter's files in the order they are written.
std::vector<TemplateFile> quick_start_template_files(WorkspaceQuickStartTemplateDto template_id);

// The four candidates, all available: the three templates, then "existing-folder".
std::vector<WorkspaceStartFromCandidateDto> start_from_candidates();

// The trimmed display name as a folder name; Forbidden when empty, "." or "..", or holding a
// slash, a backslash, one of `"*:<>?|` or a control character.
std::expected<std::string, IpcErrorDto> safe_project_dir_name(std::string_view display_name);

// Lower-cased ASCII letters and digits of the trimmed name, runs of anything else as one "-",
// no "-" at either end; "vandrels-project" when nothing is left.
std::string quick_start_package_name(std::string_view display_name);

// `value` written so that it reads back as itself in a file of the given kind.
std::string escape_template_value(std::string_view value, TemplateEscape escape);

// The file content with both placeholders filled: the name first, then the package name.
std::string render_template_file(const TemplateFile& file, std::string_view display_name);

// Whether the folder holds any entry at all, hidden ones included.
std::expected<bool, IpcErrorDto> directory_has_any_entry(const std::filesystem::path& path);

// Writes the starter's files below project_dir. Files written before a failure stay.
std::expected<void, IpcErrorDto> materialize_quick_start_template(WorkspaceQuickStartTemplateDto template_id,
                                                                  const std::filesystem::path& project_dir,
                                                                  std::string_view display_name);

// Makes <parent>/<folder name> (or reuses an empty folder of that name), writes the starter and
// registers it as a copy-in workspace. A folder this call made is removed again on failure.
std::expected<WorkspaceRecord, IpcErrorDto> create_quick_start_workspace(AppRuntime& runtime, std::string_view workspace_id,
                                                                         std::string_view display_name,
                                                                         const std::filesystem::path& parent_path,
                                                                         WorkspaceQuickStartTemplateDto template_id);

std::expected<WorkspaceStartFromListResp, IpcErrorDto> workspace_start_from_list();

// Creates the workspace, then pushes "workspace_list_changed" (when there is an application).
std::expected<WorkspaceCreateResp, IpcErrorDto> workspace_create_quick_start(const webview::App* app, AppRuntime& runtime,
                                                                             const WorkspaceCreateQuickStartReq& req);

}  // namespace vandrels::desktop::ipc
