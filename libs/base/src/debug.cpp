/*
 * Renders values as debug text: debug_quote writes a string as a double-quoted literal with
 * escapes, and DebugStruct, DebugTuple, debug_list and debug_option build struct-like, tuple-like,
 * list and optional forms from pieces the caller has already rendered. The builders only join
 * text, so any quoting of the pieces is the caller's job.
 */
#include "vandrels/base/debug.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <iterator>

#include "vandrels/base/text.hpp"

namespace vandrels::base {
namespace {

void append_escaped(std::string& out, char32_t c) {
  switch (c) {
    case U'"': out += "\\\""; return;
    case U'\\': out += "\\\\"; return;
    case U'\n': out += "\\n"; return;
    case U'\r': out += "\\r"; return;
    case U'\t': out += "\\t"; return;
    case U'\0': out += "\\0"; return;
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
    fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    return;
  }
  append_utf8(out, c);
}

template <class Range>
std::string join_list(const Range& items) {
  // Items are inserted as given: a and b give [a, b], and an empty range gives [].
  std::string out = "[";
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    out += item;
    first = false;
  }
  out += ']';
  return out;
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (auto decoded = decode_utf8_at(text, pos)) {
      append_escaped(out, decoded->code_point);
      pos += decoded->length;
    } else {
      // Copying a malformed byte raw would make the whole message invalid UTF-8.
      fmt::format_to(std::back_inserter(out), "\\x{:02X}", static_cast<unsigned char>(text[pos]));
      ++pos;
    }
  }
  out += '"';
  return out;
}

DebugStruct& DebugStruct::field(std::string_view name, std::string_view rendered) {
  // The first field opens the brace block and later ones are comma-separated, so fields a and b
  // rendered as 1 and 2 add { a: 1, b: 2 } after the initial text once finished.
  out_ += has_fields_ ? ", " : " { ";
  out_ += name;
  out_ += ": ";
  out_ += rendered;
  has_fields_ = true;
  return *this;
}

// With no fields the braces are left out entirely.
std::string DebugStruct::finish() const { return has_fields_ ? out_ + " }" : out_; }

DebugTuple& DebugTuple::field(std::string_view rendered) {
  out_ += has_fields_ ? ", " : "(";
  out_ += rendered;
  has_fields_ = true;
  return *this;
}

std::string DebugTuple::finish() const { return has_fields_ ? out_ + ")" : out_; }

std::string debug_list(std::initializer_list<std::string_view> rendered) {
  return join_list(rendered);
}

std::string debug_list(std::span<const std::string> rendered) { return join_list(rendered); }

std::string debug_option(std::optional<std::string_view> rendered) {
  // An absent value renders as None; a present one as a single-field tuple named Some.
  if (!rendered) return "None";
  return DebugTuple("Some").field(*rendered).finish();
}

}  // namespace vandrels::base
