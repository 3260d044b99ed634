/*
 * Converts Review packet contract types to and from the stored payload shape, maps enum values to
 * and from their stored spellings, and reads and writes the payload JSON. Writing always uses one
 * spelling per value, while reading accepts several (camelCase, PascalCase and some snake_case),
 * and unknown spellings become GateBlocked errors. Conflicts and approvals are kept as generic
 * JSON and sorted by key both on write and on read, so equal content gives equal text. The file
 * also holds the store rules that load, apply and list share: the effective base checkpoint,
 * ambiguous group targets, whether a conflict is resolved, and the mapping of contract errors to
 * IPC errors.
 */
#include "ipc/review_packets/review_packet_payload.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_diff.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace c = contracts;

namespace {

// A stored group target with this prefix names an artifact; any other target is read as a
// workspace file path.
constexpr std::string_view kArtifactPrefix = "artifact:";

std::string_view structured_kind_to_store(c::StructuredKind kind) {
  switch (kind) {
    case c::StructuredKind::ContextFact: return "contextFact";
    case c::StructuredKind::Task: return "task";
    case c::StructuredKind::Artifact: return "artifact";
    case c::StructuredKind::Finding: return "finding";
    case c::StructuredKind::OpenQuestion: return "openQuestion";
  }
  // Reached only for a value outside the enumerators.
  return "contextFact";
}

std::optional<c::StructuredKind> structured_kind_from_store(std::string_view text) {
  using K = c::StructuredKind;
  // ContextFact and OpenQuestion also accept snake_case; Task, Artifact and Finding accept only
  // lower and Pascal case.
  static constexpr std::pair<std::string_view, K> kSpellings[] = {
      {"contextFact", K::ContextFact},   {"ContextFact", K::ContextFact},   {"context_fact", K::ContextFact},
      {"task", K::Task},                 {"Task", K::Task},                 {"artifact", K::Artifact},
      {"Artifact", K::Artifact},         {"finding", K::Finding},           {"Finding", K::Finding},
      {"openQuestion", K::OpenQuestion}, {"OpenQuestion", K::OpenQuestion}, {"open_question", K::OpenQuestion},
  };
  for (const auto& [spelling, kind] : kSpellings)
    if (text == spelling) return kind;
  // PersistedStructuredWrite::to_contract turns a none here into GateBlocked.
  return std::nullopt;
}

std::string_view check_status_to_store(c::CheckStatus status) {
  switch (status) {
    case c::CheckStatus::Passed: return "passed";
    case c::CheckStatus::Failed: return "failed";
    // The stored form is snake_case, which check_status_from_store accepts.
    case c::CheckStatus::NeedsHumanCheckoff: return "needs_human_checkoff";
  }
  return "needs_human_checkoff";
}

std::optional<c::CheckStatus> check_status_from_store(std::string_view text) {
  using S = c::CheckStatus;
  // Only NeedsHumanCheckoff has three spellings; Passed and Failed have two each.
  static constexpr std::pair<std::string_view, S> kSpellings[] = {
      {"passed", S::Passed},
      {"Passed", S::Passed},
      {"failed", S::Failed},
      {"Failed", S::Failed},
      {"needsHumanCheckoff", S::NeedsHumanCheckoff},
      {"NeedsHumanCheckoff", S::NeedsHumanCheckoff},
      {"needs_human_checkoff", S::NeedsHumanCheckoff},
  };
  for (const auto& [spelling, status] : kSpellings)
    if (text == spelling) return status;
  return std::nullopt;
}

// Recursively sorts object members by key and leaves array order as it is. For example,
// {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
void canonicalize_in_place(base::Json& value) {
  if (value.is_array()) {
    for (auto& item : value.as_array()) canonicalize_in_place(item);
    return;
  }
  if (!value.is_object()) return;
  std::map<std::string, base::Json> sorted;
  // With duplicate keys, the last member wins.
  for (auto& [key, member] : value.as_object()) sorted.insert_or_assign(std::move(key), std::move(member));
  base::Json::Members members;
  members.reserve(sorted.size());
  for (auto& [key, member] : sorted) {
    // Nested values are canonicalized only after the outer sort, so every level ends up ordered.
    canonicalize_in_place(member);
    members.emplace_back(key, std::move(member));
  }
  // The whole value is replaced, because its members were moved out above.
  value = base::Json(std::move(members));
}

void canonicalize_all(std::vector<base::Json>& values) {
  for (auto& value : values) canonicalize_in_place(value);
}

}  // namespace

