/*
 * Renders a reimport diff as review-packet producer output and then as a ReviewPacket. Every
 * change with imported text adds that text to one rendered document, which becomes the patch
 * proposal. Unchanged paragraphs add evidence for their carried citations, once per citation
 * across the diff. Each other change becomes its own change group, and those flagged with a
 * re-anchor gap also add a check needing human checkoff. render_reimport_review_packet passes the
 * output to packet_from_producer_output.
 */
#include "vandrels/drafting/reimport_review.hpp"

#include <set>

#include "vandrels/base/text.hpp"

namespace vandrels::drafting {

namespace c = vandrels::contracts;

namespace {

constexpr std::size_t kSnippetCodePoints = 60;

struct GroupText {
  std::string_view title;
  std::string_view check_detail;
};

}  // namespace

// Steps one decoded code point at a time, or one byte where decoding fails, and stops after 60
// steps, so a valid multi-byte character is never split. A 61-character ASCII text yields its
// first 60 plus "..."; exactly 60 get no ellipsis.
std::string snippet(std::string_view text) {
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < text.size() && count < kSnippetCodePoints) {
    const auto decoded = base::decode_utf8_at(text, at);
    at += decoded ? decoded->length : 1;
    ++count;
  }
  std::string out(text.substr(0, at));
  if (at < text.size()) out += "...";
  return out;
}

c::PacketProducerOutput render_reimport_producer_output(const DraftReimportDiff& diff, const ReimportPacketContext& context) {
  c::PacketProducerOutput output;
  output.id = c::PacketId(context.packet_id);
  output.created_at = context.created_at_unix_millis;
  output.base_checkpoint_id = context.base_checkpoint_id;
  output.source = context.source;
  output.audit_ref = context.audit_ref;

  std::set<std::string> seen_citations;
  std::string rendered;
  bool first_text = true;
  // The group id uses the change's index in the full list, so ids skip positions taken by
  // unchanged paragraphs.
  for (std::size_t i = 0; i < diff.changes.size(); ++i) {
    const ParagraphChange& change = diff.changes[i];
    // Removed changes carry no imported text and are left out of the rendered document; the rest
    // are joined by single newlines.
    if (change.imported_text) {
      if (!first_text) rendered += '\n';
      rendered += *change.imported_text;
      first_text = false;
    }
    const std::string section = change.exported_section_id.value_or("");
    if (change.kind == ParagraphChangeKind::Unchanged) {
      for (const c::CitationId& citation : change.carried_citations) {
        // Deduplicated by citation text across the whole diff; only the first occurrence's section
        // and snippet are kept as evidence.
        if (!seen_citations.insert(citation.text()).second) continue;
        output.evidence.push_back(
            c::EvidenceRef{citation, "section=" + section + ";para=" + snippet(change.exported_text.value_or(""))});
      }
      continue;
    }
    c::ChangeGroup group;
    group.id = "reimport-" + std::to_string(i);
    group.targets = {c::change_target::Artifact{context.artifact_id}};
    group.change_count = 1;
    group.kind = c::ChangeGroupKind::Artifacts;
    const std::string imported = snippet(change.imported_text.value_or(""));
    switch (change.kind) {
      case ParagraphChangeKind::Edited:
        group.title = "Edited (re-anchor needed): " + imported;
        group.summary =
            "A Word edit of an exported paragraph; it no longer anchors and must be re-anchored before Apply (D25).";
        break;
      case ParagraphChangeKind::Added:
        group.title = "Added (re-anchor needed): " + imported;
        group.summary = "Foreign/pasted content with no exported origin; it must be re-anchored before Apply (D25).";
        break;
      // Reached only for Removed, as the other kinds are handled above.
      default:
        group.title = "Removed: " + snippet(change.exported_text.value_or(""));
        group.summary = "An exported paragraph (section " + section + ") deleted in Word.";
        break;
    }
    output.grouped_changes.push_back(std::move(group));
    // Removed entries never have the gap set by flush_block, so deletions get a group but no
    // check.
    if (change.reanchor_gap) {
      output.checks.push_back(c::CheckResult{
          "re-anchor: " + imported,
          change.kind == ParagraphChangeKind::Edited
              ? "Edited span no longer anchors to a DraftSection; re-anchor it before Apply."
              : "Inserted span has no exported origin; re-anchor it before Apply.",
          c::CheckStatus::NeedsHumanCheckoff});
    }
  }
  // The whole rendered text goes out as one structured artifact write.
  output.proposal = c::proposal::PatchSet{{}, {c::StructuredWrite{c::StructuredKind::Artifact, std::move(rendered), ""}}};
  return output;
}

std::expected<c::ReviewPacket, c::ReviewPacketError> render_reimport_review_packet(const DraftReimportDiff& diff,
                                                                                   const ReimportPacketContext& context) {
  return c::packet_from_producer_output(render_reimport_producer_output(diff, context));
}

}  // namespace vandrels::drafting
