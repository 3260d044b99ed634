/*
 * Turns the newline-delimited JSON output of an agent run into events, a closeout and a final
 * state. push splits each chunk at newlines, holding a partial line in pending_ until its end
 * arrives and skipping any line over the byte limit. Each whole line goes to parse_line, which
 * repairs bad UTF-8, parses the JSON and hands the object to parse_message to dispatch on its
 * type. Events pass through push_event, which applies the count and text limits, and notes pass
 * through keep_note, which caps diagnostics. finish flushes an unterminated last line and returns
 * the run, or the stored failure, or NoResultMessage when no result message came.
 */
#include "vandrels/adapters/stream_parser.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <type_traits>
#include <variant>

#include "vandrels/base/debug.hpp"
#include "vandrels/base/json.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::adapters {

namespace b = vandrels::base;
namespace c = vandrels::contracts;
namespace e = claude_runtime_error;
namespace k = contracts::harness_run_event_kind;

namespace {

constexpr std::string_view kRunFailed = "Claude Code run failed";
constexpr std::string_view kRunInterrupted = "Claude Code run interrupted";
// At most this many characters of an error's message go into a failed run's detail.
constexpr std::size_t kFailureDetailChars = 512;
// Bytes of a non-JSON line quoted in its diagnostic.
constexpr std::size_t kExcerptBytes = 80;
// Nesting depth handed to the JSON parser for each line.
constexpr std::size_t kMaxJsonDepth = 128;

// Null when value is null or not an object, so lookups chain as member(member(m, "a"), "b") with
// no checks in between.
const b::Json* member(const b::Json* value, std::string_view key) {
  return value != nullptr && value->is_object() ? value->find(key) : nullptr;
}

// Null also when the member exists but is not a string.
const std::string* text_member(const b::Json* value, std::string_view key) {
  const b::Json* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

std::string non_empty_or(const std::string& text, std::string_view fallback) {
  return b::is_blank(text) ? std::string(fallback) : text;
}

// The compact form a tool call is known by when it has no id: every object's keys in byte order,
// so the same input always reads the same.
b::Json with_sorted_keys(const b::Json& value) {
  // Arrays keep their order; only the objects inside them are rewritten.
  if (value.is_array()) {
    b::Json::Array items;
    items.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) items.push_back(with_sorted_keys(item));
    return b::Json(std::move(items));
  }
  if (!value.is_object()) return value;
  b::Json::Members members;
  members.reserve(value.as_object().size());
  for (const auto& [key, item] : value.as_object()) members.emplace_back(key, with_sorted_keys(item));
  std::sort(members.begin(), members.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  return b::Json(std::move(members));
}

// The bytes an event adds toward max_event_text_bytes: a tool call counts its name plus detail, a
// completion nothing, every other kind its value.
std::size_t text_bytes(const c::HarnessRunEventKind& kind) {
  return std::visit(
      [](const auto& payload) -> std::size_t {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, k::ToolCall>) return payload.name.size() + payload.detail.size();
        else if constexpr (std::is_same_v<P, k::Completed>) return 0;
        else return payload.value.size();
      },
      static_cast<const c::HarnessRunEventKind::variant&>(kind));
}

// Quotes at most kExcerptBytes bytes, cut on a UTF-8 boundary by utf8_prefix, and appends "..."
// when anything was left off; a 200-byte line gives at most its first 80 bytes, then "...".
std::string excerpt(std::string_view line) {
  const std::string_view head = b::utf8_prefix(line, kExcerptBytes);
  return b::debug_quote(head) + (head.size() < line.size() ? "..." : "");
}

// Dollars to millionths, halves away from zero; nothing below zero, and a value too large for
// 64 bits stays at the largest.
std::uint64_t micro_usd(double dollars) {
  // For example, 0.25 dollars gives 250000.
  const double micros = std::round(dollars * 1'000'000.0);
  // Catches negatives, zero and NaN alike, since every comparison with NaN is false.
  if (!(micros > 0)) return 0;
  // This is 2^64 as a double; values from here up do not fit the cast below.
  if (micros >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(micros);
}

// The text each error kind contributes to a failed run's detail; kinds not named here use their
// own value.
std::string failure_message(const ClaudeRuntimeError& error) {
  return std::visit(
      [](const auto& alt) -> std::string {
        using A = std::decay_t<decltype(alt)>;
        if constexpr (std::is_same_v<A, e::MissingPrompt>) return "missing prompt";
        else if constexpr (std::is_same_v<A, e::MissingModel>) return "missing model";
        else if constexpr (std::is_same_v<A, e::UnsupportedPermissionMode>) return "unsupported permission mode";
        else if constexpr (std::is_same_v<A, e::ParseFailed>) return "failed to parse Claude stream: " + alt.value;
        else if constexpr (std::is_same_v<A, e::NoResultMessage>) return "Claude stream ended without a result message";
        else return alt.value;
      },
      static_cast<const ClaudeRuntimeError::variant&>(error));
}

// The first `limit` characters, each C0 and C1 control character (and DEL) as one space.
std::string single_line_prefix(std::string_view message, std::size_t limit) {
  // Invalid UTF-8 is replaced first so the loop walks whole code points; limit counts characters,
  // not bytes.
  const std::string text = b::utf8_lossy(message);
  std::string out;
  std::size_t at = 0;
  for (std::size_t chars = 0; chars < limit && at < text.size(); ++chars) {
    const auto decoded = b::decode_utf8_at(text, at);
    const char32_t cp = decoded->code_point;
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) out.push_back(' ');
    else out.append(text, at, decoded->length);
    at += decoded->length;
  }
  return out;
}

}  // namespace

