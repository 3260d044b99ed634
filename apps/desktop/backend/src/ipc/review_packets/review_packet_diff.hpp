#pragma once
// The difference of one file as the page shows it. Shared by the Review packet summaries and
// the version diff, so both answer their file differences in the same two records.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/record.hpp"

namespace vandrels::desktop::ipc {

namespace b = vandrels::base;

// One changed region. The fills produced by this system always cover the whole file: both
// starts are 1, also for an empty or missing side, and `old_len` is 0 when the old side is
// missing. The texts are bounded previews.
struct ReviewPacketHunkDto {
  std::uint32_t old_start = 1;
  std::uint32_t old_len = 0;
  std::uint32_t new_start = 1;
  std::uint32_t new_len = 0;
  bool old_exists = false;
  bool new_exists = false;
  std::string old_text;
  std::string new_text;
  friend bool operator==(const ReviewPacketHunkDto&, const ReviewPacketHunkDto&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketHunkDto>) {
  using R = ReviewPacketHunkDto;
  return b::record<R>("ReviewPacketHunkDto", b::field("old_start", &R::old_start), b::field("old_len", &R::old_len),
                      b::field("new_start", &R::new_start), b::field("new_len", &R::new_len),
                      b::field("old_exists", &R::old_exists), b::field("new_exists", &R::new_exists),
                      b::field("old_text", &R::old_text), b::field("new_text", &R::new_text));
}

// `group_ids` names the change groups that target the file; a version diff leaves it empty.
struct ReviewPacketFileDiffDto {
  std::string path;
  std::vector<std::string> group_ids;
  std::vector<ReviewPacketHunkDto> hunks;
  friend bool operator==(const ReviewPacketFileDiffDto&, const ReviewPacketFileDiffDto&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketFileDiffDto>) {
  using R = ReviewPacketFileDiffDto;
  return b::record<R>("ReviewPacketFileDiffDto", b::field("path", &R::path), b::field("group_ids", &R::group_ids),
                      b::field("hunks", &R::hunks));
}

// The number of lines of a text: its line feeds, plus one when something follows the last line
// feed (or the text has none and is not empty). "" is 0, "a" and "a\n" are 1, "\n\n" is 2; a
// carriage return is an ordinary character. Saturates at the largest 32-bit count.
std::uint32_t text_line_count(std::string_view text);

}  // namespace vandrels::desktop::ipc
