/*
 * Counts the lines of a text, giving the hunk lengths of file differences.
 */
#include "ipc/review_packets/review_packet_diff.hpp"

#include <algorithm>
#include <limits>

namespace vandrels::desktop::ipc {

std::uint32_t text_line_count(std::string_view text) {
  auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  // Example: "a\nb" has one feed and a trailing character, so 2.
  std::uint64_t lines = feeds + ((!text.empty() && text.back() != '\n') ? 1 : 0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lines, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace vandrels::desktop::ipc