// ---- ready-made results --------------------------------------------------------------------------

ParsedRun ParsedRun::failed(const c::RunId& run, const ClaudeRuntimeError& error) {
  // For example, MissingModel gives the detail "missing model" and an event text of kRunFailed,
  // then ": missing model".
  std::string detail = single_line_prefix(failure_message(error), kFailureDetailChars);
  std::string event = b::is_blank(detail) ? std::string(kRunFailed) : fmt::format("{}: {}", kRunFailed, detail);
  ParsedRun out;
  // The summary is always kRunFailed and the detail fills the next field; the remaining fields are
  // empty or zero.
  out.closeout = c::Closeout{run, std::string(kRunFailed), std::move(detail), std::nullopt, std::nullopt, 0, 0, std::nullopt};
  // The single event is numbered 0.
  out.events.push_back(c::HarnessRunEvent{run, k::Failed{std::move(event)}, 0});
  out.state = c::HarnessRunState::Failed;
  return out;
}

// Like failed, but with a fixed message and the Interrupted state.
ParsedRun ParsedRun::interrupted(const c::RunId& run) {
  ParsedRun out;
  out.closeout = c::Closeout{run, std::string(kRunInterrupted), std::string(kRunInterrupted), std::nullopt, std::nullopt, 0, 0, std::nullopt};
  out.events.push_back(c::HarnessRunEvent{run, k::Failed{std::string(kRunInterrupted)}, 0});
  out.state = c::HarnessRunState::Interrupted;
  return out;
}

// ---- lines ---------------------------------------------------------------------------------------

ClaudeStreamParser::ClaudeStreamParser(c::RunId run, ClaudeStreamLimits limits)
    : run_(std::move(run)), limits_(limits) {}

