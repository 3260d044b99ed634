/*
 * Turns described C++ values into Json trees and back, and into a debug text, by choosing a Codec
 * specialisation through concepts that test which marker the type's `describe(Tag<T>)` result
 * carries. Descriptions are constexpr values built by record, enumeration, newtype and variant_of;
 * their builder methods return changed copies, so they chain inside `describe`. Records are
 * written and read through write_fields and read_fields, as an object or in the array form. Tagged
 * variants add one of three tag layouts on top of those. A failed read returns a DecodeError whose
 * trail of member and element indices grows outward as the error passes up through each container,
 * and from_stored_text turns that trail into a line and column.
 */
#pragma once
// Records described once. A record, enumeration, text newtype or tagged variant states its
// shape in one `describe(Tag<T>)` function, found by argument-dependent lookup in the type's own
// namespace. From that one description come:
//   - the writer (keys in field order, renamed by the record's rule),
//   - the strict reader (the command decoding rules: keys visited in byte order or in document
//     order, unknown keys ignored, "missing field `x`", the array form, the "invalid type"
//     texts, null as absent for optionals, exact integer ranges, "duplicate field `x`"),
//   - the type description that the page's bindings are generated from,
//   - the developer-facing debug form (`Name { f: v }`).
//
//   struct SemverDto { std::uint32_t major = 0, minor = 0, patch = 0; };
//   constexpr auto describe(base::Tag<SemverDto>) {
//     return base::record<SemverDto>("SemverDto", base::field("major", &SemverDto::major), ...);
//   }

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vandrels/base/json.hpp"

namespace vandrels::base {

// Never constructed as data; only its type picks the right `describe` overload by
// argument-dependent lookup, so T itself need not be constructible there.
template <class T>
struct Tag {};

// ---- naming rules ----------------------------------------------------------------------------

enum class Rename : std::uint8_t { None, CamelCase, SnakeCase, KebabCase, PascalCase, Lowercase, ScreamingSnakeCase };

// Field names are written in snake_case in the description; variant names in PascalCase.
std::string rename_field(std::string_view snake_name, Rename rule);
// Used for enumeration and variant names in both directions; reading compares the renamed text
// with the input, so the read rule decides which spelling is accepted.
std::string rename_variant(std::string_view pascal_name, Rename rule);

// ---- descriptions ----------------------------------------------------------------------------

enum FieldFlags : std::uint8_t {
  // Bits that may be combined with |; write_fields tests kSkipIfNone and read_fields and
  // read_field_array test kDefault with &.
  kNoFlags = 0,
  kDefault = 1,     // the key may be missing on input; the field keeps its default value
  kSkipIfNone = 2,  // an absent optional is left out on output (written as null otherwise)
};

// Reached through the pointer to member, as `value.*member`, both when writing and when reading in
// place, so the codec never copies the whole record.
template <class Owner, class T>
struct FieldDesc {
  using owner_type = Owner;
  using value_type = T;
  std::string_view name;  // snake_case
  T Owner::*member;
  std::uint8_t flags = kNoFlags;
  std::string_view key = {};  // explicit key for both directions, overrides the rules
  std::string_view doc = {};
};

template <class Owner, class T>
constexpr FieldDesc<Owner, T> field(std::string_view name, T Owner::*member, std::uint8_t flags = kNoFlags,
                                    std::string_view key = {}) {
  return FieldDesc<Owner, T>{name, member, flags, key, {}};
}

// The static is_record marker is what RecordType detects; `fields` holds one FieldDesc per field,
// in the order they are written and read in the array form.
template <class Owner, class... Fields>
struct RecordDesc {
  static constexpr bool is_record = true;
  using type = Owner;
  std::string_view name;
  std::tuple<Fields...> fields;
  Rename write_rule = Rename::CamelCase;
  Rename read_rule = Rename::CamelCase;
  std::string_view doc = {};

  // Returns a modified copy and leaves this one unchanged, which keeps the call usable in a
  // constexpr `describe` chain such as `record<X>(...).rules(a, b)`.
  constexpr RecordDesc rules(Rename write, Rename read) const {
    RecordDesc copy = *this;
    copy.write_rule = write;
    copy.read_rule = read;
    return copy;
  }
  constexpr RecordDesc rule(Rename both) const { return rules(both, both); }
  constexpr RecordDesc with_doc(std::string_view text) const {
    RecordDesc copy = *this;
    copy.doc = text;
    return copy;
  }
};

// Owner cannot be deduced from the arguments, so it is given explicitly, as in
// `record<SemverDto>("SemverDto", ...)`, while the field types are deduced.
template <class Owner, class... Fields>
constexpr RecordDesc<Owner, Fields...> record(std::string_view name, Fields... fields) {
  return RecordDesc<Owner, Fields...>{name, std::tuple<Fields...>(fields...)};
}

// N is the number of variants; Codec<E> and debug_string map an enumerator to
// `variants[static_cast<size_t>(v)]`.
template <class E, std::size_t N>
struct EnumDesc {
  static constexpr bool is_enum = true;
  using type = E;
  std::string_view name;
  std::array<std::string_view, N> variants;  // PascalCase, in declaration order
  Rename write_rule = Rename::CamelCase;
  Rename read_rule = Rename::CamelCase;
  std::string_view doc = {};

