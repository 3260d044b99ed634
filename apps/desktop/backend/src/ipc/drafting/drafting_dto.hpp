/*
 * Declares the wire shapes of the drafting commands as plain value structs. Each struct is paired
 * with a describe overload that gives its wire name and lists its fields for the b:: record and
 * enumeration machinery, and each defaults its equality to compare member by member. The draft
 * artifact is built by generation and sent back whole inside the validation, export and reimport
 * requests, so its shape is shared by all four commands. The artifact-level flags default to
 * local_only true, review_packet_required true and canonical_write_attempted false wherever they
 * appear.
 */
#pragma once
// What the page sees of drafting and published runs: the draft artifact in its command form,
// which the page keeps and sends back whole, the requests and answers of generation, formal
// validation and DOCX export, and those of `vandrel_run`.

#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// ---- the draft artifact ----------------------------------------------------------------------

enum class DraftSectionStateDto : std::uint8_t { Generated, Edited, Accepted };
// The strings follow the enumerators' declaration order. An enumerator added to the enum needs its
// name added here at the same position.
constexpr auto describe(b::Tag<DraftSectionStateDto>) {
  return b::enumeration<DraftSectionStateDto>("DraftSectionStateDto", "Generated", "Edited", "Accepted");
}

// One section of a draft: its text, the citations it keeps, the requirement it answers and its
// state. A default-built section is Generated.
struct DraftSectionDto {
  std::string section_id;
  std::string text;
  std::vector<std::string> citations;
  std::string requirement;
  DraftSectionStateDto state = DraftSectionStateDto::Generated;
  friend bool operator==(const DraftSectionDto&, const DraftSectionDto&) = default;
};
// The field strings are the wire keys and match the member names one for one. The same pattern
// holds for every record description in this file.
constexpr auto describe(b::Tag<DraftSectionDto>) {
  using R = DraftSectionDto;
  return b::record<R>("DraftSectionDto", b::field("section_id", &R::section_id), b::field("text", &R::text),
                      b::field("citations", &R::citations), b::field("requirement", &R::requirement),
                      b::field("state", &R::state));
}

// The reason for an open fact. Each OpenFactDto holds exactly one of these.
enum class OpenFactReasonDto : std::uint8_t { DroppedOutOfScopeCitation, UncitedStatuteClaim, UnfilledPlaceholderSlot };
constexpr auto describe(b::Tag<OpenFactReasonDto>) {
  return b::enumeration<OpenFactReasonDto>("OpenFactReasonDto", "DroppedOutOfScopeCitation", "UncitedStatuteClaim",
                                           "UnfilledPlaceholderSlot");
}

// An open fact points at its section only through section_id, not by position in the sections
// list. The two lists hold the citation ids that were dropped and the slot names left unfilled.
struct OpenFactDto {
  std::string section_id;
  // The default is the first enumerator, so a default-built open fact reads as a dropped
  // out-of-scope citation.
  OpenFactReasonDto reason = OpenFactReasonDto::DroppedOutOfScopeCitation;
  std::vector<std::string> dropped_citations;
  std::vector<std::string> missing_slots;
  friend bool operator==(const OpenFactDto&, const OpenFactDto&) = default;
};
constexpr auto describe(b::Tag<OpenFactDto>) {
  using R = OpenFactDto;
  return b::record<R>("OpenFactDto", b::field("section_id", &R::section_id), b::field("reason", &R::reason),
                      b::field("dropped_citations", &R::dropped_citations), b::field("missing_slots", &R::missing_slots));
}

// `vandrel_version` is "major.minor.patch".
struct DraftProvenanceDto {
  // All four provenance fields are plain strings. The "major.minor.patch" form stated above is not
  // enforced by this type.
  std::string vandrel_id;
  std::string vandrel_version;
  std::string prompt_version;
  std::string model_id;
  friend bool operator==(const DraftProvenanceDto&, const DraftProvenanceDto&) = default;
};
constexpr auto describe(b::Tag<DraftProvenanceDto>) {
  using R = DraftProvenanceDto;
  return b::record<R>("DraftProvenanceDto", b::field("vandrel_id", &R::vandrel_id),
                      b::field("vandrel_version", &R::vandrel_version), b::field("prompt_version", &R::prompt_version),
                      b::field("model_id", &R::model_id));
}