ClaudeResult<void> ClaudeStreamParser::push(std::string_view chunk) {
  while (!failure_ && !chunk.empty()) {
    const std::size_t newline = chunk.find('\n');
    const bool ends_line = newline != std::string_view::npos;
    const std::string_view piece = chunk.substr(0, ends_line ? newline : chunk.size());
    chunk.remove_prefix(ends_line ? newline + 1 : chunk.size());

    // The newline itself is not counted: with a limit of 10, 6 held bytes plus a 5-byte piece make
    // 11 and start skipping, while exactly 10 bytes are still read.
    if (!skipping_ && pending_.size() + piece.size() > limits_.max_line_bytes) {
      // Too long to read: pass over the rest of it instead of holding it.
      skipping_ = true;
      // Starts the skipped size with what was already held, so the diagnostic reports the whole
      // line.
      skipping_bytes_ = pending_.size();
      // Swapping with an empty string frees the held buffer, which a clear would keep.
      std::string().swap(pending_);
      // A skipped line counts as output even though it is never parsed.
      saw_output_ = true;
    }
    if (skipping_) {
      skipping_bytes_ += piece.size();
      // end_line writes the note for the skip; the empty view is never parsed.
      if (ends_line) end_line({});
      continue;
    }
    if (!ends_line) {
      pending_.append(piece);
    } else if (pending_.empty()) {
      end_line(piece);
    } else {
      pending_.append(piece);
      end_line(pending_);
    }
  }
  // Once a result message fails, the rest of the chunk is left unread and every later push returns
  // the same error.
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void ClaudeStreamParser::end_line(std::string_view line) {
  if (skipping_) {
    if (keep_note())
      diagnostics_.push_back(fmt::format("line {}: skipped a line of {} bytes, longer than the limit of {} bytes",
                                         line_number_, skipping_bytes_, limits_.max_line_bytes));
    skipping_ = false;
  } else {
    parse_line(line);
  }
  // A line that was held for long keeps no memory behind it.
  if (pending_.capacity() > (1u << 20)) std::string().swap(pending_);
  pending_.clear();
  // Every line counts, whether skipped, blank or unparsed, so notes name lines by their place in
  // the stream.
  ++line_number_;
}

void ClaudeStreamParser::parse_line(std::string_view bytes) {
  // Blank and whitespace-only lines are passed over and do not count as output.
  std::string_view text = b::trim(bytes);
  if (text.empty()) return;
  saw_output_ = true;
  std::string repaired;
  if (!b::is_valid_utf8(text)) {
    repaired = b::utf8_lossy(text);
    text = repaired;
  }
  auto message = b::parse_json(text, b::DuplicateKeys::LastWins,
                               b::JsonLimits{std::max(limits_.max_line_bytes, text.size()), kMaxJsonDepth});
  if (!message) {
    if (keep_note())
      diagnostics_.push_back(fmt::format("line {}: skipped a line that is not JSON ({}): {}", line_number_,
                                         message.error().message, excerpt(text)));
    return;
  }
  parse_message(*message);
}

void ClaudeStreamParser::parse_message(const b::Json& message) {
  // Objects without a string type, and types not named below, are ignored.
  const std::string* type = text_member(&message, "type");
  if (type == nullptr) return;
  if (*type == "assistant") {
    parse_assistant_message(message);
  } else if (*type == "result") {
    // A failing result message stops the parser: push and finish report failure_ from then on.
    if (auto parsed = parse_result_message(message); !parsed) failure_ = std::move(parsed).error();
  } else if (*type == "control_request") {
    const std::string* tool = text_member(member(&message, "request"), "tool_name");
    // With no string tool_name under request, the text names just "tool".
    push_event(k::WaitingForApproval{fmt::format("Claude Code requested approval for {}", tool ? *tool : "tool")});
  } else if (*type == "control_response") {
    const b::Json* approved = member(member(&message, "response"), "approved");
    // Anything but a JSON true at response.approved counts as a denial.
    const bool granted = approved != nullptr && approved->is_bool() && approved->as_bool();
    push_event(k::Token{granted ? "Claude Code approval granted" : "Claude Code approval denied"});
  }
}

void ClaudeStreamParser::parse_assistant_message(const b::Json& message) {
  const b::Json* content = member(member(&message, "message"), "content");
  if (content == nullptr || !content->is_array()) return;
  for (const b::Json& block : content->as_array()) {
    const std::string* type = text_member(&block, "type");
    if (type == nullptr) continue;
    if (*type == "text") {
      // Each text block becomes its own Token event, in block order.
      if (const std::string* text = text_member(&block, "text")) push_event(k::Token{*text});
    } else if (*type == "tool_use") {
      const std::string* name = text_member(&block, "name");
      std::string reference;
      // The reference is the id when present, else the input in compact sorted-key form, so two
      // calls with the same input in another key order share one reference; with neither it is
      // "tool call".
      if (const std::string* id = text_member(&block, "id")) reference = *id;
      else if (const b::Json* input = member(&block, "input")) reference = b::to_text(with_sorted_keys(*input));
      else reference = "tool call";
      push_event(k::ToolCall{name ? *name : "unknown", std::move(reference)});
    }
  }
}

ClaudeResult<void> ClaudeStreamParser::parse_result_message(const b::Json& message) {
  const std::string* subtype_text = text_member(&message, "subtype");
  // A missing or non-string subtype reads as "error", which fails the run below.
  const std::string subtype = subtype_text ? *subtype_text : "error";
  const std::string* result_text = text_member(&message, "result");
  const std::string result = result_text ? *result_text : "";
  const b::Json* is_error_value = member(&message, "is_error");
  const bool is_error = is_error_value != nullptr && is_error_value->is_bool() && is_error_value->as_bool();

  c::HarnessRunEventKind event = k::Completed{};
  c::HarnessRunState state = c::HarnessRunState::Completed;
  // Only success with is_error absent, false or not a bool completes; success with is_error true
  // fails just like error.
  if (subtype == "success" && !is_error) {
  } else if (subtype == "success" || subtype == "error") {
    event = k::Failed{non_empty_or(result, kRunFailed)};
    state = c::HarnessRunState::Failed;
  } else if (subtype == "interrupted" || subtype == "aborted") {
    event = k::Failed{non_empty_or(result, kRunInterrupted)};
    state = c::HarnessRunState::Interrupted;
  } else {
    // Any other subtype fails, and the message names it.
    event = k::Failed{fmt::format("Unknown Claude Code result subtype: {}", subtype)};
    state = c::HarnessRunState::Failed;
  }
  // Each result message sets the state and, once its closeout validates, replaces any earlier
  // closeout.
  state_ = state;
  // Kept past the event limits, so the final status always appears among the events.
  push_event(std::move(event), /*always_kept=*/true);

  c::Closeout closeout;
  closeout.run_id = run_;
  // A long answer is still an answer: its summary and result text are cut to the closeout's limits.
  const std::string_view summary = b::utf8_prefix(result, c::kCloseoutSummaryMaxBytes);
  // A blank result falls back to a line naming the subtype, cut to the same limit.
  closeout.summary = b::is_blank(summary)
                         ? std::string(b::utf8_prefix(fmt::format("Claude Code run ended with {}", subtype),
                                                      c::kCloseoutSummaryMaxBytes))
                         : std::string(summary);
  if (!result.empty()) {
    closeout.result_text = std::string(b::utf8_prefix(result, c::kCloseoutResultTextMaxBytes));
    // A note is written only when the cut dropped bytes.
    if (closeout.result_text->size() < result.size() && keep_note())
      diagnostics_.push_back(fmt::format("line {}: result text of {} bytes cut to {} bytes for the closeout", line_number_,
                                         result.size(), closeout.result_text->size()));
  }
  // num_turns is read only when stored as an unsigned integer; other kinds are ignored, while a
  // value above 4294967295 fails the whole message.
  if (const b::Json* turns = member(&message, "num_turns"); turns != nullptr && turns->kind() == b::Json::Kind::UInt) {
    if (turns->as_uint() > std::numeric_limits<std::uint32_t>::max())
      return std::unexpected(e::ParseFailed{"num_turns exceeds u32"});
    closeout.num_turns = static_cast<std::uint32_t>(turns->as_uint());
  }
  if (const b::Json* duration = member(&message, "duration_ms"); duration != nullptr && duration->kind() == b::Json::Kind::UInt)
    closeout.duration_ms = duration->as_uint();
  // Any number kind is accepted for the cost and converted through micro_usd.
  if (const b::Json* cost = member(&message, "total_cost_usd"); cost != nullptr && cost->is_number())
    closeout.cost_micro_usd = micro_usd(cost->as_double());

  // A closeout that fails validate_closeout becomes ParseFailed, which parse_message stores in
  // failure_.
  if (auto valid = c::validate_closeout(closeout); !valid)
    return std::unexpected(e::ParseFailed{"invalid closeout from stream: " + b::debug_string(valid.error())});
  closeout_ = std::move(closeout);
  return {};
}

void ClaudeStreamParser::push_event(c::HarnessRunEventKind kind, bool always_kept) {
  const std::size_t bytes = text_bytes(kind);
  // Once the limits are reached every later event is dropped, so the kept ones are the first of
  // the run; the status of a result message is always kept.
  if (!always_kept && (dropped_events_ > 0 || events_.size() >= limits_.max_events ||
                       event_text_bytes_ + bytes > limits_.max_event_text_bytes)) {
    // The count lets diagnostics() report how many events were lost.
    ++dropped_events_;
    return;
  }
  event_text_bytes_ += bytes;
  // Only kept events take a sequence number, so the numbers have no gaps.
  events_.push_back(c::HarnessRunEvent{run_, std::move(kind), next_sequence_++});
}

// Called before each note is written: true while under max_diagnostics, otherwise counts the note
// as dropped and returns false.
bool ClaudeStreamParser::keep_note() {
  if (diagnostics_.size() < limits_.max_diagnostics) return true;
  ++dropped_diagnostics_;
  return false;
}

// Built on each call: the stored notes, then one line for dropped events and one for dropped notes
// when any were dropped; these two lines are not bound by max_diagnostics.
std::vector<std::string> ClaudeStreamParser::diagnostics() const {
  std::vector<std::string> out = diagnostics_;
  if (dropped_events_ > 0)
    out.push_back(fmt::format("dropped {} events past the limit of {} events or {} bytes of event text", dropped_events_,
                              limits_.max_events, limits_.max_event_text_bytes));
  if (dropped_diagnostics_ > 0) out.push_back(fmt::format("and {} more diagnostics like these", dropped_diagnostics_));
  return out;
}

ClaudeResult<ParsedRun> ClaudeStreamParser::finish() {
  if (!failure_) {
    // A last line with no newline is still parsed, and an over-long one still gets its note.
    if (skipping_ || !pending_.empty()) end_line(pending_);
  }
  if (failure_) return std::unexpected(*failure_);
  if (!closeout_) return std::unexpected(e::NoResultMessage{});
  ParsedRun out;
  out.diagnostics = diagnostics();
  out.closeout = std::move(closeout_);
  out.events = std::move(events_);
  out.state = state_;
  // Closeout and events are moved out and reset, so a second finish returns NoResultMessage.
  closeout_.reset();
  events_.clear();
  return out;
}

}  // namespace vandrels::adapters
