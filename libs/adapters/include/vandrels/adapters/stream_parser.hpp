#pragma once
// The parser of the Claude Code agent's stream-json output: one JSON message per line, turned
// into the run's events, its closeout and its final state. It takes the output in chunks of any
// size as the output arrives, and keeps only the unfinished last line, the events and a few
// diagnostics: what it holds does not grow with the stream beyond the limits below.
//
// Lines that are not JSON, and lines longer than the line limit, are skipped and noted as a
// diagnostic of the run. A result whose text exceeds the closeout's limits is a long answer,
// not a failure: its summary and result text are cut at a character boundary to fit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/adapters/claude_error.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

struct ClaudeStreamLimits {
  std::size_t max_line_bytes = 16u << 20;        // a longer line is skipped without being read
  std::size_t max_events = 20'000;               // later events are dropped and counted
  std::size_t max_event_text_bytes = 16u << 20;  // text carried by the kept events, in all
  std::size_t max_diagnostics = 16;              // later diagnostics are only counted
};

// What one run's output amounts to.
struct ParsedRun {
  std::optional<contracts::Closeout> closeout;  // always present in a finished run
  std::vector<contracts::HarnessRunEvent> events;
  contracts::HarnessRunState state = contracts::HarnessRunState::InProgress;
  // What of the output was skipped, cut or dropped, one sentence each, in stream order, e.g.
  // "line 3: skipped output that is not JSON (syntax error ...): \"Warning: ...\"".
  std::vector<std::string> diagnostics;

  // A run that failed with `error`: one Failed event and a closeout whose result text is the
  // error's message (first 512 characters, control characters as spaces).
  static ParsedRun failed(const contracts::RunId& run, const ClaudeRuntimeError& error);
  // A run that was cancelled: one Failed event "Claude Code run interrupted".
  static ParsedRun interrupted(const contracts::RunId& run);

  friend bool operator==(const ParsedRun&, const ParsedRun&) = default;
};

class ClaudeStreamParser {
 public:
  explicit ClaudeStreamParser(contracts::RunId run, ClaudeStreamLimits limits = {});

  // Appends the chunk and parses every line it completes. A line that cannot be taken fails the
  // parse; from then on every push answers that same failure and reads nothing more.
  ClaudeResult<void> push(std::string_view chunk);

  // Parses the unfinished last line, then answers the run: NoResultMessage when the stream held
  // no result message, or the failure of the parse.
  ClaudeResult<ParsedRun> finish();

  // Whether any line that is not blank (white space only) has been seen so far, skipped or not.
  bool saw_output() const { return saw_output_; }
  // The diagnostics so far, with the counts of what was dropped past the limits.
  std::vector<std::string> diagnostics() const;

 private:
  void end_line(std::string_view line);
  void parse_line(std::string_view line);
  void parse_message(const base::Json& message);
  void parse_assistant_message(const base::Json& message);
  ClaudeResult<void> parse_result_message(const base::Json& message);
  void push_event(contracts::HarnessRunEventKind kind, bool always_kept = false);
  // Whether one more diagnostic is kept; counts it as dropped when not.
  bool keep_note();

  contracts::RunId run_;
  ClaudeStreamLimits limits_;
  std::optional<contracts::Closeout> closeout_;
  std::vector<contracts::HarnessRunEvent> events_;
  contracts::HarnessRunState state_ = contracts::HarnessRunState::InProgress;
  std::string pending_;               // the unfinished last line
  bool skipping_ = false;             // the rest of an overlong line is being passed over
  std::uint64_t skipping_bytes_ = 0;  // its length so far
  std::uint64_t line_number_ = 1;     // of the line being received
  std::uint64_t next_sequence_ = 0;
  std::uint64_t event_text_bytes_ = 0;
  std::uint64_t dropped_events_ = 0;
  std::uint64_t dropped_diagnostics_ = 0;
  std::vector<std::string> diagnostics_;
  std::optional<ClaudeRuntimeError> failure_;
  bool saw_output_ = false;
};

}  // namespace vandrels::adapters
