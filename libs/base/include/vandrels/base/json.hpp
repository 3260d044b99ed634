#pragma once
// A small JSON value tree of our own. Objects keep their members in the order they were added
// (writers rely on it for field order); the parser can keep repeated keys so that the strict
// record reader can refuse them. Text parsing happens in json.cpp only, so the heavy parser
// header stays out of everything that includes this one.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace vandrels::base {

class Json {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };
  using Array = std::vector<Json>;
  using Member = std::pair<std::string, Json>;
  using Members = std::vector<Member>;

  Json() = default;
  Json(std::nullptr_t) {}
  Json(bool b) : v_(b) {}
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Json(T v) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        v_ = static_cast<std::int64_t>(v);
        return;
      }
    }
    v_ = static_cast<std::uint64_t>(v);
  }
  Json(double d) : v_(d) {}
  Json(std::string s) : v_(std::move(s)) {}
  Json(std::string_view s) : v_(std::string(s)) {}
  Json(const char* s) : v_(std::string(s)) {}
  Json(Array a) : v_(std::move(a)) {}
  Json(Members m) : v_(std::move(m)) {}

  static Json array(Array items = {}) { return Json(std::move(items)); }
  static Json object(Members members = {}) { return Json(std::move(members)); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  // Integers: negative ones are Int, the others UInt (as a JSON parser sees them).
  bool is_integer() const { return kind() == Kind::Int || kind() == Kind::UInt; }
  bool is_number() const { return is_integer() || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  double as_double() const;  // any number
  const std::string& as_string() const { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Members& as_object() const { return std::get<Members>(v_); }
  Members& as_object() { return std::get<Members>(v_); }

  // Object access. find() answers the last member with that key, or nullptr.
  const Json* find(std::string_view key) const;
  Json* find(std::string_view key);
  // Replaces the value of an existing key in place, or appends the member.
  void set(std::string key, Json value);
  // Appends a member even when the key is already there.
  void push(std::string key, Json value) { as_object().emplace_back(std::move(key), std::move(value)); }
  void push_back(Json value) { as_array().push_back(std::move(value)); }

  friend bool operator==(const Json&, const Json&) = default;

 private:
  // Order must follow Kind.
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array, Members> v_;
};

// Compact text: no blanks, keys in member order. Floats in the shortest form that reads back
// (5.0, 0.1, 1e21); non-finite floats are written as null.
std::string to_text(const Json& value);
// Pretty text: two-space indent, "key": value, empty containers as {} and [].
std::string to_pretty_text(const Json& value);
void append_text(std::string& out, const Json& value);
// The quoted JSON string form of a text.
std::string quote_json(std::string_view text);
// The shortest form of a double as written in JSON text ("5.0", "1e21").
std::string format_json_double(double d);

enum class DuplicateKeys : std::uint8_t {
  LastWins,  // a value tree: the last of equal keys replaces the earlier value
  Keep,      // keep every member in document order; the record reader refuses repeats
};

struct JsonLimits {
  std::size_t max_bytes = 64u << 20;
  std::size_t max_depth = 128;
};

struct JsonParseError {
  std::string message;
};

// "line L column C" of a byte offset: lines counted from 1, the column as the bytes before the
// offset on its line.
std::string text_location(std::string_view text, std::size_t offset);

std::expected<Json, JsonParseError> parse_json(std::string_view text, DuplicateKeys duplicates = DuplicateKeys::LastWins,
                                               JsonLimits limits = {});

}  // namespace vandrels::base