// The whole draft as the page holds it. Because the page sends it back unchanged to validation,
// export and reimport, a member added here travels through all three of those requests.
struct DraftArtifactDto {
  std::string artifact_id;
  std::string workspace_id;
  std::vector<DraftSectionDto> sections;
  std::vector<OpenFactDto> open_facts;
  DraftProvenanceDto provenance;
  // The same three flags, with the same defaults, appear on DraftGenerationOutcomeDto and
  // DraftExportDocxResp.
  bool review_packet_required = true;
  bool canonical_write_attempted = false;
  bool local_only = true;
  friend bool operator==(const DraftArtifactDto&, const DraftArtifactDto&) = default;
};
// All eight members are listed, the three flags included, so a copy decoded from the wire keeps
// every member when it is sent back.
constexpr auto describe(b::Tag<DraftArtifactDto>) {
  using R = DraftArtifactDto;
  return b::record<R>("DraftArtifactDto", b::field("artifact_id", &R::artifact_id), b::field("workspace_id", &R::workspace_id),
                      b::field("sections", &R::sections), b::field("open_facts", &R::open_facts),
                      b::field("provenance", &R::provenance), b::field("review_packet_required", &R::review_packet_required),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("local_only", &R::local_only));
}

// ---- draft_generate ----------------------------------------------------------------------

struct DraftSourceChunkDto {
  // The id a section's requested citations name. The workspace_id beside it ties the chunk to a
  // workspace, and draft_generate keeps only citations of the committed set for the request's
  // workspace.
  std::string citation_id;
  std::string workspace_id;
  std::string content_hash;
  friend bool operator==(const DraftSourceChunkDto&, const DraftSourceChunkDto&) = default;
};
constexpr auto describe(b::Tag<DraftSourceChunkDto>) {
  using R = DraftSourceChunkDto;
  return b::record<R>("DraftSourceChunkDto", b::field("citation_id", &R::citation_id), b::field("workspace_id", &R::workspace_id),
                      b::field("content_hash", &R::content_hash));
}

// A source document with the hash it had when the request was built. The outcome's
// source_hash_checks report a before and after hash per document_id.
struct DraftSourceDocumentDto {
  std::string document_id;
  std::string content_hash;
  friend bool operator==(const DraftSourceDocumentDto&, const DraftSourceDocumentDto&) = default;
};
constexpr auto describe(b::Tag<DraftSourceDocumentDto>) {
  using R = DraftSourceDocumentDto;
  return b::record<R>("DraftSourceDocumentDto", b::field("document_id", &R::document_id),
                      b::field("content_hash", &R::content_hash));
}

// `text` may hold placeholder slots, a name between "{{" and "}}".
struct DraftSectionInputDto {
  // The section id the generated DraftSectionDto and any OpenFactDto for this section carry.
  std::string section_id;
  std::string text;
  std::string requirement;
  // Citations the author asks for. Those that cannot be grounded in the committed source set are
  // not kept, and the draft records them as an open fact instead.
  std::vector<std::string> requested_citations;
  // This is stated by the caller; nothing in this struct derives it from the text.
  bool contains_uncited_statute_claim = false;
  friend bool operator==(const DraftSectionInputDto&, const DraftSectionInputDto&) = default;
};
constexpr auto describe(b::Tag<DraftSectionInputDto>) {
  using R = DraftSectionInputDto;
  return b::record<R>("DraftSectionInputDto", b::field("section_id", &R::section_id), b::field("text", &R::text),
                      b::field("requirement", &R::requirement), b::field("requested_citations", &R::requested_citations),
                      b::field("contains_uncited_statute_claim", &R::contains_uncited_statute_claim));
}

