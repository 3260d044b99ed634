// The golden user-stories document of the transcript vandrel, byte for byte. Its SHA-256 is
// pinned by a test: change nothing here, not even white space.
#include "vandrels/drafting/transcript_harness.hpp"

namespace vandrels::drafting {

namespace {

// Raw string literal whose delimiter sits directly against the braces, so the document starts with
// "{" and ends with "}" followed by one newline.
constexpr char kGoldenUserStories[] = R"golden({
  "schema_version": 1,
  "golden_id": "veska.user-stories.v1",
  "sample_data_only": true,
  "input_path": "fixtures/veska/transcript.json",
  "assertion_mode": "field_subset",
  "user_stories": [
    {
      "id": "US-FIXTURE-001",
      "title": "Fristen und Gerichtstermine aus dem Mandat pruefen",
      "actor": "Lawyer",
      "goal": "see open hearings and deadlines in one trusted place",
      "benefit": "avoid missing court dates or relying on memory",
      "workflow_area": "deadlines_calendar",
      "criticality": "critical",
      "confidence": "high",
      "evidence_segment_ids": ["seg-001"],
      "open_question_ids": []
    },
    {
      "id": "US-FIXTURE-002",
      "title": "Rechnungen mit Zahlungseingaengen abgleichen",
      "actor": "Lawyer",
      "goal": "compare invoices with recorded payments before dunning",
      "benefit": "avoid embarrassing or wrong payment reminders",
      "workflow_area": "billing_reconciliation",
      "criticality": "material",
      "confidence": "high",
      "evidence_segment_ids": ["seg-002"],
      "open_question_ids": ["OQ-FIXTURE-002"]
    },
    {
      "id": "US-FIXTURE-003",
      "title": "15-month compensation deadline tracken",
      "actor": "Lawyer",
      "goal": "track the 15-month deadline from an anchored source date",
      "benefit": "avoid irreversible fee loss",
      "workflow_area": "compensation_deadline",
      "criticality": "critical",
      "confidence": "medium",
      "evidence_segment_ids": ["seg-003", "seg-004"],
      "open_question_ids": ["OQ-FIXTURE-001"]
    }
  ],
  "open_questions": [
    {
      "id": "OQ-FIXTURE-001",
      "question": "Does the compensation deadline start exactly at the Bestellungsbeschluss date, and which counting rule should the firm apply?",
      "blocks": ["US-FIXTURE-003"],
      "reason": "critical deadline calculation must not be guessed",
      "status": "needs_input",
      "evidence_segment_ids": ["seg-003", "seg-004"]
    },
    {
      "id": "OQ-FIXTURE-002",
      "question": "Which payment source is authoritative for v1: manual bank check, CSV import, or another export?",
      "blocks": ["US-FIXTURE-002"],
      "reason": "payment status drives external dunning behavior",
      "status": "needs_input",
      "evidence_segment_ids": ["seg-002"]
    }
  ]
}
)golden";

}  // namespace

// sizeof counts the array's terminating NUL, so subtracting one gives a view over exactly the
// document's characters, trailing newline included. The view points into static storage and stays
// valid for the program's lifetime.
std::string_view golden_user_stories_document() { return {kGoldenUserStories, sizeof(kGoldenUserStories) - 1}; }

}  // namespace vandrels::drafting
