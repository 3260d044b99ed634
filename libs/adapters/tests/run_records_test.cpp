/*
 * Checks the DTOs that carry run events and closeouts out as JSON, and how stored JSON is read
 * back into them. Each event kind gets a name and a detail text, and sequences clamp to 32 bits.
 * Closeouts write every key, with null for absent values. Reading accepts an object or a
 * positional array, and rejects missing, duplicate, out-of-range and mistyped fields.
 */
#include "vandrels/adapters/run_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vandrels::adapters {
namespace {

namespace b = vandrels::base;
namespace c = vandrels::contracts;
namespace k = vandrels::contracts::harness_run_event_kind;

const c::RunId kRun("claude-run-1");

TEST(RunEventDto, EachKindHasItsNameAndDetail) {
  // Each kind maps to a camelCase name and a detail. A tool call joins its name and id with ": ",
  // and completed gets fixed text.
  const std::pair<c::HarnessRunEventKind, std::string> cases[] = {
      {k::Token{"I'll inspect the file first."}, R"("kind":"token","detail":"I'll inspect the file first.")"},
      {k::ToolCall{"Read", "tu_01"}, R"("kind":"toolCall","detail":"Read: tu_01")"},
      {k::Artifact{"report.md"}, R"("kind":"artifact","detail":"report.md")"},
      {k::WaitingForApproval{"Claude Code requested approval for Bash"},
       R"("kind":"waitingForApproval","detail":"Claude Code requested approval for Bash")"},
      {k::Completed{}, R"("kind":"completed","detail":"Run completed")"},
      {k::Failed{"Claude Code run interrupted"}, R"("kind":"failed","detail":"Claude Code run interrupted")"},
  };
  for (const auto& [kind, json] : cases)
    EXPECT_EQ(b::to_json_text(to_run_event_dto(c::HarnessRunEvent{kRun, kind, 3})),
              R"({"runId":"claude-run-1","sequence":3,)" + json + "}");
  // Sequences above the u32 range clamp to 4294967295. Values in range pass unchanged.
  EXPECT_EQ(to_run_event_dto(c::HarnessRunEvent{kRun, k::Completed{}, 5'000'000'000}).sequence, 4294967295u);
  EXPECT_EQ(to_run_event_dto(c::HarnessRunEvent{kRun, k::Completed{}, 4294967294}).sequence, 4294967294u);
}

TEST(CloseoutDto, CarriesWhatThePageShowsWithEveryKeyWritten) {
  c::Closeout closeout{kRun, "Added the missing guard clause.", "Added the missing guard clause.", "structured://x",
                       std::nullopt, 3, 4200, 12340};
  EXPECT_EQ(b::to_json_text(to_closeout_dto(closeout)),
            R"({"summary":"Added the missing guard clause.","resultText":"Added the missing guard clause.",)"
            R"("durationMs":4200,"costMicroUsd":"12340","reviewPacketId":null})");
  closeout.cost_micro_usd.reset();
  closeout.result_text.reset();
  closeout.review_packet_id = c::PacketId("rp-1");
  // durationMs clamps to the u32 maximum, as sequences do.
  closeout.duration_ms = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(b::to_json_text(to_closeout_dto(closeout)),
            R"({"summary":"Added the missing guard clause.","resultText":null,"durationMs":4294967295,)"
            R"("costMicroUsd":null,"reviewPacketId":"rp-1"})");
  closeout.cost_micro_usd = 0;
  // Cost is written as a decimal string, so zero stays "0" instead of becoming null.
  EXPECT_EQ(to_closeout_dto(closeout).cost_micro_usd, "0");
  // Pretty output indents by two spaces and puts a space after each colon.
  EXPECT_EQ(b::to_pretty_json_text(to_run_event_dto(c::HarnessRunEvent{kRun, k::Completed{}, 0})),
            "{\n  \"runId\": \"claude-run-1\",\n  \"sequence\": 0,\n  \"kind\": \"completed\",\n  \"detail\": \"Run completed\"\n}");
}

TEST(RunRecords, ReadBackStrictly) {
  // Unknown keys are ignored, and absent optional fields read as nullopt.
  auto closeout = b::from_stored_text<HarnessCloseoutDto>(R"({"durationMs":1,"summary":"x","extra":true})");
  ASSERT_TRUE(closeout.has_value());
  EXPECT_EQ(*closeout, (HarnessCloseoutDto{"x", std::nullopt, 1, std::nullopt, std::nullopt}));
  // The array form lists the fields in order: summary, resultText, durationMs, costMicroUsd,
  // reviewPacketId.
  EXPECT_EQ(b::from_stored_text<HarnessCloseoutDto>(R"(["x","r",2,"5",null])").value(),
            (HarnessCloseoutDto{"x", "r", 2, "5", std::nullopt}));

  // Each bad input must fail with a message that contains the given fragment.
  const std::pair<std::string, std::string> closeout_failures[] = {
      {R"({"summary":"x"})", "missing field `durationMs`"},
      {R"({"summary":"x","durationMs":1,"summary":"y"})", "duplicate field `summary`"},
      {R"({"summary":"x","durationMs":4294967296})", "u32"},
      {R"({"summary":"x","durationMs":"1"})", "invalid type"},
      {R"(["x"])", "invalid length"},
  };
  for (const auto& [json, message] : closeout_failures) {
    auto read = b::from_stored_text<HarnessCloseoutDto>(json);
    ASSERT_FALSE(read.has_value()) << json;
    EXPECT_NE(read.error().message.find(message), std::string::npos) << json << ": " << read.error().message;
  }

  const HarnessRunEventDto event{"claude-run-1", 3, "completed", "Run completed"};
  EXPECT_EQ(b::from_stored_text<HarnessRunEventDto>(b::to_json_text(event)).value(), event);
  // A sequence must be present and a whole number from 0 to 4294967295.
  for (const char* json : {R"({"runId":"r","sequence":-1,"kind":"token","detail":""})",
                           R"({"runId":"r","sequence":4294967296,"kind":"token","detail":""})",
                           R"({"runId":"r","sequence":1.0,"kind":"token","detail":""})",
                           R"({"runId":"r","kind":"token","detail":""})"})
    EXPECT_FALSE(b::from_stored_text<HarnessRunEventDto>(json).has_value()) << json;
}

}  // namespace
}  // namespace vandrels::adapters
