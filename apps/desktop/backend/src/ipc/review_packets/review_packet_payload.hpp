#pragma once
// The stored Review packet: the document in `review_packets.payload_json` that every producer
// writes and that listing, apply and discard read; its conversions to and from the contract
// records; and the rules that listing, apply and discard share about a stored row (status and
// source texts, the effective base, resolved conflicts, ambiguous targets, error mapping).
//
// The document is written and read through write_review_packet_payload and
// read_review_packet_payload only: they keep the generic values (conflicts, approvals) in their
// one canonical form, and the reader refuses a repeated key and bounds the nesting depth.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ipc/review_packets/package_packet.hpp"
#include "ipc/review_packets/tabular_packet.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// ---- the records ---------------------------------------------------------------------------------

// A whole-file change: the file gets `new_text`. A patch staged without a stamp of the file it
// was computed against carries "sha256:unrecorded", which no file's stamp equals.
struct PersistedFilePatch {
  static constexpr std::string_view kUnrecordedBeforeHash = "sha256:unrecorded";

  std::string path;
  std::string before_hash = std::string(kUnrecordedBeforeHash);
  std::string new_text;

  // The text of the last hunk is the new content; a patch without hunks empties the file.
  static PersistedFilePatch from_contract(const contracts::FilePatch& patch);
  // GateBlocked for a blank path. The path is kept as stored; the one hunk replaces the file.
  std::expected<contracts::FilePatch, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedFilePatch&, const PersistedFilePatch&) = default;
};
constexpr auto describe(b::Tag<PersistedFilePatch>) {
  using R = PersistedFilePatch;
  return b::record<R>("PersistedFilePatch", b::field("path", &R::path), b::field("before_hash", &R::before_hash, b::kDefault),
                      b::field("new_text", &R::new_text));
}

struct PersistedStructuredWrite {
  std::string kind;
  std::string rendered;
  std::optional<std::string> citation;

  // An empty contract citation is stored as null.
  static PersistedStructuredWrite from_contract(const contracts::StructuredWrite& write);
  // GateBlocked for a blank rendered text or an unknown kind spelling.
  std::expected<contracts::StructuredWrite, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedStructuredWrite&, const PersistedStructuredWrite&) = default;
};
constexpr auto describe(b::Tag<PersistedStructuredWrite>) {
  using R = PersistedStructuredWrite;
  return b::record<R>("PersistedStructuredWrite", b::field("kind", &R::kind), b::field("rendered", &R::rendered),
                      b::field("citation", &R::citation, b::kDefault));
}

// The "patchSet" proposal: its own keys are snake_case.
struct PersistedPatchSetProposal {
  std::vector<PersistedFilePatch> patches;
  std::vector<PersistedStructuredWrite> structured_writes;
  friend bool operator==(const PersistedPatchSetProposal&, const PersistedPatchSetProposal&) = default;
};
constexpr auto describe(b::Tag<PersistedPatchSetProposal>) {
  using R = PersistedPatchSetProposal;
  return b::record<R>("PersistedPatchSetProposal", b::field("patches", &R::patches),
                      b::field("structured_writes", &R::structured_writes, b::kDefault))
      .rule(b::Rename::SnakeCase);
}

// {"kind": "patchSet" | "tabularGrid" | "packageLifecycle", ...the variant's keys}.
struct PersistedProposal
    : std::variant<PersistedPatchSetProposal, PersistedTabularGridProposal, PersistedPackageLifecycleProposal> {
  using variant::variant;

  // GateBlocked for the kinds a payload cannot hold (text, connector send, quality record).
  static std::expected<PersistedProposal, IpcErrorDto> from_contract(const contracts::Proposal& proposal);
  // GateBlocked when any element or value is refused; the first refusal in order decides.
  std::expected<contracts::Proposal, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedProposal&, const PersistedProposal&) = default;
};
constexpr auto describe(b::Tag<PersistedProposal>) {
  return b::variant_of<PersistedProposal, PersistedPatchSetProposal, PersistedTabularGridProposal,
                       PersistedPackageLifecycleProposal>("PersistedProposal", "PatchSet", "TabularGrid", "PackageLifecycle")
      .tagged(b::Tagging::Internal, "kind");
}

// A selectable group. `targets` holds the text forms of the change targets; the group's kind is
// not stored but read back from them.
struct PersistedChangeGroup {
  std::string id;
  std::string title;
  std::string summary;
  std::uint32_t change_count = 1;
  std::vector<std::string> targets;

  static PersistedChangeGroup from_contract(const contracts::ChangeGroup& group);
  // An artifact group when any target is "artifact:<id>" (its other targets are dropped), a
  // file group of every target text otherwise. Not validated here.
  contracts::ChangeGroup to_contract() const;
  friend bool operator==(const PersistedChangeGroup&, const PersistedChangeGroup&) = default;
};
constexpr auto describe(b::Tag<PersistedChangeGroup>) {
  using R = PersistedChangeGroup;
  return b::record<R>("PersistedChangeGroup", b::field("id", &R::id), b::field("title", &R::title),
                      b::field("summary", &R::summary), b::field("change_count", &R::change_count, b::kDefault),
                      b::field("targets", &R::targets));
}

// `status` is "passed", "failed" or "needs_human_checkoff" as written; null parses and is
// refused only when turned into a contract check.
struct PersistedCheckResult {
  std::string name;
  std::optional<std::string> status;
  std::string detail;

