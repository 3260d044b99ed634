/*
 * Registers the five drafting commands with the command registry. Each entry gives a wire name,
 * the request type decoded from the call, the answer type encoded back, the arguments the handler
 * receives and a description text. Each handler forwards the runtime and the decoded request to
 * the command's own function. Entries exist only once register_drafting_commands has been called
 * on a registry.
 */
#include "ipc/areas.hpp"
#include "ipc/drafting/draft_export_docx.hpp"
#include "ipc/drafting/draft_generate.hpp"
#include "ipc/drafting/draft_reimport_docx.hpp"
#include "ipc/drafting/draft_validate_form.hpp"
#include "ipc/drafting/vandrel_run.hpp"

namespace vandrels::desktop::ipc {

// Each add takes the wire name, the argument kinds (runtime, then request), the description text
// and a lambda. The template arguments fix which request type is decoded and which answer type is
// encoded.
void register_drafting_commands(CommandRegistry& registry) {
  // Only this handler passes its request on with std::move; the other four pass the named request
  // as it is.
  registry.add<DraftGenerateReq, DraftGenerationOutcomeDto>(
      "draft_generate", {Arg::Runtime, Arg::Req},
      "REAL: grounds the author's section texts into a local-only pleading draft: only citations of the committed source set "
      "for this workspace are kept, and what cannot be grounded becomes an open fact. Calls no model and stores nothing.",
      [](const Call& call, DraftGenerateReq req) { return draft_generate(call.runtime(), std::move(req)); });
  // No call order ties this command to draft_export_docx: export takes the artifact whether or not
  // a validation answer was ever asked for.
  registry.add<DraftValidateFormReq, FormReportDto>(
      "draft_validate_form", {Arg::Runtime, Arg::Req},
      "REAL: checks a draft against the formal gates of the pleading skeleton and the confirmed filing context; export is "
      "allowed when no line blocks. Advisory only: export does not require it.",
      [](const Call& call, DraftValidateFormReq req) { return draft_validate_form(call.runtime(), req); });
  registry.add<DraftExportDocxReq, DraftExportDocxResp>(
      "draft_export_docx", {Arg::Runtime, Arg::Req},
      "REAL: exports a draft as a DOCX file (Base64 of a stored ZIP, the same bytes for the same draft). Writes nothing to "
      "the workspace and stages no Review packet.",
      [](const Call& call, DraftExportDocxReq req) { return draft_export_docx(call.runtime(), req); });
  registry.add<DraftReimportDocxReq, DraftReimportDocxResp>(
      "draft_reimport_docx", {Arg::Runtime, Arg::Req},
      "REAL: reads an edited DOCX of an exported draft, diffs its paragraphs against the export and stages the edited, "
      "added and removed paragraphs as a Review packet (each edited or added one needs a human check-off). Unchanged "
      "files stage nothing. Writes nothing to the workspace.",
      [](const Call& call, DraftReimportDocxReq req) { return draft_reimport_docx(call.runtime(), req); });
  // The wire name vandrel_run leads to run_bundled_vandrel, not to a function of the same name.
  registry.add<VandrelRunReq, VandrelRunResp>(
      "vandrel_run", {Arg::Runtime, Arg::Req},
      "REAL: runs the published transcript vandrel (\"vandrel-transcript-to-stories\" 1.0.0) in the workspace and stages its "
      "user stories as a Review packet that creates vandrel-runs/veska/user-stories.json when applied. The answer's "
      "checkpoint ids are the run plan's, not save points of the workspace.",
      [](const Call& call, VandrelRunReq req) { return run_bundled_vandrel(call.runtime(), req); });
}

}  // namespace vandrels::desktop::ipc
