/*
 * Turns a Studio publish request into a staged review packet that describes, as one file patch,
 * the personal registry record to write. studio_publish_to_personal_registry runs its steps in a
 * fixed order: workspace lookup, fixture load, candidate check, the publish gates, then validation
 * of the built-in vandrel definition pinned at 1.0.0. Any failure returns its error before
 * anything is stored. Only then are the packet id, rollback reference and check list derived and
 * the packet upserted with status "ready_for_review". The record text and the response share the
 * owner, scope and publish-state constants below, and the response returns the packet id with the
 * NeedsReview state.
 */
#include <fmt/format.h>

#include <algorithm>

#include "ipc/data/review_packets_table.hpp"
#include "ipc/drafting/vandrel_run.hpp"
#include "ipc/errors.hpp"
#include "ipc/helpers.hpp"
#include "ipc/registry/vandrel_registry.hpp"
#include "ipc/review_packets/review_packet_apply.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/studio/studio.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/drafting/published_vandrel.hpp"

namespace vandrels::desktop::ipc {

namespace c = vandrels::contracts;

namespace {

// Shared by the stored record and the response, so both report the same owner, scope and publish
// state.
constexpr std::string_view kOwner = "local-device";
constexpr std::string_view kRegistryScope = "personal";
constexpr std::string_view kPublishState = "review_packet_required";
constexpr std::string_view kPublishGroupId = "group-studio-publish-personal-registry";
constexpr std::string_view kPublishGroupTitle = "Publish vandrel to personal registry";

// The record's fields, declared in the byte order of their written keys; the writer sorts the
// keys again, so the order on disk never depends on this declaration.
struct PersonalRegistryRecord {
  std::optional<std::string> adversarial_check_id;
  std::string candidate_id;
  std::optional<std::string> capability_grant_id;
  std::string changelog;
  std::optional<std::string> dry_run_id;
  std::optional<std::string> human_signoff_id;
  std::string owner;
  std::string publish_state;
  std::string registry_scope;
  std::string rollback_ref;
  std::string vandrel_id;
  std::string version;
};
constexpr auto describe(b::Tag<PersonalRegistryRecord>) {
  using R = PersonalRegistryRecord;
  return b::record<R>("PersonalRegistryRecord", b::field("adversarial_check_id", &R::adversarial_check_id),
                      b::field("candidate_id", &R::candidate_id), b::field("capability_grant_id", &R::capability_grant_id),
                      b::field("changelog", &R::changelog), b::field("dry_run_id", &R::dry_run_id),
                      b::field("human_signoff_id", &R::human_signoff_id), b::field("owner", &R::owner),
                      b::field("publish_state", &R::publish_state), b::field("registry_scope", &R::registry_scope),
                      b::field("rollback_ref", &R::rollback_ref), b::field("vandrel_id", &R::vandrel_id),
                      b::field("version", &R::version));
}

// An absent value never matches: is_exactly(nullopt, "x") is false, is_exactly("x", "x") is true,
// and "x " against "x" is false.
bool is_exactly(const std::optional<std::string>& given, std::string_view expected) { return given && *given == expected; }

// Renders Semver{1, 0, 0} as "1.0.0"; used for the record's version and for the change group
// summary.
std::string version_of(const c::VandrelVersionRef& ref) {
  return fmt::format("{}.{}.{}", ref.version.major, ref.version.minor, ref.version.patch);
}

std::string rollback_ref_of(std::string_view vandrel_id) {
  return fmt::format("personal-registry://{}/previous-or-remove", vandrel_id);
}

// The built-in definition, validated as a publication from the state just before published.
std::expected<c::VandrelVersionRef, IpcErrorDto> validated_publication(const AppRuntime& runtime) {
  // The version is pinned at 1.0.0. If the registry has no such version, lookup fails here with
  // the registry's error mapped to IPC.
  const c::VandrelVersionRef wanted{std::string(drafting::kTranscriptVandrelId), c::Semver{1, 0, 0}};
  auto definition = runtime.vandrel_registry().get_version(wanted);
  if (!definition) return std::unexpected(vandrel_registry_error_to_ipc(definition.error()));
  c::VandrelPublishRequest request{std::move(*definition), true, true, true, true};
  request.vandrel.state = c::VandrelState::ReadyToPublish;
  // On success validate() yields the version reference the rest of the publish uses. A rejection
  // is mapped through the same registry error conversion as a lookup failure.
  auto published = request.validate();
  if (!published) return std::unexpected(vandrel_registry_error_to_ipc(published.error()));
  return std::move(*published);
}

std::expected<void, IpcErrorDto> persist_studio_publish_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                      const std::string& packet_id,
                                                                      const c::VandrelVersionRef& vandrel,
                                                                      const StudioPublishToPersonalRegistryReq& req,
                                                                      const std::string& rollback_ref,
                                                                      const std::vector<StudioCheckDto>& checks) {
  // Vandrel id "abc" gives "personal-registry/vandrels/abc.json", which is both the patched file
  // and the only path listed in the change group.
  const std::string path = studio_personal_registry_path(vandrel.vandrel_id);
  // Positional aggregate, so the brace order must follow PersistedReviewPacketPayload's
  // declaration. The base is the workspace's current checkpoint, and the single patch carries
  // kMissingFileHash as its prior hash and the record text as content. The one change group counts
  // 1 file. The later empty members start blank, and checks among them is filled just below.
  PersistedReviewPacketPayload payload{
      workspace.current_checkpoint_id,
      PersistedPatchSetProposal{
          {PersistedFilePatch{path, std::string(kMissingFileHash),
                              studio_personal_registry_record(req, vandrel, kOwner, rollback_ref)}},
          {}},
      {PersistedChangeGroup{std::string(kPublishGroupId), std::string(kPublishGroupTitle),
                            fmt::format("Review personal registry publish for {} {} before Apply", vandrel.vandrel_id,
                                        version_of(vandrel)),
                            1,
                            {path}}},
      {},
      {},
      {},
      std::nullopt};
  // Only label, status and detail are stored for each check; the other members of StudioCheckDto
  // reach only the response.
  for (const auto& check : checks) payload.checks.push_back(PersistedCheckResult{check.label, check.status, check.detail});

  // Created and updated times are the same instant. Because packet_id depends only on the fixture
  // and workspace, publishing again for the same pair upserts under the same packet id.
  const std::int64_t now = TRY(current_unix_millis());
  return upsert_staged_review_packet(
      runtime, StagedReviewPacketRow{packet_id, workspace.workspace_id, std::string(kStudioPublishSourceKind),
                                     "ready_for_review", now, now, write_review_packet_payload(payload)});
}

}  // namespace