  constexpr EnumDesc rules(Rename write, Rename read) const {
    EnumDesc copy = *this;
    copy.write_rule = write;
    copy.read_rule = read;
    return copy;
  }
  constexpr EnumDesc rule(Rename both) const { return rules(both, both); }
  constexpr EnumDesc with_doc(std::string_view text) const {
    EnumDesc copy = *this;
    copy.doc = text;
    return copy;
  }
};

// Variants take the values 0, 1, 2 ... in the order named here.
template <class E, class... Names>
constexpr EnumDesc<E, sizeof...(Names)> enumeration(std::string_view name, Names... variants) {
  static_assert(std::is_enum_v<E>);
  // Each name becomes a string_view, so the arguments must outlive the description; string
  // literals do.
  return EnumDesc<E, sizeof...(Names)>{name, {std::string_view(variants)...}};
}

// A named wrapper around one value that travels as the bare value (text identifiers).
template <class Owner, class T>
struct NewtypeDesc {
  static constexpr bool is_newtype = true;
  using type = Owner;
  using value_type = T;
  std::string_view name;
  T Owner::*member;
};

// The member may sit in a base class of Owner (a shared identifier template, say).
template <class Owner, class T, class Holder>
  requires std::is_base_of_v<Holder, Owner>
constexpr NewtypeDesc<Owner, T> newtype(std::string_view name, T Holder::*member) {
  // A pointer to a member of a base converts to a pointer to the same member of the derived Owner,
  // so one base holding the value serves many newtypes.
  return NewtypeDesc<Owner, T>{name, static_cast<T Owner::*>(member)};
}

// How a tagged variant travels.
enum class Tagging : std::uint8_t {
  External,  // "Unit" or {"Name": content}
  Internal,  // {"<tag>": "Name", ...fields}
  Adjacent,  // {"<tag>": "Name", "<content>": content}
};

// A sum type: a class deriving from std::variant<Alts...>. Each alternative is itself described
// as a record without fields (a unit variant), a newtype (a variant carrying one value) or a
// record (a variant with named fields).
template <class V, class... Alts>
struct VariantDesc {
  static constexpr bool is_variant = true;
  using type = V;
  using base_variant = std::variant<Alts...>;
  std::string_view name;
  std::array<std::string_view, sizeof...(Alts)> variants;  // PascalCase
  Tagging tagging = Tagging::External;
  std::string_view tag = {};
  std::string_view content = {};
  Rename write_rule = Rename::CamelCase;
  Rename read_rule = Rename::CamelCase;
  std::string_view doc = {};

