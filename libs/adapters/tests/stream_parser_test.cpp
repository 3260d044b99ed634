/*
 * Checks ClaudeStreamParser, which takes the agent's line-based JSON output through `push`, in
 * pieces of any size, and turns it with `finish` into a ParsedRun. A ParsedRun has
 * sequence-numbered events, a final state, a closeout and a capped list of diagnostics. Lines are
 * built with the result_line and assistant_line helpers, and the expected output is written out in
 * full. The tests also cover the ParsedRun::failed and ParsedRun::interrupted factories, the size
 * limits from ClaudeStreamLimits, and a replay of the fuzz entry over its corpus and mutations.
 */
#include "vandrels/adapters/stream_parser.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/fuzz_replay.hpp"
#include "vandrels/base/text.hpp"

// The fuzz entry point of the stream parser, linked into this test so that its corpus can be
// replayed below.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace vandrels::adapters {
namespace {

namespace b = vandrels::base;
namespace c = vandrels::contracts;
namespace e = claude_runtime_error;
namespace k = vandrels::contracts::harness_run_event_kind;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Every event and closeout in these tests belongs to this one run id.
const c::RunId kRun("claude-run-1");

// Parses a whole stream fed in chunks of `chunk` bytes (0: all at once).
ClaudeResult<ParsedRun> parse(std::string_view stream, std::size_t chunk = 0, ClaudeStreamLimits limits = {}) {
  ClaudeStreamParser parser(kRun, limits);
  // A chunk of 0 becomes size + 1, so the whole stream goes in one push. For example, 907 bytes in
  // chunks of 7 take 130 pushes.
  if (chunk == 0) chunk = stream.size() + 1;
  // Push results are ignored here: an error stays in the parser, and finish returns it.
  for (std::size_t at = 0; at < stream.size(); at += chunk) (void)parser.push(stream.substr(at, chunk));
  return parser.finish();
}

ParsedRun parsed(std::string_view stream, ClaudeStreamLimits limits = {}) {
  auto run = parse(stream, 0, limits);
  // On failure it records the error's text and returns an empty ParsedRun, so the test can go on.
  EXPECT_TRUE(run.has_value()) << (run ? "" : diagnostic(run.error()));
  return run.value_or(ParsedRun{});
}

c::HarnessRunEvent event(c::HarnessRunEventKind kind, std::uint64_t sequence) { return {kRun, std::move(kind), sequence}; }

// One result message line, newline included; `fields` is placed after the type field.
std::string result_line(std::string_view fields) { return "{\"type\":\"result\"," + std::string(fields) + "}\n"; }

// One assistant message line whose content is the raw JSON given.
std::string assistant_line(std::string_view content) {
  return R"({"type":"assistant","message":{"role":"assistant","content":)" + std::string(content) + "}}\n";
}

// A successful result with one turn, used to end streams whose other lines are the subject.
const std::string kDone = result_line(R"("subtype":"success","is_error":false,"result":"Done","num_turns":1)");

TEST(StreamParser, TheRecordedRunGivesFourEventsAndItsCloseoutInAnyChunking) {
  const std::string_view stream = recorded_claude_run();
  // Pinned, so any change to the recording shows up here first.
  ASSERT_EQ(stream.size(), 907u);
  const std::vector<c::HarnessRunEvent> events = {
      event(k::Token{"I'll inspect the file first."}, 0),
      event(k::ToolCall{"Read", "tu_01"}, 1),
      event(k::Token{"Done; the change is staged in the sandbox."}, 2),
      event(k::Completed{}, 3),
  };
  const c::Closeout closeout{kRun, "Added the missing guard clause.", "Added the missing guard clause.", std::nullopt,
                             std::nullopt, 3, 4200, 12340};
  // Chunks of 1 split every line at every byte; 906 leaves the last byte for a second push.
  for (std::size_t chunk : {0, 1, 7, 64, 906}) {
    auto run = parse(stream, chunk);
    ASSERT_TRUE(run.has_value()) << chunk;
    EXPECT_EQ(run->events, events) << chunk;
    EXPECT_EQ(run->closeout, closeout) << chunk;
    EXPECT_EQ(run->state, c::HarnessRunState::Completed);
    EXPECT_TRUE(run->diagnostics.empty());
  }
}

TEST(StreamParser, TheResultSubtypeDecidesTheStatusEventAndTheState) {
  struct Case {
    std::string fields;
    c::HarnessRunEventKind status;
    c::HarnessRunState state;
    std::string summary;
    std::optional<std::string> result_text;
  };
  using S = c::HarnessRunState;
  // is_error counts only as a boolean true, so the string "true" is ignored. A missing or
  // non-string subtype reads as "error". Subtypes are case-sensitive: "Success" is unknown. When
  // the result is blank, the summary falls back to "ended with <subtype>". The result text is
  // absent only when the result is empty or missing; white space is kept.
  const Case cases[] = {
      {R"("subtype":"success","is_error":false,"result":"Done")", k::Completed{}, S::Completed, "Done", "Done"},
      {R"("subtype":"success","result":"Done")", k::Completed{}, S::Completed, "Done", "Done"},
      {R"("subtype":"success","is_error":"true","result":"Done")", k::Completed{}, S::Completed, "Done", "Done"},
      {R"("subtype":"success","is_error":true,"result":"")", k::Failed{"Claude Code run failed"}, S::Failed,
       "Claude Code run ended with success", std::nullopt},
      {R"("subtype":"success","is_error":true,"result":"Not logged in")", k::Failed{"Not logged in"}, S::Failed,
       "Not logged in", "Not logged in"},
      {R"("subtype":"error","result":"  ")", k::Failed{"Claude Code run failed"}, S::Failed,
       "Claude Code run ended with error", "  "},
      {R"("result":"")", k::Failed{"Claude Code run failed"}, S::Failed, "Claude Code run ended with error", std::nullopt},
      {R"("subtype":7)", k::Failed{"Claude Code run failed"}, S::Failed, "Claude Code run ended with error", std::nullopt},
      {R"("subtype":"interrupted")", k::Failed{"Claude Code run interrupted"}, S::Interrupted,
       "Claude Code run ended with interrupted", std::nullopt},
      {R"("subtype":"aborted","result":"Stopped by the user")", k::Failed{"Stopped by the user"}, S::Interrupted,
       "Stopped by the user", "Stopped by the user"},
      {R"("subtype":"Success","result":"Done")", k::Failed{"Unknown Claude Code result subtype: Success"}, S::Failed,
       "Done", "Done"},
      {R"("subtype":"error_max_turns")", k::Failed{"Unknown Claude Code result subtype: error_max_turns"}, S::Failed,
       "Claude Code run ended with error_max_turns", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fields);
    const ParsedRun run = parsed(result_line(test.fields));
    EXPECT_EQ(run.events, std::vector{event(test.status, 0)});
    EXPECT_EQ(run.state, test.state);
    ASSERT_TRUE(run.closeout.has_value());
    EXPECT_EQ(run.closeout->summary, test.summary);
    EXPECT_EQ(run.closeout->result_text, test.result_text);
  }
}

TEST(StreamParser, CostTurnsAndDurationReadOnlyWhatFits) {
  struct Case {
    std::string fields;
    std::optional<std::uint64_t> cost;
    std::uint32_t turns;
    std::uint64_t duration;
  };
  // Cost is stored in micro-dollars, rounded to nearest: 0.01234 gives 12340, 0.0000005 gives 1,
  // 0.0000004 gives 0. A negative cost gives 0, and 1e30 saturates at u64 max. Turns and duration
  // take only non-negative integers that fit; anything else reads as 0.
  const Case cases[] = {
      {R"("total_cost_usd":0.01234,"num_turns":3,"duration_ms":4200)", 12340, 3, 4200},
      {R"("total_cost_usd":-0.5)", 0, 0, 0},
      {R"("total_cost_usd":0.0000005)", 1, 0, 0},
      {R"("total_cost_usd":0.0000004)", 0, 0, 0},
      {R"("total_cost_usd":2)", 2'000'000, 0, 0},
      {R"("total_cost_usd":1e30)", std::numeric_limits<std::uint64_t>::max(), 0, 0},
      {R"("total_cost_usd":"0.5")", std::nullopt, 0, 0},
      {R"("total_cost_usd":null)", std::nullopt, 0, 0},
      {R"("num_turns":4294967295,"duration_ms":18446744073709551615)", std::nullopt, 4294967295u,
       std::numeric_limits<std::uint64_t>::max()},
      {R"("num_turns":-1,"duration_ms":-5)", std::nullopt, 0, 0},
      {R"("num_turns":2.0,"duration_ms":1.5)", std::nullopt, 0, 0},
      {R"("num_turns":"3","duration_ms":"4200")", std::nullopt, 0, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.fields);
    const ParsedRun run = parsed(result_line(R"("subtype":"success","result":"ok",)" + test.fields));
    ASSERT_TRUE(run.closeout.has_value());
    EXPECT_EQ(run.closeout->cost_micro_usd, test.cost);
    EXPECT_EQ(run.closeout->num_turns, test.turns);
    EXPECT_EQ(run.closeout->duration_ms, test.duration);
  }
}

TEST(StreamParser, TurnsBeyondThirtyTwoBitsFailTheParseAndEverythingAfterIt) {
  ClaudeStreamParser parser(kRun);
  EXPECT_TRUE(parser.push(assistant_line(R"([{"type":"text","text":"working"}])")).has_value());
  // 4294967296 is one past the largest u32, so this push fails instead of saturating.
  auto failed = parser.push(result_line(R"("subtype":"success","result":"ok","num_turns":4294967296)"));
  const ClaudeRuntimeError expected = e::ParseFailed{"num_turns exceeds u32"};
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), expected);
  // Nothing later is read: not even a good result.
  EXPECT_EQ(parser.push(kDone).error(), expected);
  EXPECT_EQ(parser.finish().error(), expected);
}