// ---- file patches and structured writes -------------------------------------------------------

PersistedFilePatch PersistedFilePatch::from_contract(const c::FilePatch& patch) {
  // Only the last hunk's new text is kept and the hunk line ranges are dropped; a patch with no
  // hunks stores an empty text.
  return PersistedFilePatch{patch.path.text(), patch.before_hash, patch.hunks.empty() ? std::string() : patch.hunks.back().new_text};
}

std::expected<c::FilePatch, IpcErrorDto> PersistedFilePatch::to_contract() const {
  if (c::is_blank(path)) return std::unexpected(gate_blocked("file patch with a blank path"));
  c::Hunk hunk{1, 0, 1, std::max<std::uint32_t>(1, text_line_count(new_text)), new_text};
  return c::FilePatch{c::WorkspaceRelPath(path), before_hash, {std::move(hunk)}};
}

PersistedStructuredWrite PersistedStructuredWrite::from_contract(const c::StructuredWrite& write) {
  PersistedStructuredWrite out;
  out.kind = std::string(structured_kind_to_store(write.kind));
  out.rendered = write.rendered;
  // An empty citation is stored as absent, and to_contract turns absent back into an empty string,
  // so the round trip keeps the value.
  if (!write.citation.empty()) out.citation = write.citation;
  return out;
}

std::expected<c::StructuredWrite, IpcErrorDto> PersistedStructuredWrite::to_contract() const {
  // A blank text is rejected before the kind is parsed, so that error comes first.
  if (c::is_blank(rendered)) return std::unexpected(gate_blocked("structured write with a blank text"));
  auto parsed = structured_kind_from_store(kind);
  if (!parsed) return std::unexpected(gate_blocked("unknown structured write kind " + base::debug_quote(kind)));
  return c::StructuredWrite{*parsed, rendered, citation.value_or(std::string())};
}

// ---- proposals ---------------------------------------------------------------------------------

std::expected<PersistedProposal, IpcErrorDto> PersistedProposal::from_contract(const c::Proposal& proposal) {
  namespace p = c::proposal;
  // Only three proposal alternatives can be stored; any other returns GateBlocked below.
  if (const auto* set = std::get_if<p::PatchSet>(&proposal)) {
    PersistedPatchSetProposal out;
    out.patches.reserve(set->patches.size());
    for (const auto& patch : set->patches) out.patches.push_back(PersistedFilePatch::from_contract(patch));
    out.structured_writes.reserve(set->structured_writes.size());
    for (const auto& write : set->structured_writes)
      out.structured_writes.push_back(PersistedStructuredWrite::from_contract(write));
    return PersistedProposal(std::move(out));
  }
  if (const auto* grid = std::get_if<p::TabularGrid>(&proposal))
    return PersistedProposal(PersistedTabularGridProposal::from_contract(grid->value));
  if (const auto* package = std::get_if<p::PackageLifecycle>(&proposal))
    return PersistedProposal(PersistedPackageLifecycleProposal::from_contract(package->value));
  return std::unexpected(gate_blocked("a proposal kind a stored packet cannot hold"));
}

