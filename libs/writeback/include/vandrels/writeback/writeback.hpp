#pragma once
// The managed writeback: the one road by which an applied review packet changes workspace files.
// A batch of whole-file contents is written under a single-use token, all of it or none of it.
//
// Each file is staged beside its target under a fresh name (created exclusively, never through
// a link, in a parent folder reached from the source root without following any link) and
// renamed over the target; a replaced file's permission bits carry over to the new one. Any
// failure after the first write puts every file of the batch back as it was before the batch
// (files the batch created are removed; folders it created stay). A user's file that merely
// looks like a staged one is never opened, replaced or removed.
//
// On disk, in the token folder ".vandrels/versioning/writeback_tokens" of the workspace root:
// "<key>.lock" while a batch of that token runs (a second batch is refused, not queued) and
// "<key>.done" once it has finished, which refuses the token for good. Nothing is held in
// memory between calls, and no lock is taken in the process: callers serialise batches of one
// workspace (the workspace claim does).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/contracts/services.hpp"

namespace vandrels::writeback {

using contracts::ApplyToken;
using contracts::CanonicalWriteRequest;
using contracts::ReviewPacketError;

template <class T>
using WritebackResult = std::expected<T, ReviewPacketError>;

// One file of a batch: its workspace-relative path ("/" between components) and its complete
// new content.
struct CanonicalFileWrite {
  contracts::WorkspaceRelPath rel_path;
  std::string bytes;
};

// The path rule (base/path_rules.hpp) for the workspace-relative paths of a batch, which must
// also name a file (a path ending in "/" or "/." is refused too) and keep within the bounds of
// length and depth (base::kMaxInputPathBytes and its kin). Any refusal is WritebackRefused.
// "./x" and "a//b" are fine and name "x" and "a/b".
WritebackResult<void> validate_workspace_rel_path(std::string_view rel_path);

// The file-name key of a token: packet id, checkpoint id and token text joined with ":", as
// lower-case hex when that is at most 96 characters; otherwise the FNV-1a 64-bit hash of the
// joined bytes (16 hex digits), "-", and the first 32 characters of the hex form.
std::string token_key(const ApplyToken& token);

class ManagedWorkspaceWriteback final : public contracts::WorkspaceWritebackService {
 public:
  // A managed copy: its workspace root is the parent of source_root.
  explicit ManagedWorkspaceWriteback(std::filesystem::path source_root);
  // Any workspace, a folder used in place included: the token folder lies under workspace_root,
  // never beside the user's folder.
  ManagedWorkspaceWriteback(std::filesystem::path source_root, std::filesystem::path workspace_root);

  // Writes the batch in order (a path given twice is written twice) and finishes the token.
  // Answers the targets as source_root joined with each path, in commit order. Refusals
  // (WritebackRefused) come before anything is written: a blank token, an empty batch, a path
  // the rule refuses, a link among a target's folders or at the target, a batch of the token
  // running, a finished token. Other failures are Store with "<step>: <system error text>".
  WritebackResult<std::vector<std::filesystem::path>> write_all_and_finish(const ApplyToken& token,
                                                                           const std::vector<CanonicalFileWrite>& writes);

  // The admission check of one file: blank token, path rule, finished token. Forms the token
  // folder and writes nothing else.
  WritebackResult<void> write(const ApplyToken& token, const CanonicalWriteRequest& request) override;
  // Marks the token finished; a finished token is refused.
  WritebackResult<void> finish(const ApplyToken& token) override;

  const std::filesystem::path& source_root() const { return source_root_; }
  // Where the token files lie; computed, nothing is touched. Empty when the source root has no
  // parent to serve as its workspace root.
  std::filesystem::path token_dir_path() const;

 private:
  WritebackResult<std::filesystem::path> token_dir() const;

  std::filesystem::path source_root_;
  std::optional<std::filesystem::path> workspace_root_;
};

}  // namespace vandrels::writeback