  // For Internal the content key is not used, so it may be left out: `.tagged(Tagging::Internal,
  // "kind")`.
  constexpr VariantDesc tagged(Tagging how, std::string_view tag_key, std::string_view content_key = {}) const {
    VariantDesc copy = *this;
    copy.tagging = how;
    copy.tag = tag_key;
    copy.content = content_key;
    return copy;
  }
  constexpr VariantDesc rules(Rename write, Rename read) const {
    VariantDesc copy = *this;
    copy.write_rule = write;
    copy.read_rule = read;
    return copy;
  }
  constexpr VariantDesc rule(Rename both) const { return rules(both, both); }
};

template <class V, class... Alts, class... Names>
constexpr VariantDesc<V, Alts...> variant_of(std::string_view name, Names... variant_names) {
  // The alternatives must be named explicitly and match the names one to one, as in `variant_of<V,
  // A, B>("V", "A", "B")`; the second check makes sure V can be viewed as its base variant.
  static_assert(sizeof...(Alts) == sizeof...(Names));
  static_assert(std::is_base_of_v<std::variant<Alts...>, V>);
  return VariantDesc<V, Alts...>{name, {std::string_view(variant_names)...}};
}

// ---- traits ----------------------------------------------------------------------------------

template <class T>
concept Described = requires { describe(Tag<T>{}); };

// The type of the description value; the concepts below look at its static markers.
template <class T>
using DescOf = decltype(describe(Tag<T>{}));

// Calls `describe` found by argument-dependent lookup; codecs store the result as a static
// constexpr member.
template <class T>
constexpr auto description_of() {
  return describe(Tag<T>{});
}

// Each description type defines exactly one of the four markers, so at most one of these concepts
// holds for a described type and picks a single Codec specialisation.
template <class T>
concept RecordType = Described<T> && requires { DescOf<T>::is_record; };
template <class T>
concept EnumType = Described<T> && requires { DescOf<T>::is_enum; };
template <class T>
concept NewtypeType = Described<T> && requires { DescOf<T>::is_newtype; };
template <class T>
concept VariantType = Described<T> && requires { DescOf<T>::is_variant; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

// bool goes to Codec<bool> instead; plain char matches no codec and no debug form.
template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>;

// ---- errors ----------------------------------------------------------------------------------

struct DecodeError {
  // The bare error text; the location is added only by from_stored_text.
  std::string message;
  // Where the offending value sits: member or element indices, innermost first. `at_key` points
  // at the key of the innermost member rather than at its value (a repeated key).
  std::vector<std::size_t> trail = {};
  // Set only by the first call to `inside` that asks for it while the trail is still empty, so
  // only the innermost level decides it.
  bool at_key = false;
};

// How object keys are visited while reading.
enum class KeyOrder : std::uint8_t {
  Sorted,    // ascending byte order, as from a value tree (command requests)
  Document,  // as written, as from a stream (stored payloads and files of record)
};

// The default Sorted is what from_json uses when no options are given.
struct ReadOptions {
  KeyOrder order = KeyOrder::Sorted;
};

namespace detail {

// "integer `5`", "string \"x\"", "map", ... : how a value is named in a decoding error.
std::string unexpected_phrase(const Json& value);
DecodeError invalid_type(const Json& value, std::string_view expected);
DecodeError invalid_value(const Json& value, std::string_view expected);
DecodeError invalid_length(std::size_t n, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
DecodeError unknown_variant(std::string_view got, const std::vector<std::string>& expected);
// "struct X with 3 elements": `what` is "struct X" or "struct variant X::Y".
std::string struct_phrase(std::string_view what, std::size_t field_count);
// " at line L column C": just past the offending value of a failed read of `text`, or past its
// repeated key.
std::string stored_location(std::string_view text, const DecodeError& error);
// Member indices of an object in the order the reader visits them.
std::vector<std::size_t> visit_order(const Json::Members& members, KeyOrder order);

// Marks a failure inside member or element `index` of the value being read.
inline DecodeError inside(DecodeError error, std::size_t index, bool at_key = false) {
  // Indices are appended from the innermost level outward: a bad third element of the vector at
  // member 1 gives trail {2, 1}.
  if (at_key && error.trail.empty()) error.at_key = true;
  error.trail.push_back(index);
  return error;
}
// Passes a success through unchanged and adds `index` only to a failure, so read calls can be
// wrapped without branching.
template <class R>
R inside(R result, std::size_t index) {
  if (!result) return std::unexpected(inside(std::move(result).error(), index));
  return result;
}

// Any type not matched above, such as an unsigned type distinct from the fixed-width ones, is
// named "u64"; the name appears only in error texts.
template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, long long>) return "i64";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else return "u64";
}

}  // namespace detail

// ---- codec -----------------------------------------------------------------------------------

template <class T>
struct Codec;

// A type without a Codec specialisation fails to compile here instead of failing at run time.
template <class T>
Json to_json(const T& value) {
  return Codec<T>::write(value);
}

// T must be default-constructible; fields that are absent and marked kDefault keep whatever this
// value-initialised `out` holds, including default member initialisers.
template <class T>
std::expected<T, DecodeError> from_json(const Json& value, ReadOptions options = {}) {
  T out{};
  if (auto r = Codec<T>::read(value, out, options); !r) return std::unexpected(std::move(r).error());
  return out;
}

// Compact JSON text of a described value.
template <class T>
std::string to_json_text(const T& value) {
  return to_text(to_json(value));
}

template <class T>
std::string to_pretty_json_text(const T& value) {
  return to_pretty_text(to_json(value));
}

// Reads a value from a request's value tree: the last of repeated keys wins, keys are visited in
// byte order.
template <class T>
std::expected<T, DecodeError> from_request_text(std::string_view text, JsonLimits limits = {}) {
  // With LastWins the tree never holds a repeated key, so read_fields never reports a duplicate
  // field for requests.
  auto tree = parse_json(text, DuplicateKeys::LastWins, limits);
  if (!tree) return std::unexpected(DecodeError{std::move(tree).error().message});
  return from_json<T>(*tree, ReadOptions{KeyOrder::Sorted});
}

// Reads a stored payload or file of record: keys in document order, a repeated field refused.
// Every failure names the line and column where reading stopped.
template <class T>
std::expected<T, DecodeError> from_stored_text(std::string_view text, JsonLimits limits = {}) {
  // Keep leaves repeated keys in the tree so that read_fields and the variant reader can refuse
  // them with "duplicate field".
  auto tree = parse_json(text, DuplicateKeys::Keep, limits);
  if (!tree) return std::unexpected(DecodeError{std::move(tree).error().message});
  auto out = from_json<T>(*tree, ReadOptions{KeyOrder::Document});
  // Only the message survives: the trail is used for the location suffix and then dropped.
  if (!out) return std::unexpected(DecodeError{out.error().message + detail::stored_location(text, out.error())});
  return out;
}

using ReadResult = std::expected<void, DecodeError>;

template <>
struct Codec<bool> {
  static Json write(bool v) { return Json(v); }
  static ReadResult read(const Json& j, bool& out, ReadOptions) {
    // Only JSON true and false are accepted; 0, 1 and "true" are refused as invalid types.
    if (!j.is_bool()) return std::unexpected(detail::invalid_type(j, "a boolean"));
    out = j.as_bool();
    return {};
  }
};

template <Integer T>
struct Codec<T> {
  static Json write(T v) {
    // The Json constructor still stores a non-negative int64 as UInt, so a written 5 reads back as
    // UInt; that is why read accepts UInt for signed targets.
    if constexpr (std::is_signed_v<T>)
      return Json(static_cast<std::int64_t>(v));
    else
      return Json(static_cast<std::uint64_t>(v));
  }
  static ReadResult read(const Json& j, T& out, ReadOptions) {
    constexpr auto name = detail::integer_name<T>();
    // For a signed T the maximum is positive, so the cast is exact: 200 read as i8 fails because
    // 200 > 127.
    if (j.kind() == Json::Kind::UInt) {
      if (j.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(detail::invalid_value(j, name));
      out = static_cast<T>(j.as_uint());
      return {};
    }
    // Int holds only negatives, so only the lower bound needs checking: -129 as i8 is refused
    // because it is below -128, and any negative is refused for unsigned types.
    if (j.kind() == Json::Kind::Int) {
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(detail::invalid_value(j, name));
      } else {
        if (j.as_int() < static_cast<std::int64_t>(std::numeric_limits<T>::min()))
          return std::unexpected(detail::invalid_value(j, name));
        out = static_cast<T>(j.as_int());
        return {};
      }
    }
    // Floats, even whole ones such as 5.0, and non-numbers end here as invalid types.
    return std::unexpected(detail::invalid_type(j, name));
  }
};

template <std::floating_point T>
struct Codec<T> {
  static Json write(T v) { return Json(static_cast<double>(v)); }
  static ReadResult read(const Json& j, T& out, ReadOptions) {
    // Int, UInt and Float are all accepted and converted through as_double; only a 4-byte type is
    // named "f32" in the error.
    if (!j.is_number()) return std::unexpected(detail::invalid_type(j, sizeof(T) == 4 ? "f32" : "f64"));
    out = static_cast<T>(j.as_double());
    return {};
  }
};

template <>
struct Codec<std::string> {
  static Json write(const std::string& v) { return Json(v); }
  static ReadResult read(const Json& j, std::string& out, ReadOptions) {
    if (!j.is_string()) return std::unexpected(detail::invalid_type(j, "a string"));
    out = j.as_string();
    return {};
  }
};

// An arbitrary JSON value travels as it is.
template <>
struct Codec<Json> {
  // The tree is copied as it stands, with no checks, in both directions.
  static Json write(const Json& v) { return v; }
  static ReadResult read(const Json& j, Json& out, ReadOptions) {
    out = j;
    return {};
  }
};

template <class T>
struct Codec<std::optional<T>> {
  // An empty optional always becomes null here; leaving the key out altogether is decided by
  // write_fields through kSkipIfNone.
  static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(); }
  static ReadResult read(const Json& j, std::optional<T>& out, ReadOptions options) {
    // Null always means absent, so a null inner value cannot be stored as a present one.
    if (j.is_null()) {
      out.reset();
      return {};
    }
    // Read into a temporary so that a failed read leaves `out` as it was.
    T value{};
    if (auto r = Codec<T>::read(j, value, options); !r) return r;
    out = std::move(value);
    return {};
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  static Json write(const std::vector<T, A>& v) {
    Json::Array items;
    items.reserve(v.size());
    for (const auto& item : v) items.push_back(Codec<T>::write(item));
    return Json(std::move(items));
  }
  static ReadResult read(const Json& j, std::vector<T, A>& out, ReadOptions options) {
    if (!j.is_array()) return std::unexpected(detail::invalid_type(j, "a sequence"));
    // Cleared first, so reading into a filled vector replaces its contents instead of appending.
    out.clear();
    const auto& items = j.as_array();
    out.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      T value{};
      // The element index goes into the trail, so a bad third item adds 2.
      if (auto r = Codec<T>::read(items[i], value, options); !r) return detail::inside(std::move(r), i);
      out.push_back(std::move(value));
    }
    return {};
  }
};

