#pragma once
// The pure preparation between a harness command and the session controller: the session
// request a chat session is opened with, and the consent verdict every run start carries.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/contracts/harness.hpp"

namespace vandrels::forge {

// The workspace facts a session request is built from.
struct SessionSpecParams {
  std::string workspace_id;
  std::string display_name;
  std::optional<std::string> base_checkpoint;
};

// True when `path/.git` exists (a folder, or a file as in a linked worktree), following links;
// a dangling link or an unreadable entry counts as absent.
bool is_git_worktree(const std::filesystem::path& path);

// One writable root ".", the working directory as text (invalid UTF-8 replaced), level 1, the
// label "<display name> worker".
contracts::SessionSpec build_session_spec(const SessionSpecParams& params, const std::filesystem::path& working_directory);

// A conversation-only tool call with no direct write authority: the verdict, or the decision
// that blocked it.
std::expected<contracts::ConsentVerdict, contracts::ProtocolConsentDecision> build_run_consent(
    const contracts::HarnessRunRequest& request, std::string_view workspace_id);

}  // namespace vandrels::forge
