#pragma once
// Developer-facing "debug forms" of values. Some of them end up inside user-visible messages
// (for example when start-up fails), so every type renders through these few helpers and the
// shapes stay identical everywhere:
//   text      "a \"b\"\n"
//   record    Name { f: v, g: w }      (no fields: Name)
//   tuple     Name(v) / Name(a, b)     (no fields: Name)
//   list      [a, b]
//   option    Some(v) / None
// Builders take values that are already rendered, so nested forms compose by plain calls.

#include <concepts>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vandrels::base {

// Double-quoted, with \" \\ \n \r \t \0 escaped, the other C0 and C1 controls and U+007F as
// \u{hex}, and any byte that is not part of well-formed UTF-8 as \xHH; the rest is raw UTF-8.
std::string debug_quote(std::string_view text);

inline std::string debug_bool(bool value) { return value ? "true" : "false"; }

template <std::integral T>
  requires(!std::same_as<T, bool>)
std::string debug_int(T value) {
  return std::to_string(value);
}

class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : out_(name) {}
  DebugStruct& field(std::string_view name, std::string_view rendered);
  std::string finish() const;

 private:
  std::string out_;
  bool has_fields_ = false;
};

class DebugTuple {
 public:
  explicit DebugTuple(std::string_view name) : out_(name) {}
  DebugTuple& field(std::string_view rendered);
  std::string finish() const;

 private:
  std::string out_;
  bool has_fields_ = false;
};

std::string debug_list(std::initializer_list<std::string_view> rendered);
std::string debug_list(std::span<const std::string> rendered);

std::string debug_option(std::optional<std::string_view> rendered);

}  // namespace vandrels::base