template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  using Map = std::map<std::string, T, C, A>;
  // Keys are written in the map's own iteration order, which is ascending byte order with the
  // default comparator.
  static Json write(const Map& m) {
    Json::Members members;
    members.reserve(m.size());
    for (const auto& [k, v] : m) members.emplace_back(k, Codec<T>::write(v));
    return Json(std::move(members));
  }
  static ReadResult read(const Json& j, Map& out, ReadOptions options) {
    if (!j.is_object()) return std::unexpected(detail::invalid_type(j, "a map"));
    out.clear();
    const auto& members = j.as_object();
    // Members are taken in stored order, not through visit_order, and insert_or_assign lets a
    // later repeated key replace an earlier one; maps never report a duplicate.
    for (std::size_t i = 0; i < members.size(); ++i) {
      T value{};
      if (auto r = Codec<T>::read(members[i].second, value, options); !r) return detail::inside(std::move(r), i);
      out.insert_or_assign(members[i].first, std::move(value));
    }
    return {};
  }
};

template <EnumType E>
struct Codec<E> {
  static constexpr auto desc = description_of<E>();
  // An enumerator outside the declared range is written as "?" passed through the rename rule.
  static std::string wire_name(E v, Rename rule) {
    auto index = static_cast<std::size_t>(v);
    return rename_variant(index < desc.variants.size() ? desc.variants[index] : std::string_view("?"), rule);
  }
  static Json write(E v) { return Json(wire_name(v, desc.write_rule)); }
  static ReadResult read(const Json& j, E& out, ReadOptions) {
    // The "string or map" text is the expectation named in the error for any non-string input.
    if (!j.is_string()) return std::unexpected(detail::invalid_type(j, "string or map"));
    std::vector<std::string> names;
    names.reserve(desc.variants.size());
    for (std::size_t i = 0; i < desc.variants.size(); ++i) {
      // Names are renamed one by one up to the match; on failure the vector holds every name for
      // the unknown_variant list.
      names.push_back(rename_variant(desc.variants[i], desc.read_rule));
      if (names.back() == j.as_string()) {
        // The position in the description is the enumerator value, so variants must be declared in
        // enumerator order starting at 0.
        out = static_cast<E>(i);
        return {};
      }
    }
    return std::unexpected(detail::unknown_variant(j.as_string(), names));
  }
};

template <NewtypeType T>
struct Codec<T> {
  static constexpr auto desc = description_of<T>();
  using Inner = typename DescOf<T>::value_type;
  // The wrapper adds nothing to the Json: the inner value's codec writes and reads it directly, in
  // place.
  static Json write(const T& v) { return Codec<Inner>::write(v.*(desc.member)); }
  static ReadResult read(const Json& j, T& out, ReadOptions options) {
    return Codec<Inner>::read(j, out.*(desc.member), options);
  }
};

namespace detail {

// Used for writing as well, with the write rule; an explicit key overrides the rule in both
// directions.
template <class F>
std::string read_key(const F& f, Rename rule) {
  return f.key.empty() ? rename_field(f.name, rule) : std::string(f.key);
}

// Writes the fields of a record into an object (also used to inline the fields of an
// internally tagged variant).
template <class T>
void write_fields(const T& value, Json::Members& members) {
  // The fold visits the fields in tuple order, so the output's key order is the declaration order.
  constexpr auto desc = description_of<T>();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using V = typename std::decay_t<decltype(fd)>::value_type;
          const V& member = value.*(fd.member);
          if constexpr (IsOptional<V>::value) {
            // An empty optional with kSkipIfNone set leaves no key; without the flag it is written
            // as null.
            if (!member && (fd.flags & kSkipIfNone)) return;
          }
          members.emplace_back(read_key(fd, desc.write_rule), Codec<V>::write(member));
        };
        (one(f), ...);
      },
      desc.fields);
}