std::expected<c::Proposal, IpcErrorDto> PersistedProposal::to_contract() const {
  namespace p = c::proposal;
  if (const auto* set = std::get_if<PersistedPatchSetProposal>(this)) {
    p::PatchSet out;
    out.patches.reserve(set->patches.size());
    // The first patch or write that fails to convert ends the whole conversion.
    for (const auto& patch : set->patches) out.patches.push_back(TRY(patch.to_contract()));
    out.structured_writes.reserve(set->structured_writes.size());
    for (const auto& write : set->structured_writes) out.structured_writes.push_back(TRY(write.to_contract()));
    return c::Proposal(std::move(out));
  }
  if (const auto* grid = std::get_if<PersistedTabularGridProposal>(this))
    return c::Proposal(p::TabularGrid{TRY(grid->to_contract())});
  // After the two checks above, std::get reads the package alternative; it throws
  // bad_variant_access if the variant holds anything else.
  const auto& package = std::get<PersistedPackageLifecycleProposal>(*this);
  return c::Proposal(p::PackageLifecycle{TRY(package.to_contract())});
}

// ---- groups and checks -------------------------------------------------------------------------

PersistedChangeGroup PersistedChangeGroup::from_contract(const c::ChangeGroup& group) {
  // Targets are left empty here and filled from each target's text form below.
  PersistedChangeGroup out{group.id, group.title, group.summary, group.change_count, {}};
  out.targets.reserve(group.targets.size());
  for (const auto& target : group.targets) out.targets.push_back(target.text_form());
  return out;
}

c::ChangeGroup PersistedChangeGroup::to_contract() const {
  c::ChangeGroup out;
  out.id = id;
  out.title = title;
  out.summary = summary;
  out.change_count = change_count;
  // If any target has the prefix, the group becomes an artifact group with only the prefixed
  // targets, and unprefixed ones are dropped. For example, {"artifact:x", "src/a"} gives Artifacts
  // with the single target "x".
  for (const auto& target : targets)
    if (target.starts_with(kArtifactPrefix))
      out.targets.push_back(c::change_target::Artifact{target.substr(kArtifactPrefix.size())});
  if (!out.targets.empty()) {
    out.kind = c::ChangeGroupKind::Artifacts;
    return out;
  }
  // Otherwise every target becomes a file path; a group with no targets becomes an empty Files
  // group.
  out.kind = c::ChangeGroupKind::Files;
  out.targets.reserve(targets.size());
  for (const auto& target : targets) out.targets.push_back(c::change_target::File{c::WorkspaceRelPath(target)});
  return out;
}

PersistedCheckResult PersistedCheckResult::from_contract(const c::CheckResult& check) {
  return PersistedCheckResult{check.name, std::string(check_status_to_store(check.status)), check.detail};
}

std::expected<c::CheckResult, IpcErrorDto> PersistedCheckResult::to_contract() const {
  // A missing status is GateBlocked; from_contract always writes one.
  if (!status) return std::unexpected(gate_blocked("check " + base::debug_quote(name) + " without a status"));
  auto parsed = check_status_from_store(*status);
  if (!parsed) return std::unexpected(gate_blocked("unknown check status " + base::debug_quote(*status)));
  return c::CheckResult{name, detail, *parsed};
}

// ---- writing and reading -----------------------------------------------------------------------

base::Json canonical_generic_value(const base::Json& value) {
  // Works on a copy, so the caller's value is left untouched.
  base::Json out = value;
  canonicalize_in_place(out);
  return out;
}

std::string write_review_packet_payload(const PersistedReviewPacketPayload& payload) {
  base::Json tree = base::to_json(payload);
  // Only these two generic arrays are sorted; the rest of the tree keeps the member order that
  // to_json gives.
  for (const char* key : {"conflicts", "approvals"})
    if (base::Json* values = tree.find(key)) canonicalize_in_place(*values);
  return base::to_text(tree);
}

std::expected<PersistedReviewPacketPayload, base::DecodeError> read_review_packet_payload(std::string_view text) {
  // The payload limits are applied while decoding, and a decode failure is passed through
  // unchanged.
  auto payload = base::from_stored_text<PersistedReviewPacketPayload>(text, kReviewPacketPayloadLimits);
  if (!payload) return payload;
  // Sorting on read as well means a payload written without sorting compares and re-serialises
  // like one written by write_review_packet_payload.
  canonicalize_all(payload->conflicts);
  canonicalize_all(payload->approvals);
  return payload;
}

