#pragma once
// A pleading draft as grounded generation produces it: sections of the pleading skeleton, the
// open facts generation could not ground, where the draft came from, and three safety flags
// whose values never change. A draft is never stored; the page keeps it and sends it back whole
// with every later drafting command.

#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/ids.hpp"

namespace vandrels::drafting {

// Carried for the page; no backend step reads or changes it.
enum class DraftSectionState : std::uint8_t { Generated, Edited, Accepted };

struct DraftSection {
  std::string section_id;  // a section of the skeleton; never blank
  std::string text;        // as authored; may be blank
  std::vector<contracts::CitationId> citations;
  std::string requirement;
  DraftSectionState state = DraftSectionState::Generated;
  friend bool operator==(const DraftSection&, const DraftSection&) = default;
};

enum class OpenFactReason : std::uint8_t { DroppedOutOfScopeCitation, UncitedStatuteClaim, UnfilledPlaceholderSlot };

// A gap that needs a human decision. Its section is not checked against the skeleton.
struct OpenFact {
  std::string section_id;
  OpenFactReason reason = OpenFactReason::DroppedOutOfScopeCitation;
  std::vector<contracts::CitationId> dropped_citations;
  std::vector<std::string> missing_slots;
  friend bool operator==(const OpenFact&, const OpenFact&) = default;
};

struct DraftProvenance {
  std::string vandrel_id;
  contracts::Semver vandrel_version;
  std::string prompt_version;
  std::string model_id;
  friend bool operator==(const DraftProvenance&, const DraftProvenance&) = default;
};

// Holds at least one section, no blank section id, no blank provenance text, and the three
// flags at their fixed values: everything that leaves a draft goes through a Review packet, no
// drafting step writes workspace files, and a draft never leaves the machine.
struct DraftArtifact {
  std::string artifact_id;
  contracts::WorkspaceId workspace_id;
  std::vector<DraftSection> sections;
  std::vector<OpenFact> open_facts;
  DraftProvenance provenance;
  bool review_packet_required = true;
  bool canonical_write_attempted = false;
  bool local_only = true;
  friend bool operator==(const DraftArtifact&, const DraftArtifact&) = default;
};

}  // namespace vandrels::drafting