TEST(StreamParser, ALongAnswerStaysCompletedWithItsSummaryCutAtACharacter) {
  // 1 + 2 * 1500 bytes: the summary limit of 2048 falls in the middle of an "é".
  std::string answer = "a";
  for (int i = 0; i < 1500; ++i) answer += "\xC3\xA9";
  ASSERT_EQ(answer.size(), 3001u);
  const ParsedRun run = parsed(result_line(R"("subtype":"success","result":")" + answer + "\""));
  EXPECT_EQ(run.state, c::HarnessRunState::Completed);
  EXPECT_EQ(run.events, std::vector{event(k::Completed{}, 0)});
  ASSERT_TRUE(run.closeout.has_value());
  // The summary backs off to 2047, the last character boundary at or before 2048. The result text,
  // still under its own limit, is kept whole.
  EXPECT_EQ(run.closeout->summary, answer.substr(0, 2047));
  EXPECT_EQ(run.closeout->result_text, answer);
  EXPECT_TRUE(run.diagnostics.empty());

  // Past the result text's limit the text is cut the same way, and the cut is noted.
  std::string longer;
  while (longer.size() < 20'000) longer += "\xE2\x82\xAC";  // three bytes each: 16384 is not on a boundary
  const ParsedRun long_run = parsed(result_line(R"("subtype":"success","result":")" + longer + "\""));
  EXPECT_EQ(long_run.state, c::HarnessRunState::Completed);
  ASSERT_TRUE(long_run.closeout && long_run.closeout->result_text);
  EXPECT_EQ(*long_run.closeout->result_text, longer.substr(0, 16383));
  EXPECT_EQ(long_run.closeout->summary, longer.substr(0, 2046));
  // The cut closeout still passes the contract's validation.
  EXPECT_TRUE(c::validate_closeout(*long_run.closeout).has_value());
  ASSERT_EQ(long_run.diagnostics.size(), 1u);
  // The diagnostic gives the original and the kept size, and the line number counts from 1.
  EXPECT_EQ(long_run.diagnostics[0], "line 1: result text of 20001 bytes cut to 16383 bytes for the closeout");
}

