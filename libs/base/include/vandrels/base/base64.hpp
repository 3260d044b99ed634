#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks). The decoder is strict: it
// accepts white space only around the text, never the URL-safe alphabet, and reads the text in
// groups of four characters.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {

// Why the text was refused; callers that answer the page report a refusal without text.
struct Base64Error {
  std::string message;
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);

}  // namespace vandrels::base
