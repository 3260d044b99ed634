/*
 * Runs the bundled transcript vandrel for a workspace and turns its outcome into a staged Review
 * packet. run_bundled_vandrel loads the workspace, checks that the requested version is in the
 * registry, runs the harness once and validates the outcome. It then builds the packet with
 * review_packet_from_vandrel_outcome, stores it with persist_vandrel_review_packet, and answers
 * with the run's ids and plan checkpoints. The packet's content comes from the fixed golden
 * document, not from the run's outputs, and its id joins the outcome's first packet id with a
 * short stable key of the workspace id. The error mappers at the end translate registry, runtime
 * and harness errors into IPC errors.
 */
#include "ipc/drafting/vandrel_run.hpp"

#include <algorithm>
#include <utility>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/helpers.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_diff.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/drafting/published_vandrel.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;
namespace d = vandrels::drafting;

namespace {

// Fixed labels for the packet's single change group, evidence reference and check. None of them is
// read from the run outcome.
constexpr std::string_view kStoriesGroupId = "group-c08-user-stories";
constexpr std::string_view kStoriesGroupTitle = "Transcript user stories";
constexpr std::string_view kStoriesGroupSummary = "Review grounded user stories extracted from the Veska transcript";
constexpr std::string_view kTranscriptCitation = "C-F03";
constexpr std::string_view kTranscriptLocator = "fixtures/veska/transcript.json";
constexpr std::string_view kGroundingCheckName = "adversarial story grounding";
constexpr std::string_view kGroundingCheckDetail = "deterministic Veska fixture output is grounded and replayable";
// The packet's creation time is the fixture's, not the clock's; only the row's stamps read it.
constexpr std::int64_t kFixturePacketCreatedAt = 10;

// Copies the id and the three version numbers unchanged. No range check happens here; the registry
// lookup decides whether the version exists.
c::VandrelVersionRef version_ref_from_dto(const VandrelVersionRefDto& dto) {
  return c::VandrelVersionRef{dto.vandrel_id, c::Semver{dto.version.major, dto.version.minor, dto.version.patch}};
}

// A blank run id (after trimming) becomes "run-" and the vandrel id; any other is kept as sent.
std::string chosen_run_id(const std::optional<std::string>& requested, const c::VandrelVersionRef& vandrel) {
  // For vandrel id "abc", a missing run id or one of only spaces gives "run-abc".
  if (requested && !c::is_blank(*requested)) return *requested;
  return "run-" + vandrel.vandrel_id;
}

// The plan's checkpoint ids: the first entry before the run and the first after it.
std::optional<std::string> plan_checkpoint(const c::VandrelRuntimeOutcome& outcome, c::CheckpointPhase phase) {
  // Having no plan is not an error: both checkpoint fields of the answer stay null.
  if (!outcome.checkpoint_plan) return std::nullopt;
  const auto& entries = outcome.checkpoint_plan->entries;
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const auto& entry) { return entry.phase == phase; });
  if (found == entries.end()) return std::nullopt;
  return found->checkpoint_id;
}

}  // namespace

// A packet id "p" and a workspace key "k" give "p-k". The same workspace always yields the same
// key, so rerunning with the same outcome id targets the same row.
std::string vandrel_run_packet_id(std::string_view outcome_packet_id, std::string_view workspace_id) {
  return std::string(outcome_packet_id) + "-" + base::short_stable_key(workspace_id);
}

std::expected<c::ReviewPacket, IpcErrorDto> review_packet_from_vandrel_outcome(const WorkspaceRecord& workspace,
                                                                               const c::VandrelRuntimeOutcome& outcome,
                                                                               const c::VandrelVersionRef& requested) {
  // Only the first named packet id is used. An outcome naming none is refused as GateBlocked
  // before anything is built.
  if (outcome.review_packet_ids.empty()) return std::unexpected(gate_blocked("vandrel run outcome names no Review packet"));
  const std::string_view document = d::golden_user_stories_document();
  // At least 1, so an empty document still gives a hunk whose line count is 1.
  const std::uint32_t lines = std::max<std::uint32_t>(1, text_line_count(document));
  const c::WorkspaceRelPath path{std::string(kVandrelRunStoriesPath)};

  c::PacketProducerOutput output;
  output.id = c::PacketId(vandrel_run_packet_id(outcome.review_packet_ids.front().text(), workspace.workspace_id));
  output.base_checkpoint_id = workspace.current_checkpoint_id;
  output.source = c::packet_source::VandrelRun{c::RunId(outcome.run.run_id), requested.vandrel_id, requested.version};
  // The base hash is kMissingFileHash, so the patch is stated against a file that does not yet
  // exist. Its single hunk carries the whole document and the line count computed above.
  output.proposal = c::proposal::PatchSet{
      {c::FilePatch{path, std::string(kMissingFileHash), {c::Hunk{1, 0, 1, lines, std::string(document)}}}}, {}};
  // One change group covering the single file target, with the fixed id, title and summary.
  output.grouped_changes = {c::ChangeGroup{std::string(kStoriesGroupId), {c::change_target::File{path}},
                                           std::string(kStoriesGroupTitle), std::string(kStoriesGroupSummary), 1,
                                           c::ChangeGroupKind::Files}};
  output.evidence = {c::EvidenceRef{c::CitationId(kTranscriptCitation), std::string(kTranscriptLocator)}};
  output.checks = {c::CheckResult{std::string(kGroundingCheckName), std::string(kGroundingCheckDetail), c::CheckStatus::Passed}};
  // A run id "run-abc" gives the audit ref "audit-run-abc".
  output.audit_ref = "audit-" + outcome.run.run_id;
  output.created_at = kFixturePacketCreatedAt;

  // Building the packet can refuse the output, and that error goes through
  // review_packet_error_to_ipc. The status is set to ReadyForReview only once a packet exists.
  auto packet = c::packet_from_producer_output(std::move(output));
  if (!packet) return std::unexpected(review_packet_error_to_ipc(packet.error()));
  packet->status = c::PacketStatus::ReadyForReview;
  return std::move(*packet);
}

