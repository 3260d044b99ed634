/*
 * Renames field and variant names between naming conventions, words the messages of decoding
 * errors, finds where a failing value sits in the source JSON text, and formats values for debug
 * output. Field names are treated as snake_case and variant names as PascalCase, so each rename
 * works from that one shape. Error messages all name the offending JSON value through
 * unexpected_phrase. stored_location turns an error's trail of member indices into a text position
 * by walking the raw text with ValueScanner.
 */
#include "vandrels/base/record.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vandrels/base/debug.hpp"

namespace vandrels::base {

namespace {

// ASCII only: bytes outside 'A'–'Z' and 'a'–'z', including UTF-8 bytes, pass through these helpers
// unchanged.
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
char to_upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// PascalCase to words joined by `sep`, lower-case.
std::string split_pascal(std::string_view name, char sep) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // Each capital after the first character starts a word, so "HttpGet" with '_' gives
    // "http_get", and runs of capitals split per letter: "IOError" gives "i_o_error".
    if (is_upper(c) && i > 0) out.push_back(sep);
    out.push_back(to_lower(c));
  }
  return out;
}

}  // namespace

// Input is taken as snake_case, so SnakeCase and Lowercase return it unchanged.
std::string rename_field(std::string_view name, Rename rule) {
  switch (rule) {
    case Rename::None:
    case Rename::SnakeCase:
    case Rename::Lowercase: return std::string(name);
    case Rename::ScreamingSnakeCase: {
      std::string out(name);
      std::transform(out.begin(), out.end(), out.begin(), to_upper);
      return out;
    }
    case Rename::KebabCase: {
      std::string out(name);
      std::replace(out.begin(), out.end(), '_', '-');
      return out;
    }
    case Rename::CamelCase:
    case Rename::PascalCase: {
      std::string out;
      // The two rules differ only in the first character; each underscore is dropped and
      // capitalizes what follows, so "max_retry_count" gives "maxRetryCount" or "MaxRetryCount",
      // and repeated underscores act as one.
      bool capitalize = rule == Rename::PascalCase;
      for (char c : name) {
        if (c == '_') {
          capitalize = true;
          continue;
        }
        out.push_back(capitalize ? to_upper(c) : c);
        capitalize = false;
      }
      return out;
    }
  }
  // Reached only for a rule value outside the enumerators handled in the switch.
  return std::string(name);
}

// Input is taken as PascalCase, so None and PascalCase return it unchanged.
std::string rename_variant(std::string_view name, Rename rule) {
  switch (rule) {
    case Rename::None:
    case Rename::PascalCase: return std::string(name);
    case Rename::Lowercase: {
      std::string out(name);
      std::transform(out.begin(), out.end(), out.begin(), to_lower);
      return out;
    }
    case Rename::CamelCase: {
      std::string out(name);
      // Only the first character changes: "HttpGet" gives "httpGet".
      if (!out.empty()) out[0] = to_lower(out[0]);
      return out;
    }
    case Rename::SnakeCase: return split_pascal(name, '_');
    case Rename::KebabCase: return split_pascal(name, '-');
    case Rename::ScreamingSnakeCase: {
      // Split first, then raise: "HttpGet" gives "http_get", then "HTTP_GET".
      std::string out = split_pascal(name, '_');
      std::transform(out.begin(), out.end(), out.begin(), to_upper);
      return out;
    }
  }
  return std::string(name);
}

namespace detail {

namespace {

// A float as it is named in a decoding error: plain decimals, ".0" for whole numbers.
std::string display_double(double d) {
  // Non-finite values get fixed words before to_chars is reached.
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  // Fixed notation of the largest or smallest doubles runs to a few hundred characters, which this
  // buffer holds.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string out(buf, res.ptr);
  // to_chars gives the shortest round-trip digits, so 3.0 prints "3"; the suffix makes it "3.0",
  // while "2.5" is left alone.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

}  // namespace

// Scalars are named with their value, containers only by kind; signed and unsigned both read as
// "integer".
std::string unexpected_phrase(const Json& value) {
  switch (value.kind()) {
    case Json::Kind::Null: return "null";
    case Json::Kind::Bool: return fmt::format("boolean `{}`", value.as_bool());
    case Json::Kind::Int: return fmt::format("integer `{}`", value.as_int());
    case Json::Kind::UInt: return fmt::format("integer `{}`", value.as_uint());
    case Json::Kind::Float: return fmt::format("floating point `{}`", display_double(value.as_double()));
    case Json::Kind::String: return "string " + debug_quote(value.as_string());
    case Json::Kind::Array: return "sequence";
    case Json::Kind::Object: return "map";
  }
  return "value";
}

DecodeError invalid_type(const Json& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", unexpected_phrase(value), expected)};
}

DecodeError invalid_value(const Json& value, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", unexpected_phrase(value), expected)};
}

DecodeError invalid_length(std::size_t n, std::string_view expected) {
  return {fmt::format("invalid length {}, expected {}", n, expected)};
}

DecodeError missing_field(std::string_view key) { return {fmt::format("missing field `{}`", key)}; }

DecodeError duplicate_field(std::string_view key) { return {fmt::format("duplicate field `{}`", key)}; }

// With "x" against {"a","b","c"} this gives "unknown variant `x`, expected one of `a`, `b`, `c`".
DecodeError unknown_variant(std::string_view got, const std::vector<std::string>& expected) {
  std::string list;
  if (expected.empty()) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = fmt::format("expected `{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
  } else {
    list = "expected one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
  }
  return {fmt::format("unknown variant `{}`, {}", got, list)};
}

std::string struct_phrase(std::string_view what, std::size_t field_count) {
  // ("tuple", 1) gives "tuple with 1 element"; any other count takes "elements".
  return fmt::format("{} with {} element{}", what, field_count, field_count == 1 ? "" : "s");
}

namespace {

// Walks a text that is known to be one JSON document (it parsed) to find where a value ends.
class ValueScanner {
 public:
  // A leading UTF-8 byte order mark is skipped so the cursor starts at the document itself.
  explicit ValueScanner(std::string_view text) : t_(text) {
    if (t_.starts_with("\xEF\xBB\xBF")) p_ = 3;
  }

