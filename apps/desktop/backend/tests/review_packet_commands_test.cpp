// The Review packet command records as the command framework reads and writes them, and the
// transition command through the real registry.
#include <gtest/gtest.h>

#include "ipc/review_packets/review_packet_dto.hpp"
#include "vandrels/desktop/ipc/builder.hpp"
#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {
namespace {

// Requests come from the page as a value tree and are read as the registry reads them.
template <class T>
std::expected<T, base::DecodeError> read_request(std::string_view text) {
  // Only a parse failure throws here, through std::expected::value; a record that parses but does
  // not fit T comes back as a DecodeError, which the tables below compare by message.
  return base::from_json<T>(base::parse_json(text).value(), base::ReadOptions{base::KeyOrder::Sorted});
}

// Reduces a read to one comparable string, either "<ok>" or the decoder's message, so one table
// can list passing and failing inputs side by side.
template <class T>
std::string request_error(std::string_view text) {
  auto r = read_request<T>(text);
  return r ? std::string("<ok>") : r.error().message;
}

// Each record reads from an object keyed by camelCase field names or from an array in field order.
// Key names are case-sensitive ("packetID" is missing `packetId`), unknown keys such as "extra"
// are ignored, and a bare string or number is rejected.
TEST(ReviewPacketRequests, ObjectAndArrayForms) {
  struct Case {
    const char* record;
    const char* text;
    const char* error;  // "<ok>" when it reads
  };
  // ReviewPacketListReq may omit both keys in object form, yet its array form needs exactly two
  // elements, even when both are null. groupIds may be empty but not null, and three elements are
  // too many for ReviewPacketApplyReq.
  const Case cases[] = {
      {"PacketReq", R"({"packetId":"p1","extra":{"x":[1]}})", "<ok>"},
      {"PacketReq", R"({"packetID":"p1"})", "missing field `packetId`"},
      {"PacketReq", R"(["p1"])", "<ok>"},
      {"PacketReq", R"([])", "invalid length 0, expected struct PacketReq with 1 element"},
      {"PacketReq", R"("p1")", "invalid type: string \"p1\", expected struct PacketReq"},
      {"PacketReq", R"({"packetId":7})", "invalid type: integer `7`, expected a string"},
      {"ReviewPacketListReq", R"({})", "<ok>"},
      {"ReviewPacketListReq", R"({"unitOfWork":null,"status":null})", "<ok>"},
      {"ReviewPacketListReq", R"([null,null])", "<ok>"},
      {"ReviewPacketListReq", R"([null])", "invalid length 1, expected struct ReviewPacketListReq with 2 elements"},
      {"ReviewPacketListReq", R"([])", "invalid length 0, expected struct ReviewPacketListReq with 2 elements"},
      {"ReviewPacketListReq", R"({"status":1})", "invalid type: integer `1`, expected a string"},
      {"ReviewPacketApplyReq", R"({"packetId":"p1"})", "missing field `groupIds`"},
      {"ReviewPacketApplyReq", R"({"packetId":"p1","groupIds":[]})", "<ok>"},
      {"ReviewPacketApplyReq", R"({"packetId":"p1","groupIds":null})", "invalid type: null, expected a sequence"},
      {"ReviewPacketApplyReq", R"(["p1"])", "invalid length 1, expected struct ReviewPacketApplyReq with 2 elements"},
      {"ReviewPacketApplyReq", R"(["p1",[],3])", "invalid length 3, expected fewer elements in array"},
      {"ReviewPacketTransitionReq", R"({"packetId":"p1"})", "missing field `action`"},
      {"ReviewPacketTransitionReq", R"(["p1"])", "invalid length 1, expected struct ReviewPacketTransitionReq with 2 elements"},
      {"ReviewPacketTransitionReq", R"(4)", "invalid type: integer `4`, expected struct ReviewPacketTransitionReq"},
  };
  // Any record name other than the first three falls to the transition request, so each name in
  // the table must match one of these strings exactly.
  for (const auto& c : cases) {
    const std::string record = c.record;
    std::string got = record == "PacketReq"             ? request_error<PacketReq>(c.text)
                      : record == "ReviewPacketListReq" ? request_error<ReviewPacketListReq>(c.text)
                      : record == "ReviewPacketApplyReq" ? request_error<ReviewPacketApplyReq>(c.text)
                                                          : request_error<ReviewPacketTransitionReq>(c.text);
    // The record and input are streamed into the failure message so a broken row names itself.
    EXPECT_EQ(got, c.error) << c.record << " " << c.text;
  }
}

// The array form and the object form with keys in another order must decode to the same value.
TEST(ReviewPacketRequests, ValuesAreTakenAsGiven) {
  auto array = read_request<ReviewPacketApplyReq>(R"(["p1",["g1"]])");
  auto object = read_request<ReviewPacketApplyReq>(R"({"groupIds":["g1"],"packetId":"p1"})");
  ASSERT_TRUE(array);
  ASSERT_TRUE(object);
  EXPECT_EQ(*array, *object);
  // ReviewPacketApplyReq builds from {packetId, groupIds} in that order, which matches the array
  // form ["p1",["g1"]].
  EXPECT_EQ(*array, (ReviewPacketApplyReq{"p1", {"g1"}}));

  // Nothing is trimmed or validated while reading, and the last of repeated keys wins.
  auto padded = read_request<ReviewPacketListReq>(R"({"unitOfWork":" ws ","status":"","unitOfWork":" ws 2"})");
  ASSERT_TRUE(padded);
  // The repeated unitOfWork key keeps its second value, " ws 2", with its blanks untouched.
  EXPECT_EQ(padded->unit_of_work, std::optional<std::string>(" ws 2"));
  // An empty string is kept as a present value, not turned into an absent one.
  EXPECT_EQ(padded->status, std::optional<std::string>(""));
  auto empty = read_request<ReviewPacketListReq>("{}");
  ASSERT_TRUE(empty);
  // An empty object equals the default record, with both optional fields empty.
  EXPECT_EQ(*empty, (ReviewPacketListReq{}));
}

// Output keeps declaration order rather than sorted order, and absent optionals are written as
// null rather than left out.
TEST(ReviewPacketResponses, EveryKeyIsWrittenInFieldOrder) {
  // A default response holds no packet and the idle UI state, so both still appear as keys.
  EXPECT_EQ(base::to_json_text(ReviewPacketGetResp{}), R"({"packet":null,"uiState":"idle"})");
  EXPECT_EQ(base::to_json_text(ReviewPacketListResp{{}, UiStateDto::Success}), R"({"packets":[],"uiState":"success"})");
  EXPECT_EQ(base::to_json_text(ReviewPacketApplyResp{"p1", {"g1", "g2"}, UiStateDto::Success}),
            R"({"packetId":"p1","appliedGroupIds":["g1","g2"],"uiState":"success"})");

  // A packet without a base whose workspace is missing and that nothing blocks.
  ReviewPacketSummaryDto summary;
  summary.packet_id = "p1";
  summary.status = "ready_for_review";
  summary.source_kind = "agent_run";
  summary.workspace_id = "ws";
  // Fields in order: group id, title, summary, change count, targets.
  summary.grouped_changes.push_back({"g1", "Docs", "One file", 1, {"docs/a.md"}});
  // Fields in order: name, status, detail, requires-checkoff flag.
  summary.checks.push_back({"review", "needs_human_checkoff", "", true});
  // Fields in order: conflict id, class label, path, resolved flag, number of choices.
  summary.conflicts.push_back({"conflict-1", "Text overlap", "Review packet base", false, 0});
  // Only the new side is set; the expected text shows the defaults for the rest: oldStart 1,
  // oldLen 0, newStart 1, oldExists false, oldText "".
  ReviewPacketHunkDto hunk;
  hunk.new_len = 1;
  hunk.new_exists = true;
  hunk.new_text = "x";
  summary.file_diffs.push_back({"docs/a.md", {"g1"}, {hunk}});
  // The unset base checkpoint is written as an empty string, while the unset current checkpoint
  // and both blocked fields are written as null, so these fields have different types.
  EXPECT_EQ(base::to_json_text(ReviewPacketGetResp{summary, UiStateDto::NeedsReview}),
            R"({"packet":{"packetId":"p1","status":"ready_for_review","sourceKind":"agent_run","workspaceId":"ws",)"
            R"("baseCheckpointId":"","currentCheckpointId":null,"stale":false,"applyBlockedReason":null,"applyBlockedCode":null,)"
            R"("appliedGroupIds":[],"groupedChanges":[{"groupId":"g1","title":"Docs","summary":"One file","changeCount":1,"targets":["docs/a.md"]}],)"
            R"("checks":[{"name":"review","status":"needs_human_checkoff","detail":"","requiresCheckoff":true}],)"
            R"("conflicts":[{"conflictId":"conflict-1","classLabel":"Text overlap","path":"Review packet base","resolved":false,"choicesCount":0}],)"
            R"("fileDiffs":[{"path":"docs/a.md","groupIds":["g1"],"hunks":[{"oldStart":1,"oldLen":0,"newStart":1,"newLen":1,)"
            R"("oldExists":false,"newExists":true,"oldText":"","newText":"x"}]}]},"uiState":"needsReview"})");
}

// An empty text has no lines, each newline ends one line, and leftover text after the last newline
// adds one. "\r\n" counts once, "\n\nx" gives 2 + 1 = 3, and a lone "\r" counts as one line.
TEST(ReviewPacketDiff, LineCount) {
  const std::pair<std::string_view, std::uint32_t> cases[] = {
      {"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"a\nb\n", 2}, {"\n\n", 2}, {"\n", 1}, {"\r", 1}, {"a\r\nb\r\n", 2}, {"\n\nx", 3},
  };
  // The text is quoted on failure so control characters stay visible.
  for (const auto& [text, lines] : cases) EXPECT_EQ(text_line_count(text), lines) << base::quote_json(text);
}

// Builds the full registry once per test and looks up the transition entry. The entry may be null,
// so every test asserts that before using it.
class TransitionCommand : public ::testing::Test {
 protected:
  std::shared_ptr<CommandRegistry> registry = ipc_builder();
  const CommandEntry* entry = registry->find("review_packet_transition");
  // No runtime: the command must not need one.
  Call call{webview::App::create(), nullptr};

  // The request is parsed into a value tree and passed by pointer, the way the registry hands
  // arguments to a command; malformed JSON here throws instead of failing softly.
  CommandOutcome run(std::string_view req) {
    auto value = base::parse_json(req).value();
    return entry->run(call, &value);
  }
};

TEST_F(TransitionCommand, EchoesThePacketIdAndAnswersDraft) {
  ASSERT_NE(entry, nullptr);
  // The command takes exactly one argument, the request.
  EXPECT_EQ(entry->args, std::vector<Arg>{Arg::Req});
  // The description must still carry the "PENDING: " marker.
  EXPECT_TRUE(entry->doc.starts_with("PENDING: ")) << entry->doc;
  // The page's bindings carry the final request and response shapes.
  const std::string exported = base::to_text(registry->export_json());
  EXPECT_NE(exported.find(R"("name":"ReviewPacketTransitionReq")"), std::string::npos);
  EXPECT_NE(exported.find(R"("name":"ReviewPacketTransitionResp")"), std::string::npos);
  // The answer echoes packetId byte for byte, including blanks and empty text, and always reports
  // "draft" with success. This holds whatever the action is, whether the packet exists, whether
  // extra keys are present, or whether the array form is used.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"packetId":"p-1","action":"approve"})", R"({"packetId":"p-1","status":"draft","uiState":"success"})"},
      {R"({"packetId":"no-such-packet","action":"anything at all"})",
       R"({"packetId":"no-such-packet","status":"draft","uiState":"success"})"},
      {R"({"packetId":"","action":""})", R"({"packetId":"","status":"draft","uiState":"success"})"},
      {R"({"packetId":" p-1 ","action":"discard","x":1})", R"({"packetId":" p-1 ","status":"draft","uiState":"success"})"},
      {R"(["p-2","approve"])", R"({"packetId":"p-2","status":"draft","uiState":"success"})"},
  };
  for (const auto& [req, answer] : cases) {
    auto outcome = run(req);
    // A command that runs returns its response as the Json alternative of the outcome.
    ASSERT_TRUE(std::holds_alternative<base::Json>(outcome)) << req;
    EXPECT_EQ(base::to_text(std::get<base::Json>(outcome)), answer) << req;
  }
}

// A request that does not decode never reaches the command: the registry returns an
// ArgumentRejection whose text wraps the decoder's message.
TEST_F(TransitionCommand, UnreadableRequestsAreArgumentErrors) {
  ASSERT_NE(entry, nullptr);
  // The prefix names both the argument and the command, ahead of the same messages the decoder
  // gives in the request tests.
  const std::string prefix = "invalid args `req` for command `review_packet_transition`: ";
  const std::pair<const char*, std::string> cases[] = {
      {R"({"packetId":"p-1"})", prefix + "missing field `action`"},
      {R"({"action":"approve"})", prefix + "missing field `packetId`"},
      {R"({"packetId":1,"action":"approve"})", prefix + "invalid type: integer `1`, expected a string"},
      {R"("p-1")", prefix + "invalid type: string \"p-1\", expected struct ReviewPacketTransitionReq"},
  };
  for (const auto& [req, text] : cases) {
    auto outcome = run(req);
    ASSERT_TRUE(std::holds_alternative<ArgumentRejection>(outcome)) << req;
    EXPECT_EQ(std::get<ArgumentRejection>(outcome).text, text);
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
