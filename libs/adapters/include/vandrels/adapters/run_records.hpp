#pragma once
// How a run's events and closeout travel to the page and into run snapshot files: plain records
// with camelCase keys, every key always written (absent values as null), both numbers as JSON
// integers capped at the largest unsigned 32-bit value, and the cost as decimal text.

#include <cstdint>
#include <optional>
#include <string>

#include "vandrels/base/record.hpp"
#include "vandrels/contracts/harness.hpp"

namespace vandrels::adapters {

struct HarnessRunEventDto {
  std::string run_id;  // the controller's run id
  std::uint32_t sequence = 0;
  std::string kind;    // "token", "toolCall", "artifact", "waitingForApproval", "completed", "failed"
  std::string detail;  // the event's text; "<name>: <reference>" for a tool call; "Run completed"
  friend bool operator==(const HarnessRunEventDto&, const HarnessRunEventDto&) = default;
};
constexpr auto describe(base::Tag<HarnessRunEventDto>) {
  using R = HarnessRunEventDto;
  return base::record<R>("HarnessRunEventDto", base::field("run_id", &R::run_id), base::field("sequence", &R::sequence),
                         base::field("kind", &R::kind), base::field("detail", &R::detail));
}

struct HarnessCloseoutDto {
  std::string summary;
  std::optional<std::string> result_text;
  std::uint32_t duration_ms = 0;
  std::optional<std::string> cost_micro_usd;  // millionths of a US dollar, in decimal digits
  std::optional<std::string> review_packet_id;
  friend bool operator==(const HarnessCloseoutDto&, const HarnessCloseoutDto&) = default;
};
constexpr auto describe(base::Tag<HarnessCloseoutDto>) {
  using R = HarnessCloseoutDto;
  return base::record<R>("HarnessCloseoutDto", base::field("summary", &R::summary),
                         base::field("result_text", &R::result_text), base::field("duration_ms", &R::duration_ms),
                         base::field("cost_micro_usd", &R::cost_micro_usd),
                         base::field("review_packet_id", &R::review_packet_id));
}

HarnessRunEventDto to_run_event_dto(contracts::HarnessRunEvent event);
// The run id, structured-output reference and turn count stay behind.
HarnessCloseoutDto to_closeout_dto(contracts::Closeout closeout);

}  // namespace vandrels::adapters