// `vandrel_version` is "major.minor.patch"; `created_at_unix_millis` must be a whole number that
// fits a signed 64-bit value.
struct DraftGenerationRequestDto {
  std::string task_type;
  std::string vandrel_id;
  std::string vandrel_version;
  std::string prompt_version;
  std::string model_id;
  // This is a double on the wire, so values such as 1.5, or 9.3e18 (above the signed 64-bit
  // maximum of about 9.22e18), can arrive here even though they fall outside the rule stated
  // above.
  double created_at_unix_millis = 0;
  std::vector<DraftSourceChunkDto> source_chunks;
  std::vector<DraftSourceDocumentDto> source_documents;
  std::vector<DraftSectionInputDto> sections;
  friend bool operator==(const DraftGenerationRequestDto&, const DraftGenerationRequestDto&) = default;
};
constexpr auto describe(b::Tag<DraftGenerationRequestDto>) {
  using R = DraftGenerationRequestDto;
  return b::record<R>("DraftGenerationRequestDto", b::field("task_type", &R::task_type), b::field("vandrel_id", &R::vandrel_id),
                      b::field("vandrel_version", &R::vandrel_version), b::field("prompt_version", &R::prompt_version),
                      b::field("model_id", &R::model_id), b::field("created_at_unix_millis", &R::created_at_unix_millis),
                      b::field("source_chunks", &R::source_chunks), b::field("source_documents", &R::source_documents),
                      b::field("sections", &R::sections));
}

// The target workspace sits beside the generation request rather than inside it, while each source
// chunk also carries its own workspace_id.
struct DraftGenerateReq {
  std::string workspace_id;
  DraftGenerationRequestDto request;
  friend bool operator==(const DraftGenerateReq&, const DraftGenerateReq&) = default;
};
constexpr auto describe(b::Tag<DraftGenerateReq>) {
  using R = DraftGenerateReq;
  return b::record<R>("DraftGenerateReq", b::field("workspace_id", &R::workspace_id), b::field("request", &R::request));
}

// One entry per source document, giving its hash before and after generation. Equal hashes show
// the document's recorded hash did not change during the command.
struct DraftSourceHashCheckDto {
  std::string document_id;
  std::string before_hash;
  std::string after_hash;
  friend bool operator==(const DraftSourceHashCheckDto&, const DraftSourceHashCheckDto&) = default;
};
constexpr auto describe(b::Tag<DraftSourceHashCheckDto>) {
  using R = DraftSourceHashCheckDto;
  return b::record<R>("DraftSourceHashCheckDto", b::field("document_id", &R::document_id),
                      b::field("before_hash", &R::before_hash), b::field("after_hash", &R::after_hash));
}

// The audit record returned with a generation: a reference, a time in Unix milliseconds held as a
// double, the provenance, the gate results as strings, and whether egress was attempted.
struct DraftGenerationAuditEventDto {
  std::string audit_ref;
  double at_unix_millis = 0;
  DraftProvenanceDto provenance;
  std::vector<std::string> gate_results;
  // This defaults to false, matching the command's description that it calls no model.
  bool egress_attempted = false;
  friend bool operator==(const DraftGenerationAuditEventDto&, const DraftGenerationAuditEventDto&) = default;
};
constexpr auto describe(b::Tag<DraftGenerationAuditEventDto>) {
  using R = DraftGenerationAuditEventDto;
  return b::record<R>("DraftGenerationAuditEventDto", b::field("audit_ref", &R::audit_ref),
                      b::field("at_unix_millis", &R::at_unix_millis), b::field("provenance", &R::provenance),
                      b::field("gate_results", &R::gate_results), b::field("egress_attempted", &R::egress_attempted));
}

// Generation's answer. The artifact inside is what the page later sends back to the other drafting
// commands. The outcome repeats the artifact's three flags at top level.
struct DraftGenerationOutcomeDto {
  DraftArtifactDto artifact;
  std::vector<DraftSourceHashCheckDto> source_hash_checks;
  DraftGenerationAuditEventDto audit_event;
  bool review_packet_required = true;
  bool canonical_write_attempted = false;
  bool local_only = true;
  // A default-built outcome reports Success.
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const DraftGenerationOutcomeDto&, const DraftGenerationOutcomeDto&) = default;
};
constexpr auto describe(b::Tag<DraftGenerationOutcomeDto>) {
  using R = DraftGenerationOutcomeDto;
  return b::record<R>("DraftGenerationOutcomeDto", b::field("artifact", &R::artifact),
                      b::field("source_hash_checks", &R::source_hash_checks), b::field("audit_event", &R::audit_event),
                      b::field("review_packet_required", &R::review_packet_required),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("local_only", &R::local_only), b::field("ui_state", &R::ui_state));
}

// ---- draft_validate_form -------------------------------------------------------------------