// Reads the fields of a record from an object; `skip_key` names a key that belongs to the
// enclosing variant (the tag) and is not a field.
template <class T>
ReadResult read_fields(const Json& j, T& out, ReadOptions options, std::string_view skip_key = {}) {
  // Callers must pass an object, since as_object is called without a check; Codec<T> and
  // read_content test is_object first.
  constexpr auto desc = description_of<T>();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(desc.fields)>>;
  // Each field's key under the read rule, computed once per call instead of once per member.
  std::array<std::string, n> keys;
  std::array<bool, n> seen{};
  std::apply(
      [&](const auto&... f) {
        std::size_t i = 0;
        ((keys[i++] = read_key(f, desc.read_rule)), ...);
      },
      desc.fields);
  const auto& members = j.as_object();
  for (std::size_t index : visit_order(members, options.order)) {
    const auto& [key, value] = members[index];
    // The variant's tag key sits among the fields in the Internal layout and must not be matched
    // against them.
    if (!skip_key.empty() && key == skip_key) continue;
    std::size_t which = n;
    // A linear scan that takes the first field whose key matches; a second field with the same key
    // can never be reached.
    for (std::size_t i = 0; i < n; ++i)
      if (keys[i] == key) {
        which = i;
        break;
      }
    if (which == n) continue;  // a key that names no field is ignored
    // Reached only for a repeated key in a Keep tree; the error points at the repeated key itself,
    // not at its value.
    if (seen[which]) return std::unexpected(inside(duplicate_field(key), index, /*at_key=*/true));
    seen[which] = true;
    ReadResult r;
    std::size_t i = 0;
    // Field types differ, so the tuple cannot be indexed at run time; the fold runs over every
    // field and reads only the one at `which`.
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& fd) {
            if (i++ != which) return;
            using V = typename std::decay_t<decltype(fd)>::value_type;
            r = Codec<V>::read(value, out.*(fd.member), options);
          };
          (one(f), ...);
        },
        desc.fields);
    // The member index is added to the trail of whatever the field's codec reported.
    if (!r) return inside(std::move(r), index);
  }
  // Once `missing` holds an error, later fields are skipped, so the first missing required field
  // in declaration order is the one named.
  ReadResult missing;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          std::size_t me = i++;
          if (!missing || seen[me]) return;
          using V = typename std::decay_t<decltype(fd)>::value_type;
          if constexpr (IsOptional<V>::value) {
            // An absent optional never causes an error: without kDefault it is reset, with
            // kDefault it keeps its current value.
            if (!(fd.flags & kDefault)) out.*(fd.member) = std::nullopt;
          } else {
            // A non-optional field without kDefault is required; with the flag it keeps the value
            // `out` already holds.
            if (!(fd.flags & kDefault)) missing = std::unexpected(missing_field(keys[me]));
          }
        };
        (one(f), ...);
      },
      desc.fields);
  return missing;
}

// The array form: the fields in declaration order. Values missing at the end take their
// defaults where the field has one; `first` is the index of items[0] in the array read (a tag may
// stand before the fields) and `what` names the record in the length error.
template <class T>
ReadResult read_field_array(std::span<const Json> items, std::size_t first, T& out, ReadOptions options,
                            std::string_view what) {
  constexpr auto desc = description_of<T>();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(desc.fields)>>;
  ReadResult r;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          std::size_t me = i++;
          // After the first failure the remaining fields are passed over and `r` keeps that error.
          if (!r) return;
          using V = typename std::decay_t<decltype(fd)>::value_type;
          if (me >= items.size()) {
            // Too few items for a field without kDefault: two items for a three-field record X
            // report length 2 against "struct X with 3 elements".
            if (!(fd.flags & kDefault)) r = std::unexpected(invalid_length(items.size(), struct_phrase(what, n)));
            return;
          }
          // `first + me` is the element's index in the whole array: with a tag at items[0], the
          // first field's value is element 1.
          r = inside(Codec<V>::read(items[me], out.*(fd.member), options), first + me);
        };
        (one(f), ...);
      },
      desc.fields);
  if (!r) return r;
  // Surplus items are refused only after every field has been read successfully.
  if (items.size() > n) return std::unexpected(invalid_length(items.size(), "fewer elements in array"));
  return {};
}

}  // namespace detail

template <RecordType T>
struct Codec<T> {
  static constexpr auto desc = description_of<T>();
  static constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(desc.fields)>>;

  static Json write(const T& value) {
    // A record without fields is a unit struct: written as null, and only null is accepted on
    // reading.
    if constexpr (n == 0) {
      return Json();
    } else {
      Json::Members members;
      members.reserve(n);
      detail::write_fields(value, members);
      return Json(std::move(members));
    }
  }
  static ReadResult read(const Json& j, T& out, ReadOptions options) {
    if constexpr (n == 0) {
      if (j.is_null()) return {};
      return std::unexpected(detail::invalid_type(j, std::string("unit struct ") + std::string(desc.name)));
    } else {
      // Both the object form and the array form of the fields are accepted; anything else is an
      // invalid type.
      if (j.is_object()) return detail::read_fields(j, out, options);
      if (j.is_array()) return detail::read_field_array(j.as_array(), 0, out, options, "struct " + std::string(desc.name));
      return std::unexpected(detail::invalid_type(j, std::string("struct ") + std::string(desc.name)));
    }
  }
};

