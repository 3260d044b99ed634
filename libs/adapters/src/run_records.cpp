/*
 * Turns contract run events and closeouts into DTOs. Each event kind is mapped to a fixed string
 * kind and a detail text. Wide counters are clamped to 32 bits.
 */
#include "vandrels/adapters/run_records.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <variant>

namespace vandrels::adapters {

namespace c = vandrels::contracts;
namespace k = vandrels::contracts::harness_run_event_kind;

namespace {

// Clamps instead of truncating: 5'000'000'000 becomes 4'294'967'295 rather than wrapping to
// 705'032'704.
std::uint32_t capped(std::uint64_t value) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(value, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

HarnessRunEventDto to_run_event_dto(c::HarnessRunEvent event) {
  HarnessRunEventDto dto;
  dto.run_id = std::move(event.run_id.value);
  dto.sequence = capped(event.sequence);
  // Casting to the variant base lets std::visit dispatch on HarnessRunEventKind's alternatives;
  // payloads are moved out, since the event was taken by value.
  std::visit(
      [&](auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, k::Token>) dto.kind = "token", dto.detail = std::move(payload.value);
        else if constexpr (std::is_same_v<P, k::ToolCall>) dto.kind = "toolCall", dto.detail = payload.name + ": " + payload.detail;
        else if constexpr (std::is_same_v<P, k::Artifact>) dto.kind = "artifact", dto.detail = std::move(payload.value);
        else if constexpr (std::is_same_v<P, k::WaitingForApproval>) dto.kind = "waitingForApproval", dto.detail = std::move(payload.value);
        else if constexpr (std::is_same_v<P, k::Completed>) dto.kind = "completed", dto.detail = "Run completed";
        else dto.kind = "failed", dto.detail = std::move(payload.value);
      },
      static_cast<c::HarnessRunEventKind::variant&>(event.kind));
  return dto;
}

HarnessCloseoutDto to_closeout_dto(c::Closeout closeout) {
  HarnessCloseoutDto dto;
  dto.summary = std::move(closeout.summary);
  dto.result_text = std::move(closeout.result_text);
  dto.duration_ms = capped(closeout.duration_ms);
  // The cost goes out as a decimal string, e.g. 12340 becomes "12340"; when there is no cost the
  // field keeps its default.
  if (closeout.cost_micro_usd) dto.cost_micro_usd = std::to_string(*closeout.cost_micro_usd);
  if (closeout.review_packet_id) dto.review_packet_id = std::move(closeout.review_packet_id->value);
  return dto;
}

}  // namespace vandrels::adapters