enum class CriticalOutputKindDto : std::uint8_t { Text, Date, Currency };
// The kind of a critical output checked during form validation: free text, a date or a currency
// amount.
constexpr auto describe(b::Tag<CriticalOutputKindDto>) {
  return b::enumeration<CriticalOutputKindDto>("CriticalOutputKindDto", "Text", "Date", "Currency");
}

// `model_sureness` must be given, finite and from 0 to 1; it is read as a 32-bit float.
struct CriticalOutputCheckDto {
  // The id of the critical output. A blank id makes the whole context conversion fail.
  std::string item_id;
  CriticalOutputKindDto kind = CriticalOutputKindDto::Text;
  // Optional, so an absent anchor and an empty-string anchor are two different wire values.
  std::optional<std::string> provenance_anchor;
  // Optional so that a missing value can be told apart from 0. A wire number is narrowed to float:
  // 0.1 is stored as about 0.100000001.
  std::optional<float> model_sureness;
  bool human_checked = false;
  friend bool operator==(const CriticalOutputCheckDto&, const CriticalOutputCheckDto&) = default;
};
constexpr auto describe(b::Tag<CriticalOutputCheckDto>) {
  using R = CriticalOutputCheckDto;
  return b::record<R>("CriticalOutputCheckDto", b::field("item_id", &R::item_id), b::field("kind", &R::kind),
                      b::field("provenance_anchor", &R::provenance_anchor), b::field("model_sureness", &R::model_sureness),
                      b::field("human_checked", &R::human_checked));
}

// The filing context for form validation: three yes/no confirmations plus one entry per critical
// output.
struct FormValidationContextDto {
  bool efiling_ready = false;
  bool kschg_deadline_checked = false;
  bool arbgg_cost_rule_checked = false;
  // Only listed entries are checked, so an empty list causes no refusal at the context step.
  std::vector<CriticalOutputCheckDto> critical_outputs;
  friend bool operator==(const FormValidationContextDto&, const FormValidationContextDto&) = default;
};
constexpr auto describe(b::Tag<FormValidationContextDto>) {
  using R = FormValidationContextDto;
  return b::record<R>("FormValidationContextDto", b::field("efiling_ready", &R::efiling_ready),
                      b::field("kschg_deadline_checked", &R::kschg_deadline_checked),
                      b::field("arbgg_cost_rule_checked", &R::arbgg_cost_rule_checked),
                      b::field("critical_outputs", &R::critical_outputs));
}

// Carries the same DraftArtifactDto shape that the export and reimport requests take, plus the
// context to check it against.
struct DraftValidateFormReq {
  std::string workspace_id;
  DraftArtifactDto artifact;
  FormValidationContextDto context;
  friend bool operator==(const DraftValidateFormReq&, const DraftValidateFormReq&) = default;
};
constexpr auto describe(b::Tag<DraftValidateFormReq>) {
  using R = DraftValidateFormReq;
  return b::record<R>("DraftValidateFormReq", b::field("workspace_id", &R::workspace_id), b::field("artifact", &R::artifact),
                      b::field("context", &R::context));
}

// Warn is never produced.
enum class FormSeverityDto : std::uint8_t { Block, Warn, Info };
constexpr auto describe(b::Tag<FormSeverityDto>) {
  return b::enumeration<FormSeverityDto>("FormSeverityDto", "Block", "Warn", "Info");
}

// One line of a form report. slot is absent for lines not tied to a slot, and severity defaults to
// Block.
struct FormReportItemDto {
  std::string gate_id;
  FormSeverityDto severity = FormSeverityDto::Block;
  std::optional<std::string> slot;
  std::string message;
  friend bool operator==(const FormReportItemDto&, const FormReportItemDto&) = default;
};
constexpr auto describe(b::Tag<FormReportItemDto>) {
  using R = FormReportItemDto;
  return b::record<R>("FormReportItemDto", b::field("gate_id", &R::gate_id), b::field("severity", &R::severity),
                      b::field("slot", &R::slot), b::field("message", &R::message));
}

// export_allowed defaults to false, so a report built without setting it refuses export.
struct FormReportDto {
  std::vector<FormReportItemDto> items;
  bool export_allowed = false;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const FormReportDto&, const FormReportDto&) = default;
};
constexpr auto describe(b::Tag<FormReportDto>) {
  using R = FormReportDto;
  return b::record<R>("FormReportDto", b::field("items", &R::items), b::field("export_allowed", &R::export_allowed),
                      b::field("ui_state", &R::ui_state));
}