namespace detail {

// How one alternative of a tagged variant is shaped, which decides both its layout and the reader
// used for it.
enum class AltShape : std::uint8_t { Unit, Newtype, Struct };

template <class A>
constexpr AltShape alt_shape() {
  // Newtype is tested first; anything else must be a record, and a record with no fields is a unit
  // alternative.
  if constexpr (NewtypeType<A>) {
    return AltShape::Newtype;
  } else {
    static_assert(RecordType<A>, "a variant alternative must be a described record or newtype");
    constexpr auto d = description_of<A>();
    return std::tuple_size_v<std::remove_cvref_t<decltype(d.fields)>> == 0 ? AltShape::Unit : AltShape::Struct;
  }
}

// A newtype alternative writes its inner value bare; records and units go through Codec<A>, so a
// unit writes null.
template <class A>
Json write_content(const A& alt) {
  if constexpr (alt_shape<A>() == AltShape::Newtype) {
    constexpr auto d = description_of<A>();
    using Inner = typename DescOf<A>::value_type;
    return Codec<Inner>::write(alt.*(d.member));
  } else {
    return Codec<A>::write(alt);
  }
}

template <class A>
ReadResult read_content(const Json& j, A& alt, ReadOptions options, std::string_view variant_phrase) {
  if constexpr (alt_shape<A>() == AltShape::Newtype) {
    constexpr auto d = description_of<A>();
    using Inner = typename DescOf<A>::value_type;
    return Codec<Inner>::read(j, alt.*(d.member), options);
  } else if constexpr (alt_shape<A>() == AltShape::Unit) {
    // A unit alternative's content may only be null.
    if (j.is_null()) return {};
    return std::unexpected(invalid_type(j, "unit variant"));
  } else {
    // A struct alternative accepts the object form or the array form, as a plain record does.
    if (j.is_object()) return read_fields(j, alt, options);
    if (j.is_array()) return read_field_array(j.as_array(), 0, alt, options, "struct variant " + std::string(variant_phrase));
    return std::unexpected(invalid_type(j, std::string("struct variant ") + std::string(variant_phrase)));
  }
}

}  // namespace detail

template <VariantType V>
struct Codec<V> {
  static constexpr auto desc = description_of<V>();
  using Base = typename DescOf<V>::base_variant;
  static constexpr std::size_t n = std::variant_size_v<Base>;

  // Renamed from the declared PascalCase name at `index`, under the rule for the direction in
  // question.
  static std::string name_of(std::size_t index, Rename rule) { return rename_variant(desc.variants[index], rule); }

  static Json write(const V& value) {
    const Base& base = value;
    return std::visit(
        [&](const auto& alt) -> Json {
          using A = std::decay_t<decltype(alt)>;
          std::string name = name_of(base.index(), desc.write_rule);
          constexpr auto shape = detail::alt_shape<A>();
          switch (desc.tagging) {
            case Tagging::External: {
              // External: a unit becomes the bare string "Name", any other alternative {"Name":
              // content}.
              if constexpr (shape == detail::AltShape::Unit) {
                return Json(std::move(name));
              } else {
                Json::Members m;
                m.emplace_back(std::move(name), detail::write_content(alt));
                return Json(std::move(m));
              }
            }
            // Internal: the tag comes first, followed by the alternative's fields in declaration
            // order.
            case Tagging::Internal: {
              Json::Members m;
              m.emplace_back(std::string(desc.tag), Json(std::move(name)));
              if constexpr (shape == detail::AltShape::Struct) {
                detail::write_fields(alt, m);
              } else if constexpr (shape == detail::AltShape::Newtype) {
                Json inner = detail::write_content(alt);
                // A newtype's members are placed beside the tag only when its inner value writes
                // as an object; a unit gets the tag alone.
                if (inner.is_object())
                  for (auto& member : inner.as_object()) m.push_back(std::move(member));
              }
              return Json(std::move(m));
            }
            case Tagging::Adjacent: {
              Json::Members m;
              m.emplace_back(std::string(desc.tag), Json(std::move(name)));
              // Adjacent: a unit carries only the tag; the others add the content under the
              // content key.
              if constexpr (shape != detail::AltShape::Unit) m.emplace_back(std::string(desc.content), detail::write_content(alt));
              return Json(std::move(m));
            }
          }
          // Reached only with a tagging value outside the three named ones.
          return Json();
        },
        base);
  }

