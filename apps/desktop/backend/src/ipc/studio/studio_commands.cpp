/*
 * Registers the five Studio commands with the CommandRegistry. Each add call pairs a request and
 * response type with a command name, the argument list {Arg::Runtime, Arg::Req}, a help string and
 * a lambda that passes the call's runtime and the decoded request straight to the matching
 * studio_* handler.
 */
#include "ipc/areas.hpp"
#include "ipc/studio/studio.hpp"

namespace vandrels::desktop::ipc {

void register_studio_commands(CommandRegistry& registry) {
  registry.add<StudioCreateFromTranscriptReq, StudioCreateFromTranscriptResp>(
      "studio_create_from_transcript", {Arg::Runtime, Arg::Req},
      "REAL: shapes a vandrel candidate from the built-in interview transcript: segments, user stories, task proposals, "
      "open questions, feature candidates, the build brief and unsupported-assumption findings. A proposal only: "
      "nothing is stored.",
      [](const Call& call, StudioCreateFromTranscriptReq req) {
        // The request arrives by value and is passed on unchanged. This lambda adds no checks of
        // its own and captures nothing, so it sees only what the Call and the request carry.
        return create_studio_candidate_from_transcript(call.runtime(), req);
      });
  registry.add<StudioDraftFromBuildBriefReq, StudioDraftFromBuildBriefResp>(
      "studio_draft_from_build_brief", {Arg::Runtime, Arg::Req},
      "REAL: drafts a vandrel candidate from the interview's build brief on the agent self-serve path (\"agent_self_serve\"). "
      "A proposal only: nothing is stored.",
      [](const Call& call, StudioDraftFromBuildBriefReq req) { return studio_draft_from_build_brief(call.runtime(), req); });
  // Per the publish help string below, the run id in this command's response is what the publish
  // request's dry_run_id must carry.
  registry.add<StudioDryRunReq, StudioDryRunResp>(
      "studio_dry_run", {Arg::Runtime, Arg::Req},
      "REAL: proves that a dry run of the candidate may stage but never apply a Review packet, and answers the run id the "
      "publish expects with four checks. Nothing runs and nothing is stored.",
      [](const Call& call, StudioDryRunReq req) { return studio_dry_run(call.runtime(), req); });
  registry.add<StudioAdversarialCheckReq, StudioAdversarialCheckResp>(
      "studio_adversarial_check", {Arg::Runtime, Arg::Req},
      "REAL: grades the candidate against the INVEST rubric and lists four adversarial findings. The grade is a badge only: "
      "it approves nothing and the publish stays blocked until a person signs off.",
      [](const Call& call, StudioAdversarialCheckReq req) { return studio_adversarial_check(call.runtime(), req); });
  // Publish is the last step of the flow its help string describes. It needs the ids from the dry
  // run and the adversarial check registered above, plus the sign-off and the grant, before it
  // stages a Review packet.
  registry.add<StudioPublishToPersonalRegistryReq, StudioPublishToPersonalRegistryResp>(
      "studio_publish_to_personal_registry", {Arg::Runtime, Arg::Req},
      "REAL: stages a Review packet that creates personal-registry/vandrels/vandrel-transcript-to-stories.json when applied. "
      "Needs the dry-run id, the adversarial-check id (\"studio-adversarial:\" and the fixture id), the sign-off "
      "\"human-signoff:local-reviewer\", the grant \"capability-grant:personal-registry\" and a changelog.",
      [](const Call& call, StudioPublishToPersonalRegistryReq req) {
        return studio_publish_to_personal_registry(call.runtime(), req);
      });
}

}  // namespace vandrels::desktop::ipc