std::expected<PersistedReviewPacketPayload, IpcErrorDto> parse_review_packet_payload(std::string_view text) {
  auto payload = read_review_packet_payload(text);
  // The decode message is wrapped as an Internal error, not GateBlocked.
  if (!payload) return std::unexpected(IpcErrorDto::internal("parse review packet payload: " + payload.error().message));
  return std::move(*payload);
}

// ---- store rules -------------------------------------------------------------------------------

std::expected<c::PacketStatus, IpcErrorDto> packet_status_from_store(std::string_view text) {
  using S = c::PacketStatus;
  // "open" is also read as ReadyForReview, and most statuses accept both snake_case and camelCase.
  static constexpr std::pair<std::string_view, S> kSpellings[] = {
      {"draft", S::Draft},
      {"ready_for_review", S::ReadyForReview},
      {"readyForReview", S::ReadyForReview},
      {"open", S::ReadyForReview},
      {"changes_requested", S::ChangesRequested},
      {"changesRequested", S::ChangesRequested},
      {"approved", S::Approved},
      {"partially_applied", S::PartiallyApplied},
      {"partiallyApplied", S::PartiallyApplied},
      {"applied", S::Applied},
      {"discarded", S::Discarded},
      {"blocked", S::Blocked},
      {"agent_revising", S::AgentRevising},
      {"agentRevising", S::AgentRevising},
  };
  for (const auto& [spelling, status] : kSpellings)
    if (text == spelling) return status;
  // An unknown status is GateBlocked rather than Internal, so the caller sees it as a gate, not a
  // store fault.
  return std::unexpected(gate_blocked("unknown packet status " + base::debug_quote(text)));
}

std::string_view packet_status_to_store(c::PacketStatus status) {
  switch (status) {
    case c::PacketStatus::Draft: return "draft";
    // Statuses are always written in snake_case.
    case c::PacketStatus::ReadyForReview: return "ready_for_review";
    case c::PacketStatus::ChangesRequested: return "changes_requested";
    case c::PacketStatus::Approved: return "approved";
    case c::PacketStatus::PartiallyApplied: return "partially_applied";
    case c::PacketStatus::Applied: return "applied";
    case c::PacketStatus::Discarded: return "discarded";
    case c::PacketStatus::Blocked: return "blocked";
    case c::PacketStatus::AgentRevising: return "agent_revising";
  }
  return "draft";
}

c::PacketSource packet_source_from_store(std::string_view source_kind) {
  namespace s = c::packet_source;
  // "agent_run" and "agent" get a fixed run id and adapter id, and "workspace_package" gets a
  // fixed package id and hash. Any other text becomes the adapter id of a fixed run id, so an
  // empty kind gives an empty adapter id.
  if (source_kind == "agent_run" || source_kind == "agent")
    return s::AgentRun{c::RunId("stored-agent-run"), c::AdapterId("claude-code")};
  if (source_kind == "workspace_package") {
    s::Package package;
    package.package_id = "stored-workspace-package";
    package.content_hash = "sha256:stored-workspace-package";
    return package;
  }
  return s::AgentRun{c::RunId("stored-review-packet"), c::AdapterId(source_kind)};
}

std::optional<std::string> effective_packet_base_checkpoint_id(const std::optional<std::string>& row_base,
                                                               const PersistedReviewPacketPayload& payload,
                                                               std::string_view status_text) {
  // Only these three spellings count as applied; "partiallyApplied" is accepted here too, while
  // "applied" has one spelling.
  const bool applied = status_text == "applied" || status_text == "partiallyApplied" || status_text == "partially_applied";
  // For example, status "partially_applied" with a post checkpoint "cp9" and a row base "cp1"
  // gives "cp9". Otherwise the row column wins, and the payload's own base is the last choice.
  if (applied && payload.last_apply && payload.last_apply->post_checkpoint_id) return payload.last_apply->post_checkpoint_id;
  if (row_base) return row_base;
  return payload.base_checkpoint_id;
}