  static ReadResult read(const Json& j, V& out, ReadOptions options) {
    std::vector<std::string> names;
    names.reserve(n);
    // Built before reading, because the same list serves both to look up the tag and to list
    // expected names in an unknown_variant error.
    for (std::size_t i = 0; i < n; ++i) names.push_back(name_of(i, desc.read_rule));
    auto index_of = [&](const std::string& name) -> std::optional<std::size_t> {
      for (std::size_t i = 0; i < n; ++i)
        if (names[i] == name) return i;
      return std::nullopt;
    };

    using detail::inside;
    if (desc.tagging == Tagging::External) {
      // A bare string may name only a unit alternative; emplace refuses it for the others because
      // unit_only is true.
      if (j.is_string()) {
        auto idx = index_of(j.as_string());
        if (!idx) return std::unexpected(detail::unknown_variant(j.as_string(), names));
        return emplace(*idx, Json(), out, options, /*unit_only=*/true);
      }
      // The object form must have exactly one member, whose key is the variant name; its position
      // 0 goes into the trail.
      if (j.is_object() && j.as_object().size() == 1) {
        const auto& [key, content] = j.as_object().front();
        auto idx = index_of(key);
        if (!idx) return std::unexpected(inside(detail::unknown_variant(key, names), 0, /*at_key=*/true));
        return inside(emplace(*idx, content, out, options, false), 0);
      }
      // Anything else, including an object with zero or several members, is refused as an invalid
      // type.
      return std::unexpected(detail::invalid_type(j, "string or map"));
    }

    const std::string tag(desc.tag);
    const std::string phrase = std::string(desc.tagging == Tagging::Internal ? "internally" : "adjacently") +
                               " tagged enum " + std::string(desc.name);
    // The array form of an internally tagged variant: the tag, then the variant's fields in order.
    if (desc.tagging == Tagging::Internal && j.is_array()) {
      // The array form: element 0 must be the tag string and the rest are read as fields starting
      // at element index 1.
      const auto& items = j.as_array();
      if (items.empty()) return std::unexpected(detail::missing_field(tag));
      if (!items[0].is_string()) return std::unexpected(inside(detail::invalid_type(items[0], "variant identifier"), 0));
      auto idx = index_of(items[0].as_string());
      if (!idx) return std::unexpected(inside(detail::unknown_variant(items[0].as_string(), names), 0));
      // The tag is dropped from the span; emplace_internal_array adds 1 back to the indices it
      // reports.
      return emplace_internal_array(*idx, std::span<const Json>(items).subspan(1), out, options);
    }
    if (!j.is_object()) return std::unexpected(detail::invalid_type(j, phrase));
    const auto& members = j.as_object();
    std::optional<std::size_t> tag_at;
    // Every occurrence of the tag is looked for, so a repeated tag in a Keep tree is refused
    // instead of one of them being picked.
    for (std::size_t index : detail::visit_order(members, options.order)) {
      if (members[index].first != tag) continue;
      if (tag_at) return std::unexpected(inside(detail::duplicate_field(tag), index, /*at_key=*/true));
      tag_at = index;
    }
    if (!tag_at) return std::unexpected(detail::missing_field(tag));
    const Json& tag_value = members[*tag_at].second;
    // The tag's value must be a string naming one of the renamed variants; errors point at that
    // member.
    if (!tag_value.is_string()) return std::unexpected(inside(detail::invalid_type(tag_value, "variant identifier"), *tag_at));
    auto idx = index_of(tag_value.as_string());
    if (!idx) return std::unexpected(inside(detail::unknown_variant(tag_value.as_string(), names), *tag_at));
    // Internal: the whole object is handed on, and read_fields skips the tag key while reading the
    // fields.
    if (desc.tagging == Tagging::Internal) return emplace_internal(*idx, j, out, options);

    const std::string content_key(desc.content);
    std::optional<std::size_t> content_at;
    for (std::size_t index : detail::visit_order(members, options.order)) {
      if (members[index].first != content_key) continue;
      if (content_at) return std::unexpected(inside(detail::duplicate_field(content_key), index, /*at_key=*/true));
      content_at = index;
    }
    // No content key: a unit alternative is still accepted, the others fail with missing field
    // naming the content key.
    if (!content_at) return emplace(*idx, Json(), out, options, false, content_key);
    return inside(emplace(*idx, members[*content_at].second, out, options, false), *content_at);
  }

 private:
  template <std::size_t I = 0>
  static ReadResult emplace(std::size_t index, const Json& content, V& out, ReadOptions options, bool unit_only,
                            std::string_view missing_content_key = {}) {
    if constexpr (I == n) {
      return {};
    } else {
      if (index != I) return emplace<I + 1>(index, content, out, options, unit_only, missing_content_key);
      using A = std::variant_alternative_t<I, Base>;
      A alt{};
      constexpr auto shape = detail::alt_shape<A>();
      const std::string phrase = std::string(desc.name) + "::" + std::string(desc.variants[I]);
      if constexpr (shape == detail::AltShape::Unit) {
        // External unit content must be null; with Adjacent, content present beside a unit tag is
        // accepted and ignored.
        if (!unit_only && desc.tagging == Tagging::External && !content.is_null())
          return std::unexpected(detail::invalid_type(content, "unit variant"));
      } else {
        // A bare string that names a newtype or struct alternative is refused, since such an
        // alternative needs content.
        if (unit_only) return std::unexpected(detail::invalid_type(Json("x"), shape == detail::AltShape::Newtype ? "newtype variant" : "struct variant"));
        if (!missing_content_key.empty()) return std::unexpected(detail::missing_field(missing_content_key));
        if (auto r = detail::read_content(content, alt, options, phrase); !r) return r;
      }
      // The variant is replaced only after its content was read in full, so a failed read leaves
      // `out` as it was.
      static_cast<Base&>(out).template emplace<I>(std::move(alt));
      return {};
    }
  }

  // Same run-time-to-constant dispatch as emplace, for the array form in which `rest` holds the
  // values after the tag.
  template <std::size_t I = 0>
  static ReadResult emplace_internal_array(std::size_t index, std::span<const Json> rest, V& out, ReadOptions options) {
    if constexpr (I == n) {
      return {};
    } else {
      if (index != I) return emplace_internal_array<I + 1>(index, rest, out, options);
      using A = std::variant_alternative_t<I, Base>;
      A alt{};
      constexpr auto shape = detail::alt_shape<A>();
      const std::string what = "struct variant " + std::string(desc.name) + "::" + std::string(desc.variants[I]);
      if constexpr (shape == detail::AltShape::Struct) {
        if (auto r = detail::read_field_array(rest, 1, alt, options, what); !r) return r;
      } else if constexpr (shape == detail::AltShape::Newtype) {
        constexpr auto d = description_of<A>();
        using Inner = typename DescOf<A>::value_type;
        if constexpr (RecordType<Inner>) {
          if (auto r = detail::read_field_array(rest, 1, alt.*(d.member), options, what); !r) return r;
        } else {
          // A newtype alternative has an array form only when it wraps a record.
          return std::unexpected(detail::invalid_type(Json(Json::Array{}), "internally tagged newtype of a struct"));
        }
      } else {
        // A unit alternative's array form is the tag alone; any further element is refused.
        if (!rest.empty()) return std::unexpected(detail::invalid_length(rest.size(), "fewer elements in array"));
      }
      static_cast<Base&>(out).template emplace<I>(std::move(alt));
      return {};
    }
  }

