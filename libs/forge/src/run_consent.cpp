/*
 * Builds the two inputs for starting a governed harness run. build_session_spec describes a worker
 * session rooted in a given working directory, and build_run_consent turns a run request into a
 * consent verdict. is_git_worktree tests a folder for a ".git" entry.
 */
#include "vandrels/forge/run_consent.hpp"

#include <system_error>

#include "vandrels/base/text.hpp"

namespace vandrels::forge {

namespace c = vandrels::contracts;
namespace fs = std::filesystem;

inline constexpr std::string_view kPendingRunId = "pending-desktop-run";
inline constexpr std::string_view kStartRunSummary = "Start governed harness run";

// Only existence is tested, so a ".git" file counts the same as a ".git" folder; any error from
// status, such as a folder that cannot be read, counts as no worktree.
bool is_git_worktree(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path / ".git", ec);
  return !ec && fs::exists(status);
}

// The only write root is the workspace root ".". The runtime cwd is the working directory as lossy
// UTF-8, and the display name gains a suffix, so "Login" becomes "Login worker".
c::SessionSpec build_session_spec(const SessionSpecParams& params, const fs::path& working_directory) {
  c::SessionSpec spec;
  spec.workspace_id = c::WorkspaceId(params.workspace_id);
  spec.isolation.write_roots = {c::WorkspaceRelPath(".")};
  spec.isolation.runtime_cwd = base::utf8_lossy(working_directory.native());
  spec.isolation.mode = 0;
  spec.isolation.level = 1;
  spec.display_name = params.display_name + " worker";
  spec.base_checkpoint_id = params.base_checkpoint;
  return spec;
}

// Every request gets the same fixed run id and summary. The unit of work is the workspace_id
// argument, not request.workspace_id. Whether consent is granted or refused is left entirely to
// ConsentVerdict::from_request.
std::expected<c::ConsentVerdict, c::ProtocolConsentDecision> build_run_consent(const c::HarnessRunRequest& request,
                                                                              std::string_view workspace_id) {
  c::ProtocolConsentRequest consent;
  consent.workspace_id = request.workspace_id;
  consent.unit_of_work = std::string(workspace_id);
  consent.thread_id = request.thread_id;
  consent.run_id = c::RunId(std::string(kPendingRunId));
  consent.summary = std::string(kStartRunSummary);
  consent.policy_ref = request.policy_ref;
  consent.target = c::protocol_consent_target::ConversationOnly{};
  consent.claims_direct_write = false;
  consent.action = c::ProtocolActionKind::ToolCall;
  return c::ConsentVerdict::from_request(consent);
}

}  // namespace vandrels::forge
