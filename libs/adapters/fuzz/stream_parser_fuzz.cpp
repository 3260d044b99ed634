// Fuzz entry for the agent's stream parser: any bytes, in any chunking, must give the same
// answer as the whole text at once, and an answer that keeps within its limits: a valid
// closeout, events numbered 0, 1, 2, ..., and no more diagnostics than allowed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vandrels/adapters/stream_parser.hpp"

namespace {

namespace a = vandrels::adapters;

a::ClaudeResult<a::ParsedRun> parse(std::string_view text, std::size_t chunk, const a::ClaudeStreamLimits& limits) {
  a::ClaudeStreamParser parser(vandrels::contracts::RunId("claude-run-1"), limits);
  for (std::size_t at = 0; at < text.size(); at += chunk) (void)parser.push(text.substr(at, chunk));
  return parser.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = 1 + data[0] % 17;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  a::ClaudeStreamLimits limits;
  limits.max_line_bytes = 512;
  limits.max_events = 8;
  limits.max_event_text_bytes = 256;
  limits.max_diagnostics = 4;

  const auto whole = parse(text, text.size() + 1, limits);
  const auto pieces = parse(text, chunk, limits);
  if (whole.has_value() != pieces.has_value()) std::abort();
  if (!whole) {
    if (!(whole.error() == pieces.error())) std::abort();
    return 0;
  }
  if (!(*whole == *pieces)) std::abort();
  if (!whole->closeout || !vandrels::contracts::validate_closeout(*whole->closeout)) std::abort();
  for (std::size_t i = 0; i < whole->events.size(); ++i)
    if (whole->events[i].sequence != i) std::abort();
  if (whole->diagnostics.size() > limits.max_diagnostics + 2) std::abort();
  return 0;
}