  // Same dispatch for the object form; a unit alternative reads nothing and ignores all other
  // keys.
  template <std::size_t I = 0>
  static ReadResult emplace_internal(std::size_t index, const Json& object, V& out, ReadOptions options) {
    if constexpr (I == n) {
      return {};
    } else {
      if (index != I) return emplace_internal<I + 1>(index, object, out, options);
      using A = std::variant_alternative_t<I, Base>;
      A alt{};
      constexpr auto shape = detail::alt_shape<A>();
      if constexpr (shape == detail::AltShape::Struct) {
        // The object's tag key is passed as skip_key so it is not taken for a field.
        if (auto r = detail::read_fields(object, alt, options, desc.tag); !r) return r;
      } else if constexpr (shape == detail::AltShape::Newtype) {
        // A newtype alternative of an internally tagged variant carries a record whose fields
        // sit beside the tag.
        constexpr auto d = description_of<A>();
        using Inner = typename DescOf<A>::value_type;
        if constexpr (RecordType<Inner>) {
          if (auto r = detail::read_fields(object, alt.*(d.member), options, desc.tag); !r) return r;
        } else {
          return std::unexpected(detail::invalid_type(object, "internally tagged newtype of a struct"));
        }
      }
      static_cast<Base&>(out).template emplace<I>(std::move(alt));
      return {};
    }
  }
};

// ---- debug forms -----------------------------------------------------------------------------

// The developer-facing form of a described value: records as `Name { field: value }` with the
// declared (snake_case) field names, enumerations by variant name, text newtypes as
// `Name("text")`, tagged variants by variant name, optionals as Some(..)/None, lists as [..].
template <class T>
std::string debug_string(const T& value);

namespace detail {
std::string debug_quoted(std::string_view text);
std::string debug_struct(std::string_view name, const std::vector<std::pair<std::string_view, std::string>>& fields);
std::string debug_tuple(std::string_view name, const std::vector<std::string>& items);
std::string debug_sequence(const std::vector<std::string>& items);
std::string debug_double(double d);

// Uses the declared snake_case field names, not the renamed keys, in declaration order.
template <class T>
std::string debug_fields_of(std::string_view name, const T& value) {
  constexpr auto desc = description_of<T>();
  std::vector<std::pair<std::string_view, std::string>> fields;
  std::apply([&](const auto&... f) { (fields.emplace_back(f.name, debug_string(value.*(f.member))), ...); }, desc.fields);
  return debug_struct(name, fields);
}
}  // namespace detail

template <class T>
std::string debug_string(const T& value) {
  // One branch per kind of type, tested in this order; the first that matches decides the form.
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (Integer<T>) {
    return std::to_string(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return detail::debug_double(static_cast<double>(value));
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    // Both owning and non-owning texts are quoted through debug_quoted.
    return detail::debug_quoted(value);
  } else if constexpr (std::is_same_v<T, Json>) {
    // A raw Json value is shown as its compact JSON text.
    return to_text(value);
  } else if constexpr (IsOptional<T>::value) {
    return value ? detail::debug_tuple("Some", {debug_string(*value)}) : std::string("None");
  } else if constexpr (IsVector<T>::value) {
    std::vector<std::string> items;
    for (const auto& item : value) items.push_back(debug_string(item));
    return detail::debug_sequence(items);
  } else if constexpr (IsStringMap<T>::value) {
    std::vector<std::string> items;
    for (const auto& [k, v] : value) items.push_back(detail::debug_quoted(k) + ": " + debug_string(v));
    // Keys are quoted and entries joined with ", " in map order: {"a": 1, "b": 2}.
    return "{" + [&] {
      std::string s;
      for (std::size_t i = 0; i < items.size(); ++i) s += (i ? ", " : "") + items[i];
      return s;
    }() + "}";
  } else if constexpr (EnumType<T>) {
    constexpr auto desc = description_of<T>();
    auto index = static_cast<std::size_t>(value);
    // The declared PascalCase name, never renamed; an out-of-range value shows as "?".
    return std::string(index < desc.variants.size() ? desc.variants[index] : std::string_view("?"));
  } else if constexpr (NewtypeType<T>) {
    constexpr auto desc = description_of<T>();
    return detail::debug_tuple(desc.name, {debug_string(value.*(desc.member))});
  } else if constexpr (RecordType<T>) {
    return detail::debug_fields_of(description_of<T>().name, value);
  } else if constexpr (VariantType<T>) {
    constexpr auto desc = description_of<T>();
    using Base = typename DescOf<T>::base_variant;
    const Base& base = value;
    return std::visit(
        [&](const auto& alt) -> std::string {
          using A = std::decay_t<decltype(alt)>;
          // Named by the declared variant name, not the renamed one.
          std::string_view name = desc.variants[base.index()];
          if constexpr (detail::alt_shape<A>() == detail::AltShape::Unit) {
            return std::string(name);
          } else if constexpr (detail::alt_shape<A>() == detail::AltShape::Newtype) {
            constexpr auto d = description_of<A>();
            return detail::debug_tuple(name, {debug_string(alt.*(d.member))});
          } else {
            return detail::debug_fields_of(name, alt);
          }
        },
        base);
  } else {
    // The condition depends on T, so the assertion fires only when a type with no matching branch
    // is actually used.
    static_assert(sizeof(T) == 0, "no debug form for this type");
  }
}

}  // namespace vandrels::base
