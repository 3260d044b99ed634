/*
 * Formats versions and store errors for display, and converts OpKind values to and from their
 * names using the enum's compile-time description. Both conversions treat a variant's position in
 * that description as its numeric value.
 */
#include "vandrels/contracts/ids.hpp"

#include <fmt/format.h>

namespace vandrels::contracts {

std::string display(const Semver& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

std::string display(const StoreError& error) { return "store error: " + error.message; }

std::string_view op_kind_name(OpKind kind) {
  constexpr auto desc = b::description_of<OpKind>();
  return desc.variants.at(static_cast<std::size_t>(kind));
}

std::optional<OpKind> op_kind_from_name(std::string_view name) {
  constexpr auto desc = b::description_of<OpKind>();
  // This is a linear, exact comparison, so an unknown name or one with different case yields
  // nullopt.
  for (std::size_t i = 0; i < desc.variants.size(); ++i)
    if (desc.variants[i] == name) return static_cast<OpKind>(i);
  return std::nullopt;
}

}  // namespace vandrels::contracts