// ---- draft_export_docx ---------------------------------------------------------------------

struct DraftExportDocxReq {
  // Export takes only the workspace and the artifact; nothing about earlier validation is part of
  // the request.
  std::string workspace_id;
  DraftArtifactDto artifact;
  friend bool operator==(const DraftExportDocxReq&, const DraftExportDocxReq&) = default;
};
constexpr auto describe(b::Tag<DraftExportDocxReq>) {
  using R = DraftExportDocxReq;
  return b::record<R>("DraftExportDocxReq", b::field("workspace_id", &R::workspace_id), b::field("artifact", &R::artifact));
}

// `byte_length` is the part's length, 4294967295 for anything longer.
struct DraftDocxPartDto {
  // The part's path inside the ZIP archive.
  std::string path;
  // Clamped to the uint32 range: a part of 5,000,000,000 bytes reports 4294967295, so two parts at
  // that value need not be the same length.
  std::uint32_t byte_length = 0;
  friend bool operator==(const DraftDocxPartDto&, const DraftDocxPartDto&) = default;
};
constexpr auto describe(b::Tag<DraftDocxPartDto>) {
  using R = DraftDocxPartDto;
  return b::record<R>("DraftDocxPartDto", b::field("path", &R::path), b::field("byte_length", &R::byte_length));
}

// `docx_base64` is the stored ZIP archive in standard Base64 with padding.
struct DraftExportDocxResp {
  // Base64 turns every 3 bytes into 4 characters, so a 3000-byte archive becomes a 4000-character
  // string.
  std::string docx_base64;
  std::vector<DraftDocxPartDto> parts;
  bool local_only = true;
  bool canonical_write_attempted = false;
  bool review_packet_required = true;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const DraftExportDocxResp&, const DraftExportDocxResp&) = default;
};
constexpr auto describe(b::Tag<DraftExportDocxResp>) {
  using R = DraftExportDocxResp;
  return b::record<R>("DraftExportDocxResp", b::field("docx_base64", &R::docx_base64), b::field("parts", &R::parts),
                      b::field("local_only", &R::local_only), b::field("canonical_write_attempted", &R::canonical_write_attempted),
                      b::field("review_packet_required", &R::review_packet_required), b::field("ui_state", &R::ui_state));
}

// ---- draft_reimport_docx ---------------------------------------------------------------------

struct DraftReimportDocxReq {
  // The artifact is needed again because the edited file is diffed against the paragraphs of its
  // export, which come from this artifact.
  std::string workspace_id;
  DraftArtifactDto artifact;
  // The edited DOCX, in the same Base64 form that export produces.
  std::string docx_base64;
  friend bool operator==(const DraftReimportDocxReq&, const DraftReimportDocxReq&) = default;
};
constexpr auto describe(b::Tag<DraftReimportDocxReq>) {
  using R = DraftReimportDocxReq;
  return b::record<R>("DraftReimportDocxReq", b::field("workspace_id", &R::workspace_id), b::field("artifact", &R::artifact),
                      b::field("docx_base64", &R::docx_base64));
}

enum class ParagraphChangeKindDto : std::uint8_t { Unchanged, Edited, Added, Removed };
constexpr auto describe(b::Tag<ParagraphChangeKindDto>) {
  return b::enumeration<ParagraphChangeKindDto>("ParagraphChangeKindDto", "Unchanged", "Edited", "Added", "Removed");
}

// The texts and section id are absent (null) where the paragraph has no such side.
struct ParagraphChangeDto {
  // A default-built change reads as Unchanged.
  ParagraphChangeKindDto kind = ParagraphChangeKindDto::Unchanged;
  std::optional<std::string> exported_text;
  std::optional<std::string> imported_text;
  std::optional<std::string> exported_section_id;
  // The citations this paragraph keeps from its exported side.
  std::vector<std::string> carried_citations;
  bool keeps_open_facts = false;
  bool reanchor_gap = false;
  friend bool operator==(const ParagraphChangeDto&, const ParagraphChangeDto&) = default;
};
constexpr auto describe(b::Tag<ParagraphChangeDto>) {
  using R = ParagraphChangeDto;
  return b::record<R>("ParagraphChangeDto", b::field("kind", &R::kind), b::field("exported_text", &R::exported_text),
                      b::field("imported_text", &R::imported_text), b::field("exported_section_id", &R::exported_section_id),
                      b::field("carried_citations", &R::carried_citations),
                      b::field("keeps_open_facts", &R::keeps_open_facts), b::field("reanchor_gap", &R::reanchor_gap));
}