std::expected<void, IpcErrorDto> require_studio_publish_gates(const StudioPublishToPersonalRegistryReq& req,
                                                              const StudioTranscriptFixture& fixture) {
  // Gates run in this order and the first failure is returned, so a request missing everything
  // reports the blank changelog. The limit counts bytes, not characters, so multi-byte UTF-8 text
  // reaches it sooner.
  if (c::is_blank(req.changelog)) return std::unexpected(gate_blocked("studio publish: blank changelog"));
  if (req.changelog.size() > kStudioChangelogMaxBytes)
    return std::unexpected(gate_blocked(fmt::format("studio publish: changelog over {} bytes", kStudioChangelogMaxBytes)));
  // The dry-run and adversarial ids must equal their prefix followed by the fixture id exactly.
  // For fixture id "f" the dry-run id must be kStudioDryRunPrefix plus "f", and an absent id
  // fails.
  if (!is_exactly(req.dry_run_id, std::string(kStudioDryRunPrefix) + fixture.fixture_id))
    return std::unexpected(gate_blocked("studio publish: no passed dry run"));
  if (!is_exactly(req.adversarial_check_id, std::string(kStudioAdversarialPrefix) + fixture.fixture_id))
    return std::unexpected(gate_blocked("studio publish: no passed adversarial check"));
  if (!is_exactly(req.human_signoff_id, kStudioHumanSignoffId))
    return std::unexpected(gate_blocked("studio publish: no local reviewer sign-off"));
  if (!is_exactly(req.capability_grant_id, kStudioCapabilityGrantId))
    return std::unexpected(gate_blocked("studio publish: no personal registry capability grant"));
  return {};
}