TEST(StreamParser, ALineThatIsNotJsonIsSkippedAndNoted) {
  const std::string stream = "Warning: the agent printed \"prose\"\n" + std::string(recorded_claude_run());
  const ParsedRun run = parsed(stream);
  EXPECT_EQ(run.state, c::HarnessRunState::Completed);
  EXPECT_EQ(run.events.size(), 4u);
  ASSERT_EQ(run.diagnostics.size(), 1u);
  EXPECT_THAT(run.diagnostics[0], StartsWith("line 1: skipped a line that is not JSON ("));
  // The excerpt is quoted, and the quotes inside it are escaped.
  EXPECT_THAT(run.diagnostics[0], HasSubstr(R"(: "Warning: the agent printed \"prose\"")"));

  // Only a few are kept, the rest counted; the excerpt stays short.
  ClaudeStreamLimits limits;
  // Two diagnostics are kept and then one line counts the rest.
  limits.max_diagnostics = 2;
  // Five bad lines: four that are not JSON and one unclosed object. Two are kept, and the count
  // line says 3 more.
  const ParsedRun noisy = parsed("one\n" + std::string(500, 'z') + "\nthree\nfour\n{\"unclosed\": \n" + kDone, limits);
  ASSERT_EQ(noisy.diagnostics.size(), 3u);
  EXPECT_THAT(noisy.diagnostics[1], StartsWith("line 2: "));
  // The long line's excerpt is cut to 80 characters and followed by "...".
  EXPECT_THAT(noisy.diagnostics[1], ::testing::EndsWith(": \"" + std::string(80, 'z') + "\"..."));
  EXPECT_EQ(noisy.diagnostics[2], "and 3 more diagnostics like these");
}

TEST(StreamParser, LinesWithoutMessagesProduceNothing) {
  struct Case {
    std::string stream;
    bool saw_output;
  };
  // Only streams that are empty or white space leave saw_output false. Any other line counts as
  // output, even when it gives no event.
  const Case cases[] = {
      {"", false},
      {"   \n\t\r\n\xC2\xA0\n", false},  // U+00A0 is white space too
      {"[1,2]\n42\n\"text\"\nnull\n", true},
      {R"({"type":"system","subtype":"init"})" "\n" R"({"type":"user"})" "\n" R"({"type":5})" "\n{}\n", true},
      {assistant_line("[]") + assistant_line(R"("text")") + assistant_line(R"([{"type":"image"},{"type":"text"}])"), true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stream);
    ClaudeStreamParser parser(kRun);
    EXPECT_TRUE(parser.push(test.stream).has_value());
    EXPECT_EQ(parser.saw_output(), test.saw_output);
    auto run = parser.finish();
    ASSERT_FALSE(run.has_value());
    // Without a result message there is no run; finish always fails with NoResultMessage here.
    EXPECT_EQ(run.error(), ClaudeRuntimeError{e::NoResultMessage{}});
  }
}

TEST(StreamParser, TheLastLineNeedsNoLineFeedAndCarriageReturnsAreTrimmed) {
  const std::string stream = assistant_line(R"([{"type":"text","text":"hi"}])");
  // The first line ends in "\r\n" and the last has no line feed; both still parse.
  const ParsedRun run = parsed(stream.substr(0, stream.size() - 1) + "\r\n" + kDone.substr(0, kDone.size() - 1));
  EXPECT_EQ(run.events, (std::vector{event(k::Token{"hi"}, 0), event(k::Completed{}, 1)}));
}

TEST(StreamParser, AssistantBlocksBecomeTokensAndToolCalls) {
  struct Case {
    std::string block;
    std::optional<c::HarnessRunEventKind> kind;
  };
  // A text block needs a string text. A tool call's detail is its string id, including an empty
  // one; else the input as JSON with keys sorted, "null" for a null input, or "tool call" when
  // there is no input. A non-string name becomes "unknown". Thinking blocks and non-object blocks
  // give nothing.
  const Case cases[] = {
      {R"({"type":"text","text":"plain"})", k::Token{"plain"}},
      {R"({"type":"text","text":""})", k::Token{""}},
      {R"({"type":"text","text":5})", std::nullopt},
      {R"({"type":"tool_use","id":"tu_01","name":"Read","input":{"file_path":"src/lib.rs"}})", k::ToolCall{"Read", "tu_01"}},
      {R"({"type":"tool_use","id":"","name":"Read"})", k::ToolCall{"Read", ""}},
      {R"({"type":"tool_use","name":"Read","input":{"file_path":"src/lib.rs"}})",
       k::ToolCall{"Read", R"({"file_path":"src/lib.rs"})"}},
      {R"({"type":"tool_use","id":7,"name":"Edit","input":{"b":[{"z":1,"y":null}],"a":{"d":2,"c":"x"}}})",
       k::ToolCall{"Edit", R"({"a":{"c":"x","d":2},"b":[{"y":null,"z":1}]})"}},
      {R"({"type":"tool_use","name":"Bash","input":null})", k::ToolCall{"Bash", "null"}},
      {R"({"type":"tool_use","name":"Bash"})", k::ToolCall{"Bash", "tool call"}},
      {R"({"type":"tool_use","id":"tu_02","name":false})", k::ToolCall{"unknown", "tu_02"}},
      {R"({"type":"thinking","thinking":"hmm"})", std::nullopt},
      {R"("just text")", std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.block);
    const ParsedRun run = parsed(assistant_line("[" + test.block + "]") + kDone);
    std::vector<c::HarnessRunEvent> expected;
    if (test.kind) expected.push_back(event(*test.kind, 0));
    // The Completed event's sequence is the number of events before it, 0 or 1 here.
    expected.push_back(event(k::Completed{}, expected.size()));
    EXPECT_EQ(run.events, expected);
  }
  // Blocks of one message come in order, numbered on.
  const ParsedRun both =
      parsed(assistant_line(R"([{"type":"text","text":"Reading"},{"type":"tool_use","id":"tu_9","name":"Read"}])") + kDone);
  EXPECT_EQ(both.events, (std::vector{event(k::Token{"Reading"}, 0), event(k::ToolCall{"Read", "tu_9"}, 1),
                                      event(k::Completed{}, 2)}));
}

TEST(StreamParser, ApprovalRequestsAndAnswersAreEvents) {
  // A tool name that is not a string becomes "tool". Approval is granted only for a boolean true;
  // a string, or a missing response, reads as denied.
  const std::string stream = R"({"type":"control_request","request":{"tool_name":"Bash"}})" "\n"
                             R"({"type":"control_request","request":{"tool_name":1}})" "\n"
                             R"({"type":"control_response","response":{"approved":true}})" "\n"
                             R"({"type":"control_response","response":{"approved":"yes"}})" "\n"
                             R"({"type":"control_response"})" "\n" + kDone;
  const ParsedRun run = parsed(stream);
  EXPECT_EQ(run.events, (std::vector{event(k::WaitingForApproval{"Claude Code requested approval for Bash"}, 0),
                                     event(k::WaitingForApproval{"Claude Code requested approval for tool"}, 1),
                                     event(k::Token{"Claude Code approval granted"}, 2),
                                     event(k::Token{"Claude Code approval denied"}, 3),
                                     event(k::Token{"Claude Code approval denied"}, 4), event(k::Completed{}, 5)}));
  EXPECT_EQ(run.state, c::HarnessRunState::Completed);
}

TEST(StreamParser, ASecondResultWins) {
  const ParsedRun run = parsed(kDone + result_line(R"("subtype":"error","result":"Then it broke","num_turns":2)"));
  // Both status events stay in the list, but the state and closeout come from the later result.
  EXPECT_EQ(run.events, (std::vector{event(k::Completed{}, 0), event(k::Failed{"Then it broke"}, 1)}));
  EXPECT_EQ(run.state, c::HarnessRunState::Failed);
  EXPECT_EQ(run.closeout->summary, "Then it broke");
  EXPECT_EQ(run.closeout->num_turns, 2u);
}

TEST(StreamParser, OutputThatIsNotUtf8IsReadWithReplacementCharacters) {
  // The first line's invalid bytes become replacement characters in the diagnostic; the single
  // invalid byte in the result becomes one in the summary.
  const ParsedRun run = parsed("\xFF\xFE garbage\n" + result_line("\"subtype\":\"success\",\"result\":\"caf\xE9 ok\""));
  EXPECT_EQ(run.closeout->summary, "caf\xEF\xBF\xBD ok");
  ASSERT_EQ(run.diagnostics.size(), 1u);
  EXPECT_THAT(run.diagnostics[0], HasSubstr("\"\xEF\xBF\xBD\xEF\xBF\xBD garbage\""));
}

TEST(StreamParser, WhatIsKeptStaysWithinTheLimits) {
  ClaudeStreamLimits limits;
  limits.max_line_bytes = 1000;
  // The result's status event is kept even past this limit, as the next check shows.
  limits.max_events = 3;
  // A line past the limit, delivered in pieces, is passed over without being held.
  ClaudeStreamParser parser(kRun, limits);
  // 20 bytes of head, 5000 spaces and "}" make 5021 bytes; the line feed is not counted.
  const std::string huge = "{\"type\":\"assistant\"," + std::string(5000, ' ') + "}\n";
  // Each 100-byte piece is passed over without being held, and no push fails.
  for (std::size_t at = 0; at < huge.size(); at += 100) ASSERT_TRUE(parser.push(huge.substr(at, 100)).has_value());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(parser.push(assistant_line(R"([{"type":"text","text":"t"}])")).has_value());
  ASSERT_TRUE(parser.push(kDone).has_value());
  auto run = parser.finish();
  ASSERT_TRUE(run.has_value());
  // The first three tokens, then the status of the result, which is always kept.
  EXPECT_EQ(run->events, (std::vector{event(k::Token{"t"}, 0), event(k::Token{"t"}, 1), event(k::Token{"t"}, 2),
                                      event(k::Completed{}, 3)}));
  EXPECT_EQ(run->diagnostics,
            (std::vector<std::string>{"line 1: skipped a line of 5021 bytes, longer than the limit of 1000 bytes",
                                      "dropped 7 events past the limit of 3 events or 16777216 bytes of event text"}));

  // A line of exactly the limit is still read; the text limit drops events too.
  limits.max_events = 100;
  // "12345678" and "9" fill the 9-byte text limit, so the later "a" is dropped.
  limits.max_event_text_bytes = 9;
  std::string exact = assistant_line(R"([{"type":"text","text":"12345678"},{"type":"text","text":"9"}])");
  // Spaces go in before the final "}\n", so the line is exactly 1000 bytes before its line feed.
  exact.insert(exact.size() - 2, 1000 - exact.size() + 1, ' ');
  ASSERT_EQ(exact.size(), 1001u);
  const ParsedRun at_limit = parsed(exact + assistant_line(R"([{"type":"text","text":"a"}])") + kDone, limits);
  EXPECT_EQ(at_limit.events, (std::vector{event(k::Token{"12345678"}, 0), event(k::Token{"9"}, 1), event(k::Completed{}, 2)}));
  EXPECT_THAT(at_limit.diagnostics, ::testing::ElementsAre(StartsWith("dropped 1 events")));

  // An unfinished overlong line at the end is noted by finish.
  ClaudeStreamParser tail(kRun, limits);
  ASSERT_TRUE(tail.push(kDone + std::string(2000, 'x')).has_value());
  auto tail_run = tail.finish();
  ASSERT_TRUE(tail_run.has_value());
  EXPECT_THAT(tail_run->diagnostics, ::testing::ElementsAre(StartsWith("line 2: skipped a line of 2000 bytes")));
}

TEST(ParsedRun, AFailureCarriesItsMessageOnOneLine) {
  struct Case {
    ClaudeRuntimeError error;
    std::string detail;
  };
  // Each error has its own fixed detail. A ProcessFailed text is flattened to one line: the line
  // feed, the tab and the other control characters each become a space.
  const Case cases[] = {
      {e::MissingPrompt{}, "missing prompt"},
      {e::MissingModel{}, "missing model"},
      {e::UnsafeExecutable{"/opt/claude"}, "/opt/claude"},
      {e::UnsafeCwd{"rel"}, "rel"},
      {e::UnsupportedPermissionMode{}, "unsupported permission mode"},
      {e::SpawnFailed{"spawn claude: not found on PATH"}, "spawn claude: not found on PATH"},
      {e::ParseFailed{"num_turns exceeds u32"}, "failed to parse Claude stream: num_turns exceeds u32"},
      {e::NoResultMessage{}, "Claude stream ended without a result message"},
      {e::ProcessFailed{"line one\nline\ttwo\x7F\xC2\x85!"}, "line one line two  !"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(diagnostic(test.error));
    const ParsedRun run = ParsedRun::failed(kRun, test.error);
    EXPECT_EQ(run.state, c::HarnessRunState::Failed);
    EXPECT_EQ(run.events, std::vector{event(k::Failed{"Claude Code run failed: " + test.detail}, 0)});
    EXPECT_EQ(run.closeout, (c::Closeout{kRun, "Claude Code run failed", test.detail, std::nullopt, std::nullopt, 0, 0,
                                         std::nullopt}));
  }

  // 512 characters, not bytes.
  std::string long_text;
  // 600 two-byte characters, with a line feed in place of every 50th.
  for (int i = 0; i < 600; ++i) long_text += i % 50 == 49 ? "\n" : "\xC3\xA9";
  const ParsedRun long_run = ParsedRun::failed(kRun, e::ProcessFailed{long_text});
  const std::string& detail = *long_run.closeout->result_text;
  // The detail is cut to 512 characters, not 512 bytes.
  EXPECT_EQ(b::decode_utf8(detail)->size(), 512u);
  EXPECT_EQ(detail.find('\n'), std::string::npos);
  // The first 49 characters (98 bytes) are kept as they are; the line feed after them becomes a
  // space.
  EXPECT_EQ(detail.substr(0, 99), long_text.substr(0, 98) + " ");
  EXPECT_EQ(long_run.events[0], event(k::Failed{"Claude Code run failed: " + detail}, 0));

  const ParsedRun empty = ParsedRun::failed(kRun, e::ProcessFailed{""});
  EXPECT_EQ(empty.closeout->result_text, "");
  // With an empty detail, the event drops ": " and shows only the prefix.
  EXPECT_EQ(empty.events, std::vector{event(k::Failed{"Claude Code run failed"}, 0)});
}

TEST(ParsedRun, AnInterruptedRunSaysSo) {
  const ParsedRun run = ParsedRun::interrupted(kRun);
  EXPECT_EQ(run.state, c::HarnessRunState::Interrupted);
  EXPECT_EQ(run.events, std::vector{event(k::Failed{"Claude Code run interrupted"}, 0)});
  EXPECT_EQ(run.closeout, (c::Closeout{kRun, "Claude Code run interrupted", "Claude Code run interrupted", std::nullopt,
                                       std::nullopt, 0, 0, std::nullopt}));
  // The replay's interrupted line reads the same.
  const ParsedRun replayed = parsed(interrupted_claude_result());
  // Pinned, like the recorded run's size.
  EXPECT_EQ(interrupted_claude_result().size(), 110u);
  // Parsing the replay's interrupted line gives the same events, closeout and state as the
  // factory.
  EXPECT_EQ(replayed.events, run.events);
  EXPECT_EQ(replayed.closeout, run.closeout);
  EXPECT_EQ(replayed.state, run.state);
}

// The fuzz entry over its seeds and their mutations: any chunking reads the same, within limits.
TEST(FuzzReplay, StreamParserCorpusAndMutations) {
  // Fragments that the replay can splice into its mutations.
  const std::vector<std::string_view> tokens = {"\n", "\"type\"", "\"result\"", "\"assistant\"", "\"tool_use\"",
                                                "\"subtype\"", "\"num_turns\"", "\xFF"};
  // Passes only if at least one input was replayed; each replayed input runs through the fuzz
  // entry's own checks.
  EXPECT_GT(b::replay_corpus(VANDRELS_STREAM_PARSER_CORPUS, LLVMFuzzerTestOneInput, 20261216, 1000, tokens), 0u);
}

}  // namespace
}  // namespace vandrels::adapters
