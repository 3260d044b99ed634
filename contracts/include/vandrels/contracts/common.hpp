#pragma once
// Small pieces every contract module shares: the workspace-relative path, the "blank" test the
// validators use, and the helpers that describe sum types so their debug forms come from the one
// record description (`Name`, `Name(v)`, `Name { f: v }`).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/contracts/ids.hpp"

namespace vandrels::contracts {

// A path relative to a workspace root, with "/" separators. Like every identifier it checks
// nothing: path rules belong to the code that touches files.
VANDRELS_TEXT_ID(WorkspaceRelPath)

// Empty after trimming Unicode White_Space at both ends.
inline bool is_blank(std::string_view text) { return b::is_blank(text); }
template <class Id>
  requires requires(const Id& id) { id.text(); }
bool is_blank(const Id& id) {
  return b::is_blank(id.text());
}

namespace detail {

template <class... Ts>
struct TypeList {};

// std::variant over a macro-generated, comma-terminated list of types closed by `void`, so one
// list can produce both the alternatives and their names.
template <class Acc, class... Rest>
struct VariantOfList;
template <class... Acc>
struct VariantOfList<TypeList<Acc...>, void> {
  using type = std::variant<Acc...>;
};
template <class... Acc, class T, class... Rest>
struct VariantOfList<TypeList<Acc...>, T, Rest...> : VariantOfList<TypeList<Acc..., T>, Rest...> {};

template <class... Ts>
using VariantOf = typename VariantOfList<TypeList<>, Ts...>::type;

template <class V, class... Alts, std::size_t N>
constexpr b::VariantDesc<V, Alts...> describe_variant(const std::variant<Alts...>*, std::string_view name,
                                                      const std::array<std::string_view, N>& names) {
  static_assert(N == sizeof...(Alts), "one name per alternative");
  b::VariantDesc<V, Alts...> desc{name, {}};
  for (std::size_t i = 0; i < N; ++i) desc.variants[i] = names[i];
  return desc;
}

}  // namespace detail

// The description of a sum type `V` whose alternatives are the types of its std::variant base.
template <class V, std::size_t N>
constexpr auto describe_variant(std::string_view name, const std::array<std::string_view, N>& names) {
  return detail::describe_variant<V>(static_cast<const typename V::variant*>(nullptr), name, names);
}

// The position of the active alternative: for error types the position is their stable code.
template <class V>
constexpr std::uint32_t code_of(const V& value) {
  return static_cast<std::uint32_t>(static_cast<const typename V::variant&>(value).index());
}

}  // namespace vandrels::contracts

// An alternative without payload: debug form `Name`.
#define VANDRELS_UNIT_ALT(Name)                                                     \
  struct Name {                                                                     \
    friend bool operator==(const Name&, const Name&) = default;                     \
  };                                                                                \
  constexpr auto describe(::vandrels::base::Tag<Name>) { return ::vandrels::base::record<Name>(#Name); }

// An alternative carrying one value: debug form `Name(value)`.
#define VANDRELS_TUPLE_ALT(Name, Type)                                              \
  struct Name {                                                                     \
    Type value;                                                                     \
    friend bool operator==(const Name&, const Name&) = default;                     \
  };                                                                                \
  constexpr auto describe(::vandrels::base::Tag<Name>) {                            \
    return ::vandrels::base::newtype<Name>(#Name, &Name::value);                    \
  }