std::vector<StudioCheckDto> studio_publish_checks(const StudioPublishToPersonalRegistryReq& req,
                                                  const StudioTranscriptFixture& fixture) {
  // Every status is the literal "passed"; the publish path calls this only after
  // require_studio_publish_gates succeeds. value_or("") puts empty text into the detail or refs
  // when an id is absent.
  return {
      StudioCheckDto{"dry-run", "Dry-run gate", "passed",
                     req.dry_run_id.value_or("") + " completed with Apply disabled and no registry write.",
                     {std::string(kStudioDryRunPrefix) + fixture.fixture_id}},
      StudioCheckDto{"adversarial-check", "Adversarial check gate", "passed",
                     "L-05-style deterministic adversarial evidence is present; rubric remains badge-only.",
                     {std::string(kStudioAdversarialPrefix) + fixture.fixture_id}},
      StudioCheckDto{"human-signoff", "Human sign-off gate", "passed",
                     "Local reviewer sign-off is present before personal registry publish.",
                     {req.human_signoff_id.value_or("")}},
      StudioCheckDto{"capability-grant", "Capability grant gate", "passed",
                     "Personal registry publish capability grant is present.", {req.capability_grant_id.value_or("")}},
      StudioCheckDto{"publish-request", "VandrelPublishRequest::validate", "passed",
                     "Approved vandrel, version pin, checkpoint refs, audit refs, and material output approval policy "
                     "validated.",
                     {"vandrel-transcript-to-stories@1.0.0"}},
  };
}

// Drops everything up to and including the first dot, then turns the remaining dots into dashes.
// Fixture id "a.b.c" gives "packet-studio-publish-b-c-" plus the workspace key; an id with no dot
// is kept whole.
std::string studio_publish_packet_id(const StudioTranscriptFixture& fixture, std::string_view workspace_id) {
  std::string_view tail = fixture.fixture_id;
  if (const auto dot = tail.find('.'); dot != std::string_view::npos) tail.remove_prefix(dot + 1);
  std::string slug(tail);
  std::ranges::replace(slug, '.', '-');
  return "packet-studio-publish-" + slug + "-" + base::short_stable_key(workspace_id);
}

std::string studio_personal_registry_path(std::string_view vandrel_id) {
  return fmt::format("personal-registry/vandrels/{}.json", vandrel_id);
}

std::string studio_personal_registry_record(const StudioPublishToPersonalRegistryReq& req, const c::VandrelVersionRef& vandrel,
                                            std::string_view owner, std::string_view rollback_ref) {
  const PersonalRegistryRecord record{req.adversarial_check_id, req.candidate_id,        req.capability_grant_id,
                                      req.changelog,            req.dry_run_id,          req.human_signoff_id,
                                      std::string(owner),       std::string(kPublishState), std::string(kRegistryScope),
                                      std::string(rollback_ref), vandrel.vandrel_id,     version_of(vandrel)};
  // to_json builds the value from the fields above, canonical_generic_value fixes its form and
  // to_text renders it, so the patch text depends only on these values.
  return base::to_text(canonical_generic_value(base::to_json(record)));
}

std::expected<StudioPublishToPersonalRegistryResp, IpcErrorDto> studio_publish_to_personal_registry(
    AppRuntime& runtime, const StudioPublishToPersonalRegistryReq& req, std::string_view document) {
  // Each TRY returns early on error. A missing workspace, an unloadable or policy-blocked fixture,
  // a failed candidate check, a failed gate or a rejected definition therefore leaves no packet
  // behind.
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  const StudioTranscriptFixture fixture = TRY(load_studio_transcript_fixture(document));
  TRYV(require_studio_candidate(req.candidate_id, fixture));
  TRYV(require_studio_publish_gates(req, fixture));
  const c::VandrelVersionRef vandrel = TRY(validated_publication(runtime));

  const std::string packet_id = studio_publish_packet_id(fixture, workspace.workspace_id);
  const std::string rollback_ref = rollback_ref_of(vandrel.vandrel_id);
  std::vector<StudioCheckDto> checks = studio_publish_checks(req, fixture);
  // The packet is stored before the response is built; if storing fails, the caller gets that
  // error and no response.
  TRYV(persist_studio_publish_review_packet(runtime, workspace, packet_id, vandrel, req, rollback_ref, checks));

  StudioPublishToPersonalRegistryResp resp;
  resp.candidate_id = req.candidate_id;
  resp.vandrel = vandrel_version_ref_dto(vandrel);
  resp.registry_scope = std::string(kRegistryScope);
  resp.owner = std::string(kOwner);
  resp.changelog = req.changelog;
  resp.rollback_ref = rollback_ref;
  resp.review_packet_id = packet_id;
  resp.publish_state = std::string(kPublishState);
  // No step here writes the registry path itself; it appears only as the packet's file patch,
  // while publish_state and ui_state report the pending review.
  resp.publish_enabled = true;
  resp.checks = std::move(checks);
  resp.ui_state = UiStateDto::NeedsReview;
  return resp;
}

}  // namespace vandrels::desktop::ipc