std::map<std::string, std::vector<std::string>> group_ids_by_target_path(std::span<const PersistedChangeGroup> groups) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& group : groups)
    for (const auto& target : group.targets) out[target].push_back(group.id);
  return out;
}

bool has_ambiguous_group_targets(std::span<const PersistedChangeGroup> groups) {
  // A target counts as ambiguous when it has more than one entry, including when the same group
  // lists it twice.
  return std::ranges::any_of(group_ids_by_target_path(groups), [](const auto& entry) { return entry.second.size() > 1; });
}

bool valid_conflict_resolution(const base::Json& resolution) {
  // A resolution that is not an object, or whose kind is missing or not a string, counts as
  // unresolved.
  if (!resolution.is_object()) return false;
  const base::Json* kind = resolution.find("kind");
  if (!kind || !kind->is_string()) return false;
  // These kinds resolve a conflict by their name alone, in camelCase or PascalCase.
  static constexpr std::string_view kResolved[] = {"takeOurs", "TakeOurs", "takeTheirs", "TakeTheirs", "keepBoth",
                                                   "KeepBoth", "manual",   "Manual",     "denyReScope", "DenyReScope"};
  const std::string& k = kind->as_string();
  if (std::ranges::find(kResolved, k) != std::end(kResolved)) return true;
  // autoResolved also needs a "rendered" string that is not blank; any other kind is unresolved.
  if (k != "autoResolved" && k != "AutoResolved") return false;
  const base::Json* rendered = resolution.find("rendered");
  return rendered && rendered->is_string() && !base::is_blank(rendered->as_string());
}

bool payload_has_unresolved_conflicts(std::span<const base::Json> conflicts) {
  return std::ranges::any_of(conflicts, [](const base::Json& conflict) {
    // A conflict that is not an object, or has no resolution, counts as unresolved; an empty list
    // gives false.
    const base::Json* resolution = conflict.is_object() ? conflict.find("resolution") : nullptr;
    return !resolution || !valid_conflict_resolution(*resolution);
  });
}

IpcErrorDto review_packet_error_to_ipc(const c::ReviewPacketError& error) {
  namespace e = c::review_packet_error;
  // Forbidden and WritebackRefused both map to forbidden, and Store goes through map_store_error.
  // Every other alternative becomes GateBlocked with the error's debug text.
  return std::visit(
      [&error](const auto& alt) -> IpcErrorDto {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, e::NotFound>) return IpcErrorDto::not_found();
        else if constexpr (std::is_same_v<A, e::BaseMoved>) return IpcErrorDto::base_moved();
        else if constexpr (std::is_same_v<A, e::Conflict>) return IpcErrorDto::conflict();
        else if constexpr (std::is_same_v<A, e::Forbidden> || std::is_same_v<A, e::WritebackRefused>)
          return IpcErrorDto::forbidden();
        else if constexpr (std::is_same_v<A, e::Store>) return map_store_error(alt.value);
        else return gate_blocked("review packet: " + base::debug_string(error));
      },
      static_cast<const c::ReviewPacketError::variant&>(error));
}

std::expected<PersistedReviewPacketPayload, IpcErrorDto> staged_payload_of(const contracts::ReviewPacket& packet) {
  // A failed proposal conversion returns before anything else is built. The remaining lists start
  // empty and there is no last apply.
  PersistedReviewPacketPayload payload{packet.base_checkpoint_id, TRY(PersistedProposal::from_contract(packet.proposal)), {}, {}, {}, {},
                                       std::nullopt};
  // Groups and checks are appended in contract order, without validation.
  for (const auto& group : packet.grouped_changes) payload.grouped_changes.push_back(PersistedChangeGroup::from_contract(group));
  for (const auto& check : packet.checks) payload.checks.push_back(PersistedCheckResult::from_contract(check));
  return payload;
}

}  // namespace vandrels::desktop::ipc
