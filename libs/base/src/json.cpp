/*
 * Implements the Json value's key lookups, a compact or indented text writer, and a parser. The
 * writer recurses through append_value, escaping strings with append_quoted and writing floats
 * with append_double, so a float is never printed like an integer. The parser feeds the text to
 * nlohmann's SAX parser with a TreeBuilder. TreeBuilder builds Json values on a stack of open
 * containers, applies the duplicate-key policy and depth limit, and turns library errors into a
 * message with a line and column.
 */
#include "vandrels/base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace vandrels::base {

// Integer kinds are widened to double. Every other kind throws std::bad_variant_access, as
// std::get would.
double Json::as_double() const {
  switch (kind()) {
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Float: return std::get<double>(v_);
    default: throw std::bad_variant_access();
  }
}

// Searches from the back, so when an object keeps duplicate keys the last one is found. The cost
// is linear in the number of members.
const Json* Json::find(std::string_view key) const {
  const auto& members = as_object();
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->first == key) return &it->second;
  return nullptr;
}

Json* Json::find(std::string_view key) {
  return const_cast<Json*>(static_cast<const Json&>(*this).find(key));
}

// An existing key keeps its position and only its value changes. A new key is appended at the end.
void Json::set(std::string key, Json value) {
  if (Json* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  push(std::move(key), std::move(value));
}

// ---- writing ---------------------------------------------------------------------------------

namespace {

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_double(std::string& out, double d) {
  // NaN and the infinities have no JSON spelling and are written as null.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Zero is handled before to_chars so that negative zero keeps its sign.
  if (d == 0) {
    out += std::signbit(d) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits, then laid out the way JSON writers commonly do: plain decimals
  // for magnitudes from 1e-5 up to 1e16, exponent form beyond.
  char buf[64];
  // Shortest round-trip form, for example 1234.5 becomes "1.2345e+03".
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  // Drops the decimal point, giving "12345" with exp10 3 for the example above.
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  {
    std::string_view e = sci.substr(epos + 1);
    if (!e.empty() && e.front() == '+') e.remove_prefix(1);
    std::from_chars(e.data(), e.data() + e.size(), exp10);
  }
  const int length = static_cast<int>(digits.size());
  // For 1234.5: length 5, k = 3 - 4 = -1 and kk = 4, so the second branch below writes "1234.5".
  const int k = exp10 - (length - 1);  // value = digits * 10^k
  const int kk = length + k;           // 10^(kk-1) <= value < 10^kk
  if (negative) out.push_back('-');
  // For 1e15: digits "1", k = 15 and kk = 16, giving "1" followed by 15 zeros and ".0". At 1e16,
  // kk is 17 and the exponent branch writes "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out.push_back(digits[0]);
    out.push_back('.');
    out.append(digits, 1);
    out += fmt::format("e{}", kk - 1);
  }
}

// A negative indent writes everything on one line. Otherwise each item starts a new line indented
// by indent times its depth, and an empty container stays "[]" or "{}".
void append_value(std::string& out, const Json& v, int indent, int depth) {
  auto newline = [&](int d) {
    if (indent < 0) return;
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent * d), ' ');
  };
  switch (v.kind()) {
    case Json::Kind::Null: out += "null"; break;
    case Json::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Json::Kind::Int: out += fmt::format("{}", v.as_int()); break;
    case Json::Kind::UInt: out += fmt::format("{}", v.as_uint()); break;
    case Json::Kind::Float: append_double(out, v.as_double()); break;
    case Json::Kind::String: append_quoted(out, v.as_string()); break;
    case Json::Kind::Array: {
      const auto& items = v.as_array();
      out.push_back('[');
      for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        append_value(out, items[i], indent, depth + 1);
      }
      if (!items.empty()) newline(depth);
      out.push_back(']');
      break;
    }
    case Json::Kind::Object: {
      const auto& members = v.as_object();
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        newline(depth + 1);
        append_quoted(out, members[i].first);
        out += indent < 0 ? ":" : ": ";
        append_value(out, members[i].second, indent, depth + 1);
      }
      if (!members.empty()) newline(depth);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

// Appends to whatever out already holds, without clearing it.
void append_text(std::string& out, const Json& value) { append_value(out, value, -1, 0); }

std::string to_text(const Json& value) {
  std::string out;
  out.reserve(128);
  append_value(out, value, -1, 0);
  return out;
}

std::string to_pretty_text(const Json& value) {
  std::string out;
  out.reserve(256);
  append_value(out, value, 2, 0);
  return out;
}

std::string quote_json(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string format_json_double(double d) {
  std::string out;
  append_double(out, d);
  return out;
}

// ---- parsing ---------------------------------------------------------------------------------

namespace {

using nl = nlohmann::json;

// Builds our value tree from the parser's events; refuses too deep nesting and numbers that do
// not fit a double.
class TreeBuilder final : public nlohmann::json_sax<nl> {
 public:
  TreeBuilder(DuplicateKeys dup, std::size_t max_depth) : dup_(dup), max_depth_(max_depth) {}

  // Each SAX event becomes a put; returning false makes the library stop parsing.
  bool null() override { return put(Json()); }
  bool boolean(bool v) override { return put(Json(v)); }
  // A non-negative value is stored as UInt, so 5 ends up the same kind whichever callback the
  // library uses for it.
  bool number_integer(number_integer_t v) override {
    return v < 0 ? put(Json(static_cast<std::int64_t>(v))) : put(Json(static_cast<std::uint64_t>(v)));
  }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(static_cast<std::uint64_t>(v))); }
  bool number_float(number_float_t v, const string_t&) override {
    // A non-finite float is refused here, so the tree never holds infinity or NaN.
    if (!std::isfinite(v)) return fail("number out of range");
    return put(Json(static_cast<double>(v)));
  }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  // Keys wait on a stack because a nested container can push its own keys before this key's value
  // is complete; put pops the key once its value is known.
  bool key(string_t& k) override {
    keys_.push_back(std::move(k));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  // The position is a byte offset, turned into a line and column by parse_json.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_position_ = position;
    std::string what = ex.what();
    // The library's texts read "[json.exception.parse_error.101] parse error at line 1, column 2: ...";
    // keep only the part after the location.
    if (auto p = what.find(": "); p != std::string::npos && what.find("parse error") != std::string::npos)
      what = what.substr(p + 2);
    error_ = std::move(what);
    return false;
  }

  // Read directly by parse_json after parsing.
  std::string error_;
  std::size_t error_position_ = 0;
  Json result_;

 private:
  // Keeps the first failure message, so a later one cannot replace it.
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool open(Json container) {
    // Depth counts open containers: with a max_depth of 1, "[]" is accepted but the inner array of
    // "[[]]" is refused.
    if (stack_.size() >= max_depth_) return fail(fmt::format("nesting deeper than {} levels", max_depth_));
    stack_.push_back(std::move(container));
    return true;
  }
  // A closed container becomes a value of its parent, or the result when it was the outermost.
  bool close() {
    Json done = std::move(stack_.back());
    stack_.pop_back();
    return put(std::move(done));
  }
  bool put(Json v) {
    if (stack_.empty()) {
      result_ = std::move(v);
      return true;
    }
    Json& top = stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
    } else {
      std::string k = std::move(keys_.back());
      keys_.pop_back();
      // With LastWins a repeated key replaces the earlier value in place. Otherwise every pair is
      // kept in order and find returns the last.
      if (dup_ == DuplicateKeys::LastWins)
        top.set(std::move(k), std::move(v));
      else
        top.push(std::move(k), std::move(v));
    }
    return true;
  }

  DuplicateKeys dup_;
  std::size_t max_depth_;
  std::vector<Json> stack_;
  std::vector<std::string> keys_;
};

}  // namespace

std::string text_location(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  offset = std::min(offset, text.size());
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("line {} column {}", line, column);
}

std::expected<Json, JsonParseError> parse_json(std::string_view text, DuplicateKeys duplicates, JsonLimits limits) {
  // The size limit is checked before any parsing work is done.
  if (text.size() > limits.max_bytes)
    return std::unexpected(JsonParseError{fmt::format("JSON text of {} bytes exceeds the limit of {} bytes", text.size(), limits.max_bytes)});
  TreeBuilder builder(duplicates, limits.max_depth);
  bool ok = false;
  try {
    // strict is true, so anything after the value is an error. Comments are not ignored, so they
    // fail too.
    ok = nl::sax_parse(text.begin(), text.end(), &builder, nl::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    // An exception escaping the parser or the builder becomes the error message.
    builder.error_ = ex.what();
  }
  if (!ok) {
    if (builder.error_.empty()) builder.error_ = "invalid JSON";
    std::string message = builder.error_;
    // Position 0 is treated as "no location known".
    if (builder.error_position_ > 0) message += " at " + text_location(text, builder.error_position_);
    return std::unexpected(JsonParseError{std::move(message)});
  }
  return std::move(builder.result_);
}

}  // namespace vandrels::base
