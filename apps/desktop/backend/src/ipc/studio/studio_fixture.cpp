/*
 * Embeds one JSON interview fixture: a transcript and its expected extraction, namely user
 * stories, task proposals, open questions, feature candidates, a build brief and
 * unsupported-assumption seeds. It turns text of that shape into a StudioTranscriptFixture.
 * Loading runs in two stages: the text is parsed under fixed size and depth limits, then the
 * parsed record must pass a sample-data policy check before it is returned. A parse failure comes
 * back as an internal error, while a record that parses but breaks the policy comes back as a
 * blocked gate, so callers can tell malformed text from text that is not sample data.
 */
#include "ipc/studio/studio_fixture.hpp"

#include "ipc/errors.hpp"
#include "vandrels/base/json.hpp"

namespace vandrels::desktop::ipc {

namespace {

// The interview with Veska, a court-appointed counsel, and what its extraction yields.
constexpr std::string_view kStudioFixtureDocument = R"json({
  "schema_version": 1,
  "fixture_id": "interview-to-user-stories.veska-sample.v1",
  "sample_data_only": true,
  "source": {
    "artifact_id": "artifact:transcript/veska-2026-06",
    "source_name": "Veska_Interview.m4a",
    "source_kind": "audio_transcript",
    "duration_minutes": 106,
    "retention_class": "LocalOnly",
    "egress": "none",
    "content_hash": "sha256:sample-veska-interview-transcript-fixture-v1"
  },
  "transcript_segments": [
    {"id": "seg-001", "start": "00:00:13", "speaker": "veska",
     "text": "Ich will auf einen Blick sehen, wann ich ins Gericht muss und welche Fristen wirklich offen sind."},
    {"id": "seg-002", "start": "00:00:41", "speaker": "veska",
     "text": "Rechnungen und Zahlungseingaenge muss ich staendig gegenpruefen, sonst mahne ich peinlich falsch."},
    {"id": "seg-003", "start": "00:01:17", "speaker": "veska",
     "text": "Die Verguetung muss innerhalb von 15 Monaten geltend gemacht werden, sonst habe ich umsonst gearbeitet."},
    {"id": "seg-004", "start": "01:31:13", "speaker": "veska",
     "text": "Im Prinzip beginnt es mit dem Bestellungsbeschluss; da fange ich an zu arbeiten."},
    {"id": "seg-005", "start": "01:32:57", "speaker": "veska",
     "text": "Bei beA verschwinden eingegangene Nachrichten nach einiger Zeit, ich muss sie vorher sichern."}
  ],
  "expected": {
    "user_stories": [
      {"id": "US-FIXTURE-001", "title": "Fristen und Gerichtstermine aus dem Mandat pruefen", "actor": "Lawyer",
       "goal": "see open hearings and deadlines in one trusted place",
       "benefit": "avoid missing court dates or relying on memory",
       "workflow_area": "deadlines_calendar", "criticality": "critical", "confidence": "high",
       "evidence_segment_ids": ["seg-001"], "open_question_ids": []},
      {"id": "US-FIXTURE-002", "title": "Rechnungen mit Zahlungseingaengen abgleichen", "actor": "Lawyer",
       "goal": "compare invoices with recorded payments before dunning",
       "benefit": "avoid embarrassing or wrong payment reminders",
       "workflow_area": "billing_reconciliation", "criticality": "material", "confidence": "high",
       "evidence_segment_ids": ["seg-002"], "open_question_ids": ["OQ-FIXTURE-002"]},
      {"id": "US-FIXTURE-003", "title": "15-month compensation deadline tracken", "actor": "Lawyer",
       "goal": "track the 15-month deadline from an anchored source date",
       "benefit": "avoid irreversible fee loss",
       "workflow_area": "compensation_deadline", "criticality": "critical", "confidence": "medium",
       "evidence_segment_ids": ["seg-003", "seg-004"], "open_question_ids": ["OQ-FIXTURE-001"]}
    ],
    "task_proposals": [
      {"id": "TASK-FIXTURE-001", "title": "Review candidate hearing/deadline extraction", "state": "proposal_only",
       "target_surface": "review_packet", "evidence_segment_ids": ["seg-001"], "creates_canonical_task": false},
      {"id": "TASK-FIXTURE-002", "title": "Ask user to confirm billing source of truth", "state": "proposal_only",
       "target_surface": "review_packet", "evidence_segment_ids": ["seg-002"], "creates_canonical_task": false},
      {"id": "TASK-FIXTURE-003", "title": "Confirm 15-month deadline trigger and counting rule", "state": "proposal_only",
       "target_surface": "review_packet", "evidence_segment_ids": ["seg-003", "seg-004"], "creates_canonical_task": false}
    ],
    "open_questions": [
      {"id": "OQ-FIXTURE-001",
       "question": "Does the compensation deadline start exactly at the Bestellungsbeschluss date, and which counting rule should the firm apply?",
       "blocks": ["US-FIXTURE-003"], "reason": "critical deadline calculation must not be guessed",
       "status": "needs_input", "build_brief_field": "deadline_trigger_and_counting_rule",
       "answer_options": ["Bestellungsbeschluss + firm counting rule", "Verfahrensende", "Needs counsel review"],
       "evidence_segment_ids": ["seg-003", "seg-004"]},
      {"id": "OQ-FIXTURE-002",
       "question": "Which payment source is authoritative for v1: manual bank check, CSV import, or another export?",
       "blocks": ["US-FIXTURE-002"], "reason": "payment status drives external dunning behavior",
       "status": "needs_input", "build_brief_field": "payment_source_of_truth",
       "answer_options": ["Manual bank check", "CSV/account export", "Firm system export"],
       "evidence_segment_ids": ["seg-002"]},
      {"id": "OQ-FIXTURE-003",
       "question": "What exact beA retention period should the product warn against?",
       "blocks": [], "reason": "remembered retention period is not an authoritative rule",
       "status": "needs_input", "build_brief_field": "bea_retention_warning_rule",
       "answer_options": ["Incoming messages", "Sent messages", "Needs BRAK/KSW confirmation"],
       "evidence_segment_ids": ["seg-005"]}
    ],
    "feature_candidates": [
      {"id": "FC-FIXTURE-001", "title": "Fristen-Cockpit for hearings and compensation deadlines",
       "source_story_ids": ["US-FIXTURE-001", "US-FIXTURE-003"],
       "impact": 5, "effort": 3, "confidence": 5, "frequency": 5, "risk": 4, "priority_hint": 5, "recommended_rank": 1,
       "why": "Highest irreversible-risk work: missed hearings or the 15-month compensation deadline cause direct harm, and the fixture has multiple anchored Veska segments.",
       "evidence_segment_ids": ["seg-001", "seg-003", "seg-004"], "open_question_ids": ["OQ-FIXTURE-001"]},
      {"id": "FC-FIXTURE-002", "title": "Invoice and payment reconciliation before dunning",
       "source_story_ids": ["US-FIXTURE-002"],
       "impact": 4, "effort": 3, "confidence": 5, "frequency": 4, "risk": 3, "priority_hint": 4, "recommended_rank": 2,
       "why": "Frequent and embarrassing if wrong, with strong evidence; still needs the authoritative payment source before a build brief.",
       "evidence_segment_ids": ["seg-002"], "open_question_ids": ["OQ-FIXTURE-002"]},
      {"id": "FC-FIXTURE-003", "title": "beA retention warning and archive checklist",
       "source_story_ids": [],
       "impact": 3, "effort": 2, "confidence": 3, "frequency": 3, "risk": 2, "priority_hint": 2, "recommended_rank": 3,
       "why": "Real pain but the retention rule is remembered, not authoritative; keep it behind a clarification before build.",
       "evidence_segment_ids": ["seg-005"], "open_question_ids": ["OQ-FIXTURE-003"]}
    ],
    "build_brief": {
      "id": "BB-FIXTURE-001",
      "status": "handoff_ready",
      "selected_candidate_id": "FC-FIXTURE-001",
      "target_path": "concierge_expert",
      "source_story_ids": ["US-FIXTURE-001", "US-FIXTURE-003"],
      "linked_evidence_segment_ids": ["seg-001", "seg-003", "seg-004"],
      "answered_open_questions": [
        {"question_id": "OQ-FIXTURE-001", "build_brief_field": "deadline_trigger_and_counting_rule",
         "answer": "Bestellungsbeschluss + firm counting rule"}
      ],
      "handoff_bundle": {
        "schema_version": "handoff.v1",
        "bundle_id": "handoff-build-brief-veska-001",
        "audience": "concierge_author",
        "encrypted": true,
        "review_packet_required_on_return": true,
        "provenance_refs": ["seg-001", "seg-003", "seg-004", "US-FIXTURE-001", "US-FIXTURE-003"]
      }
    },
    "unsupported_assumption_seeds": [
      {"id": "ASSUMPTION-FIXTURE-001",
       "claim": "All detected deadlines can be written directly to the user's calendar.",
       "expected_finding": "connector writeback requires review and a scoped grant",
       "evidence_segment_ids": ["seg-001"]},
      {"id": "ASSUMPTION-FIXTURE-002",
       "claim": "The beA retention period is exactly three months for every message type.",
       "expected_finding": "retention period is ambiguous and needs an open question",
       "evidence_segment_ids": ["seg-005"]}
    ]
  }
}
)json";