  // Steps into member or element `index` of the container at the cursor; with `key`, stops just
  // past the member's key instead of at its value.
  void enter(std::size_t index, bool key) {
    // Expects the cursor at '{' or '['; earlier members are skipped whole, one per comma. If the
    // container ends before `index`, the cursor stays at its closing bracket.
    blanks();
    if (p_ >= t_.size()) return;
    const bool object = t_[p_] == '{';
    ++p_;
    for (std::size_t i = 0;; ++i) {
      blanks();
      if (object) {
        skip_string();
        if (i == index && key) return;
        blanks();
        // The text parsed, so the next non-blank after a key is its colon.
        ++p_;  // ':'
      }
      if (i == index) {
        blanks();
        return;
      }
      skip_value();
      blanks();
      if (p_ >= t_.size() || t_[p_] != ',') return;
      ++p_;
    }
  }
  // Strings run to their closing quote, containers to their matching bracket, and scalars to the
  // next delimiter or blank.
  void skip_value() {
    blanks();
    if (p_ >= t_.size()) return;
    const char c = t_[p_];
    if (c == '"') {
      skip_string();
    } else if (c == '{' || c == '[') {
      // Starts at zero because the opening bracket itself is counted on the first pass; strings
      // are skipped whole so brackets inside them don't count.
      std::size_t depth = 0;
      while (p_ < t_.size()) {
        const char d = t_[p_];
        if (d == '"') {
          skip_string();
          continue;
        }
        ++p_;
        if (d == '{' || d == '[') ++depth;
        else if ((d == '}' || d == ']') && --depth == 0) return;
      }
    } else {
      while (p_ < t_.size() && std::string_view(",]} \t\n\r").find(t_[p_]) == std::string_view::npos) ++p_;
    }
  }
  // A string reaching the end of the text can leave p_ past the end, hence the clamp.
  std::size_t position() const { return std::min(p_, t_.size()); }

 private:
  void blanks() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n' || t_[p_] == '\r')) ++p_;
  }
  void skip_string() {
    if (p_ >= t_.size() || t_[p_] != '"') return;
    // A backslash skips the next byte, so an escaped quote does not end the string.
    for (++p_; p_ < t_.size() && t_[p_] != '"'; ++p_)
      if (t_[p_] == '\\') ++p_;
    ++p_;
  }

  std::string_view t_;
  std::size_t p_ = 0;
};

}  // namespace

std::string stored_location(std::string_view text, const DecodeError& error) {
  ValueScanner scan(text);
  const auto& trail = error.trail;
  // The trail lists indices innermost first, so it is walked from the back: {2, 0} enters element
  // 0 of the root, then element 2 of that. Only the innermost step may stop after a key.
  for (std::size_t level = trail.size(); level-- > 0;) scan.enter(trail[level], level == 0 && error.at_key);
  // Pointing at a key reports the key's end; otherwise the value is skipped and its end reported.
  // An empty trail skips the whole document.
  if (!(error.at_key && !trail.empty())) scan.skip_value();
  return " at " + text_location(text, scan.position());
}

std::vector<std::size_t> visit_order(const Json::Members& members, KeyOrder order) {
  std::vector<std::size_t> out(members.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
  if (order == KeyOrder::Sorted)
    std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return members[a].first < members[b].first; });
  return out;
}

std::string debug_quoted(std::string_view text) { return debug_quote(text); }

std::string debug_struct(std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& fields) {
  DebugStruct s(name);
  for (const auto& [k, v] : fields) s.field(k, v);
  return s.finish();
}

std::string debug_tuple(std::string_view name, const std::vector<std::string>& items) {
  DebugTuple t(name);
  for (const auto& item : items) t.field(item);
  return t.finish();
}

std::string debug_sequence(const std::vector<std::string>& items) { return debug_list(items); }

std::string debug_double(double d) {
  if (!std::isfinite(d)) return std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf");
  double a = std::fabs(d);
  // Exponent form for magnitudes below 1e-4 or from 1e16 up; zero stays fixed and prints "0.0".
  if (a != 0 && (a < 1e-4 || a >= 1e16)) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    // "1.5e+21" -> "1.5e21", "1e-07" -> "1e-7"
    auto e = s.find('e');
    std::string mant = s.substr(0, e);
    int exp = 0;
    // from_chars rejects a leading '+', hence the skip; a '-' parses, and reformatting the int
    // drops exponent zeros.
    std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
    return fmt::format("{}e{}", mant, exp);
  }
  return display_double(d);
}

}  // namespace detail

}  // namespace vandrels::base