  static PersistedCheckResult from_contract(const contracts::CheckResult& check);
  // GateBlocked for a null status or an unknown spelling.
  std::expected<contracts::CheckResult, IpcErrorDto> to_contract() const;
  friend bool operator==(const PersistedCheckResult&, const PersistedCheckResult&) = default;
};
constexpr auto describe(b::Tag<PersistedCheckResult>) {
  using R = PersistedCheckResult;
  return b::record<R>("PersistedCheckResult", b::field("name", &R::name), b::field("status", &R::status, b::kDefault),
                      b::field("detail", &R::detail, b::kDefault));
}

// The record of the applies so far: the checkpoint before the first apply, the checkpoint
// after the latest one, and every group applied.
struct PersistedApplyRecord {
  std::string pre_checkpoint_id;
  std::optional<std::string> post_checkpoint_id;
  std::vector<std::string> applied_group_ids;
  friend bool operator==(const PersistedApplyRecord&, const PersistedApplyRecord&) = default;
};
constexpr auto describe(b::Tag<PersistedApplyRecord>) {
  using R = PersistedApplyRecord;
  return b::record<R>("PersistedApplyRecord", b::field("pre_checkpoint_id", &R::pre_checkpoint_id),
                      b::field("post_checkpoint_id", &R::post_checkpoint_id, b::kSkipIfNone | b::kDefault),
                      b::field("applied_group_ids", &R::applied_group_ids));
}

// The whole document. Conflicts and approvals are generic values carried as they are (objects
// in canonical key order).
struct PersistedReviewPacketPayload {
  std::optional<std::string> base_checkpoint_id;
  PersistedProposal proposal;
  std::vector<PersistedChangeGroup> grouped_changes;
  std::vector<PersistedCheckResult> checks;
  std::vector<base::Json> conflicts;
  std::vector<base::Json> approvals;
  std::optional<PersistedApplyRecord> last_apply;
  friend bool operator==(const PersistedReviewPacketPayload&, const PersistedReviewPacketPayload&) = default;
};
constexpr auto describe(b::Tag<PersistedReviewPacketPayload>) {
  using R = PersistedReviewPacketPayload;
  return b::record<R>("PersistedReviewPacketPayload", b::field("base_checkpoint_id", &R::base_checkpoint_id, b::kDefault),
                      b::field("proposal", &R::proposal), b::field("grouped_changes", &R::grouped_changes),
                      b::field("checks", &R::checks, b::kDefault), b::field("conflicts", &R::conflicts, b::kDefault),
                      b::field("approvals", &R::approvals, b::kDefault), b::field("last_apply", &R::last_apply, b::kDefault));
}

// ---- writing and reading -------------------------------------------------------------------------

// A stored payload nests a handful of levels; the bound keeps a tampered row from exhausting
// the stack in the parser or in the generic values.
inline constexpr base::JsonLimits kReviewPacketPayloadLimits{64u << 20, 128};

// Compact JSON, keys in field order, generic values in canonical form. Never fails.
std::string write_review_packet_payload(const PersistedReviewPacketPayload& payload);

// The stored form of a packet just built by a producer: its base, its proposal, its groups and
// checks; no conflicts, approvals or apply record. A proposal that cannot be stored is refused.
std::expected<PersistedReviewPacketPayload, IpcErrorDto> staged_payload_of(const contracts::ReviewPacket& packet);
// Keys in document order, unknown keys skipped, a repeated key refused ("duplicate field `x`"),
// missing optional keys defaulted; the reader's message on failure.
std::expected<PersistedReviewPacketPayload, base::DecodeError> read_review_packet_payload(std::string_view text);
// The reader for apply and discard: Internal "parse review packet payload: <message>".
std::expected<PersistedReviewPacketPayload, IpcErrorDto> parse_review_packet_payload(std::string_view text);

// A generic value with every object's members in ascending byte order of their keys, a key
// repeated in one object keeping its last value.
base::Json canonical_generic_value(const base::Json& value);

// ---- store rules ---------------------------------------------------------------------------------

// Exact texts: "draft", "ready_for_review" (also "readyForReview", "open"), "changes_requested"
// (also "changesRequested"), "approved", "partially_applied" (also "partiallyApplied"),
// "applied", "discarded", "blocked", "agent_revising" (also "agentRevising"). Anything else is
// GateBlocked.
std::expected<contracts::PacketStatus, IpcErrorDto> packet_status_from_store(std::string_view text);
// Always the snake_case text.
std::string_view packet_status_to_store(contracts::PacketStatus status);

// The packet source of a stored source kind. The ids are fixed placeholders: the row keeps only
// the kind. An unknown kind keeps its text in the adapter id of a stored-packet source.
contracts::PacketSource packet_source_from_store(std::string_view source_kind);

// The checkpoint a packet stands on: after an apply, the post-apply checkpoint; otherwise the
// row's base, else the payload's base (which may be absent).
std::optional<std::string> effective_packet_base_checkpoint_id(const std::optional<std::string>& row_base,
                                                               const PersistedReviewPacketPayload& payload,
                                                               std::string_view status_text);

// Each stored target text with the ids of the groups naming it, in group order (a group that
// names a text twice is listed twice).
std::map<std::string, std::vector<std::string>> group_ids_by_target_path(std::span<const PersistedChangeGroup> groups);
// True when one target text is named twice, by two groups or by one.
bool has_ambiguous_group_targets(std::span<const PersistedChangeGroup> groups);

// A resolution is valid when its "kind" is one of the resolution spellings, or "autoResolved"
// with a "rendered" text that is not blank.
bool valid_conflict_resolution(const base::Json& resolution);
// True when any conflict lacks a "resolution" or has one that is not valid.
bool payload_has_unresolved_conflicts(std::span<const base::Json> conflicts);

// The command error of a Review packet error. Only the store failure keeps its text.
IpcErrorDto review_packet_error_to_ipc(const contracts::ReviewPacketError& error);

}  // namespace vandrels::desktop::ipc
