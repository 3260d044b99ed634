#pragma once
// Grounded draft generation: the author's own section texts become a draft artifact. Nothing is
// written or invented here; each section is checked against the pleading skeleton, each
// requested citation is kept only when it points into the workspace's committed source set, and
// what cannot be grounded becomes an open fact instead of disappearing.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrels/drafting/draft.hpp"

namespace vandrels::drafting {

inline constexpr std::string_view kSchriftsatzTaskType = "schriftsatz";

struct DraftSourceChunk {
  std::string citation_id;
  std::string workspace_id;
  std::string content_hash;
  friend bool operator==(const DraftSourceChunk&, const DraftSourceChunk&) = default;
};

struct DraftSourceDocument {
  std::string document_id;
  std::string content_hash;
  friend bool operator==(const DraftSourceDocument&, const DraftSourceDocument&) = default;
};

struct DraftSectionInput {
  std::string section_id;
  std::string text;  // may hold placeholder slots: a name between "{{" and "}}"
  std::string requirement;
  std::vector<std::string> requested_citations;
  bool contains_uncited_statute_claim = false;
  friend bool operator==(const DraftSectionInput&, const DraftSectionInput&) = default;
};

// Texts are kept as sent, untrimmed.
struct DraftGenerationRequest {
  std::string workspace_id;
  std::string task_type;
  std::string vandrel_id;
  contracts::Semver vandrel_version;
  std::string prompt_version;
  std::string model_id;
  std::int64_t created_at_unix_millis = 0;
  std::vector<DraftSourceChunk> source_chunks;
  std::vector<DraftSourceDocument> source_documents;
  std::vector<DraftSectionInput> sections;
};

struct DraftSourceHashCheck {
  std::string document_id;
  std::string before_hash;
  std::string after_hash;
  friend bool operator==(const DraftSourceHashCheck&, const DraftSourceHashCheck&) = default;
};

struct DraftGenerationAuditEvent {
  std::string audit_ref;
  DraftProvenance provenance;
  std::vector<std::string> gate_results;
  std::int64_t at_unix_millis = 0;
  bool egress_attempted = false;
  friend bool operator==(const DraftGenerationAuditEvent&, const DraftGenerationAuditEvent&) = default;
};

struct DraftGenerationOutcome {
  DraftArtifact artifact;
  std::vector<DraftSourceHashCheck> source_hash_checks;
  DraftGenerationAuditEvent audit_event;
};

namespace draft_generation_error {
struct UnsupportedTaskType {
  std::string task_type;
};
struct MissingSections {};
struct MissingModelId {};
struct UnknownSectionSpec {
  std::string section_id;
};
}  // namespace draft_generation_error

using DraftGenerationError =
    std::variant<draft_generation_error::UnsupportedTaskType, draft_generation_error::MissingSections,
                 draft_generation_error::MissingModelId, draft_generation_error::UnknownSectionSpec>;

// The variant name, followed for the two carrying variants by the text in double quotes inside
// parentheses: `UnknownSectionSpec("klage")`.
std::string debug_text(const DraftGenerationError& error);

// The placeholder slot names of a text in first-occurrence order: each "{{" up to the next "}}"
// encloses a name, trimmed of white space; empty names and repeats are skipped, and scanning
// stops at the first "{{" or "}}" that is missing.
std::vector<std::string> placeholder_slots(std::string_view text);

// Refuses, in this order: a task type other than "schriftsatz" (exact bytes), no sections, a
// blank model id, and the first section whose id is not a skeleton id. The artifact id is
// "draft:" + vandrel id + ":" + prompt version; the audit time is the request's creation time.
std::expected<DraftGenerationOutcome, DraftGenerationError> generate_grounded_draft(DraftGenerationRequest request);

}  // namespace vandrels::drafting