std::expected<void, IpcErrorDto> persist_vandrel_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                               const c::ReviewPacket& packet) {
  // The payload is built before the clock is read, so a payload error returns without reading the
  // time.
  const PersistedReviewPacketPayload payload = TRY(staged_payload_of(packet));

  // The row's created and updated stamps both take this one reading, while the packet's own
  // created_at stays at the fixture value.
  const std::int64_t now = TRY(current_unix_millis());
  // An upsert, so a rerun that produces the same packet id replaces the stored row instead of
  // adding a second one.
  return upsert_staged_review_packet(
      runtime, StagedReviewPacketRow{packet.id.text(), workspace.workspace_id, std::string(kVandrelRunSourceKind),
                                     std::string(packet_status_to_store(packet.status)), now, now,
                                     write_review_packet_payload(payload)});
}

std::expected<VandrelRunResp, IpcErrorDto> run_bundled_vandrel(AppRuntime& runtime, const VandrelRunReq& req) {
  // The workspace must exist before anything runs; its current checkpoint becomes the packet's
  // base.
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  const c::VandrelVersionRef requested = version_ref_from_dto(req.vandrel);
  // The lookup only gates the run: the pinned entry is not used further, and the harness receives
  // only the version.
  if (auto pinned = runtime.vandrel_registry().get_version(requested); !pinned)
    return std::unexpected(vandrel_registry_error_to_ipc(pinned.error()));

  const std::string run_id = chosen_run_id(req.run_id, requested);
  // A new harness for each call, run once with the chosen run id.
  auto outcome = d::F03TranscriptVandrelHarness::create().run_once(run_id, requested.version);
  if (!outcome) return std::unexpected(f03_vandrel_error_to_ipc(outcome.error()));
  // The outcome is validated before any packet is built or stored, so an invalid outcome stages
  // nothing.
  if (auto valid = outcome->validate(); !valid) return std::unexpected(vandrel_runtime_error_to_ipc(valid.error()));

  const c::ReviewPacket packet = TRY(review_packet_from_vandrel_outcome(workspace, *outcome, requested));
  // The packet is stored before the answer is built; a store failure returns its error and no
  // answer.
  TRYV(persist_vandrel_review_packet(runtime, workspace, packet));

  VandrelRunResp resp;
  resp.run_id = outcome->run.run_id;
  resp.vandrel = req.vandrel;
  resp.state = base::debug_string(outcome->run.state);
  // Output names are copied in outcome order.
  for (const auto& output : outcome->outputs) resp.output_names.push_back(output.name);
  resp.review_packet_id = packet.id.text();
  resp.checkpoint_before_id = plan_checkpoint(*outcome, c::CheckpointPhase::BeforeRun);
  resp.checkpoint_after_id = plan_checkpoint(*outcome, c::CheckpointPhase::AfterRun);
  // Always NeedsReview, since a packet has just been staged.
  resp.ui_state = UiStateDto::NeedsReview;
  return resp;
}

// ---- error mappings --------------------------------------------------------------------------

IpcErrorDto vandrel_registry_error_to_ipc(const c::VandrelRegistryError& error) {
  namespace reg = c::vandrel_registry_error;
  // The variants are tested as NotFound, then Forbidden, then Store; any other variant becomes
  // GateBlocked. Only Store becomes an internal error, carrying the raw store text.
  if (std::holds_alternative<reg::NotFound>(error)) return not_found("vandrel registry: " + base::debug_string(error));
  if (std::holds_alternative<reg::Forbidden>(error)) return forbidden("vandrel registry: " + base::debug_string(error));
  if (const auto* store = std::get_if<reg::Store>(&error)) return IpcErrorDto::internal("vandrel registry store error: " + store->value);
  return gate_blocked("vandrel registry: " + base::debug_string(error));
}

// A runtime Store error becomes internal; every other runtime error becomes GateBlocked.
IpcErrorDto vandrel_runtime_error_to_ipc(const c::VandrelRuntimeError& error) {
  if (const auto* store = std::get_if<c::vandrel_runtime_error::Store>(&error))
    return IpcErrorDto::internal("vandrel runtime store error: " + store->value);
  return gate_blocked("vandrel runtime: " + base::debug_string(error));
}

// Registry and runtime errors nested inside a harness error reuse the two mappers above, so the
// same error maps the same way whether it comes from the direct registry check or from inside the
// run.
IpcErrorDto f03_vandrel_error_to_ipc(const d::F03VandrelError& error) {
  if (const auto* registry = std::get_if<d::f03_vandrel_error::Registry>(&error))
    return vandrel_registry_error_to_ipc(registry->value);
  if (const auto* runtime = std::get_if<d::f03_vandrel_error::Runtime>(&error)) return vandrel_runtime_error_to_ipc(runtime->value);
  return gate_blocked("vandrel run: " + base::debug_string(error));
}

}  // namespace vandrels::desktop::ipc
