#pragma once
// Read-only git inspection of a folder the user picked: is it a repository, where is its HEAD,
// is an operation under way, is its work tree clean, which remotes it names.
//
// Inspection reads the repository through libgit2 and starts no git process: the git command
// line honours programs named in the repository's own configuration (clean and smudge filters,
// core.fsmonitor), so merely looking at a hostile folder with it could run code. Nothing here
// writes to the folder or uses the network.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/contracts/workspace_adoption.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// True when an entry named ".git" exists in the folder: a folder, or a file as in a linked
// worktree; a link to either counts.
bool source_is_git_repo(const std::filesystem::path& path);

// The state of a folder for which source_is_git_repo holds: head, work-tree cleanliness (an
// untracked file counts as a change) and the operation under way. `remotes` is left empty and
// `has_workspace_marker` false; the callers that need them fill them.
std::expected<contracts::RepoState, IpcErrorDto> observe_repo_state(const std::filesystem::path& folder);

// The remotes in name order, one per name, each with its fetch URL (the push URL when it has
// none). Credentials in the URLs are redacted.
std::expected<std::vector<contracts::RemoteRef>, IpcErrorDto> observe_remotes(const std::filesystem::path& folder);

// The sentence shown to the user for each gap of the adoption planner.
std::string_view adoption_gap_message(contracts::AdoptionGapReason reason);

// "https://user:token@host/x" becomes "https://user:***@host/x"; URLs without a password in
// their authority come back unchanged.
std::string redact_remote_url(std::string_view url);

// The message of libgit2's last error on this thread, as text for the user (invalid UTF-8
// replaced).
std::string libgit2_error_text();

}  // namespace vandrels::desktop::ipc