// The counters are named after the four ParagraphChangeKindDto values and are carried as uint32
// next to the full change list.
struct DraftReimportDiffDto {
  std::vector<ParagraphChangeDto> changes;
  std::uint32_t unchanged = 0;
  std::uint32_t edited = 0;
  std::uint32_t added = 0;
  std::uint32_t removed = 0;
  std::uint32_t gap_count = 0;
  bool local_only = true;
  bool canonical_write_attempted = false;
  friend bool operator==(const DraftReimportDiffDto&, const DraftReimportDiffDto&) = default;
};
constexpr auto describe(b::Tag<DraftReimportDiffDto>) {
  using R = DraftReimportDiffDto;
  return b::record<R>("DraftReimportDiffDto", b::field("changes", &R::changes), b::field("unchanged", &R::unchanged),
                      b::field("edited", &R::edited), b::field("added", &R::added), b::field("removed", &R::removed),
                      b::field("gap_count", &R::gap_count), b::field("local_only", &R::local_only),
                      b::field("canonical_write_attempted", &R::canonical_write_attempted));
}

// ui_state defaults to NeedsReview, because a changed file stages a packet whose edited and added
// paragraphs each need a human check-off. A file with no changes stages nothing.
struct DraftReimportDocxResp {
  DraftReimportDiffDto diff;
  std::string staged_packet_id;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const DraftReimportDocxResp&, const DraftReimportDocxResp&) = default;
};
constexpr auto describe(b::Tag<DraftReimportDocxResp>) {
  using R = DraftReimportDocxResp;
  return b::record<R>("DraftReimportDocxResp", b::field("diff", &R::diff), b::field("staged_packet_id", &R::staged_packet_id),
                      b::field("ui_state", &R::ui_state));
}

// ---- vandrel_run -----------------------------------------------------------------------------

// A blank or missing run id is replaced by "run-" and the vandrel id.
struct VandrelRunReq {
  // The workspace the run's Review packet is staged for.
  std::string workspace_id;
  VandrelVersionRefDto vandrel;
  // Optional on the wire; see the run-id rule stated above.
  std::optional<std::string> run_id;
  friend bool operator==(const VandrelRunReq&, const VandrelRunReq&) = default;
};
constexpr auto describe(b::Tag<VandrelRunReq>) {
  using R = VandrelRunReq;
  // Only run_id carries b::kDefault, so a request may leave that key out.
  return b::record<R>("VandrelRunReq", b::field("workspace_id", &R::workspace_id), b::field("vandrel", &R::vandrel),
                      b::field("run_id", &R::run_id, b::kDefault));
}

// The checkpoint ids are those the run's plan names, not checkpoints of the workspace's version
// store: nothing can be restored to them.
struct VandrelRunResp {
  // The run id actually used, which may be the generated "run-" form.
  std::string run_id;
  VandrelVersionRefDto vandrel;
  // The run's state as a debug string, not as an enum the page could switch on.
  std::string state;
  // The names of the run's outputs, in outcome order.
  std::vector<std::string> output_names;
  std::string review_packet_id;
  std::optional<std::string> checkpoint_before_id;
  std::optional<std::string> checkpoint_after_id;
  UiStateDto ui_state = UiStateDto::NeedsReview;
  friend bool operator==(const VandrelRunResp&, const VandrelRunResp&) = default;
};
constexpr auto describe(b::Tag<VandrelRunResp>) {
  using R = VandrelRunResp;
  return b::record<R>("VandrelRunResp", b::field("run_id", &R::run_id), b::field("vandrel", &R::vandrel),
                      b::field("state", &R::state), b::field("output_names", &R::output_names),
                      b::field("review_packet_id", &R::review_packet_id),
                      b::field("checkpoint_before_id", &R::checkpoint_before_id),
                      b::field("checkpoint_after_id", &R::checkpoint_after_id), b::field("ui_state", &R::ui_state));
}

}  // namespace vandrels::desktop::ipc