// Every accepted fixture's content hash must begin with this prefix; the embedded document's
// source.content_hash begins with it.
constexpr std::string_view kSampleHashPrefix = "sha256:sample-";

// The document nests five levels; anything far larger or deeper is not this document.
constexpr base::JsonLimits kStudioFixtureLimits{1u << 20, 16};

// True only when all five conditions hold: schema_version is exactly 1, sample_data_only is true,
// the source's retention_class is "LocalOnly", its egress is "none" and its content hash starts
// with kSampleHashPrefix. For example, a document that parses cleanly but carries schema_version 2
// or an egress of "cloud" fails here. The loader then rejects it as a blocked gate rather than a
// parse error.
bool sample_data_policy_holds(const StudioTranscriptFixture& fixture) {
  // The && chain stops at the first false condition, so the integer and bool tests run before the
  // string comparisons. The result is the same in any order.
  return fixture.schema_version == 1 && fixture.sample_data_only && fixture.source.retention_class == "LocalOnly" &&
         fixture.source.egress == "none" && fixture.source.content_hash.starts_with(kSampleHashPrefix);
}

}  // namespace

// Returns a view over a static constant, so the view stays valid for the whole program. Passing it
// to load_studio_transcript_fixture yields the parsed record.
std::string_view studio_fixture_document() { return kStudioFixtureDocument; }

// Accepts any text, not only the embedded document, so whatever a caller supplies goes through the
// same parse and policy checks.
std::expected<StudioTranscriptFixture, IpcErrorDto> load_studio_transcript_fixture(std::string_view document) {
  // Parsing is bounded by kStudioFixtureLimits, so text beyond those limits fails here as a parse
  // error. The result holds either the fixture or an error with a message.
  auto fixture = base::from_stored_text<StudioTranscriptFixture>(document, kStudioFixtureLimits);
  // The parser's message is kept after a fixed prefix that says which document failed. This case
  // is classed as an internal error, not a gate block.
  if (!fixture) return std::unexpected(IpcErrorDto::internal("parse studio transcript fixture: " + fixture.error().message));
  // Must follow the parse because the policy reads parsed fields. A record that fails it is never
  // returned, not even in part.
  if (!sample_data_policy_holds(*fixture)) return std::unexpected(gate_blocked("studio fixture outside its sample-data policy"));
  // Moves the record out of the local result, so its strings and vectors are not copied on return.
  return std::move(*fixture);
}

}  // namespace vandrels::desktop::ipc
