/*
 * TypeRegistry::reference<T> is the entry point. It turns a C++ type into a TypeExpr, recursing
 * through optionals, lists, maps and newtypes. It sends records, enumerations and variants to
 * ensure, which keeps one TypeEntry per distinct type in entries_ and that entry's position in
 * index_. ensure builds each definition from the type's compile-time description, collecting
 * fields through fields_of, which calls reference again for every field type. find, entries and
 * the JSON functions only read what these calls left behind.
 */
#pragma once
// The machine-readable description of described records, enumerations and tagged variants,
// from which the page's typed bindings are generated. A type is registered the first time it is
// referenced: a placeholder entry goes in first, so references made while its definition is
// being built (including references to itself) stop there.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "vandrels/base/json.hpp"
#include "vandrels/base/record.hpp"

namespace vandrels::base {

struct TypeExpr {
  // Bool through Any are leaves; Optional, List and Map carry their element type in args[0]; Ref
  // names a registered type in ref and has no args.
  enum class Kind : std::uint8_t { Bool, I8, I16, I32, I64, U8, U16, U32, U64, F32, F64, String, Any, Optional, List, Map, Ref };
  Kind kind = Kind::Any;
  std::string ref;             // Ref: the type's name
  std::vector<TypeExpr> args;  // Optional, List, Map: the element type
};

struct FieldEntry {
  std::string name;       // as declared (snake_case)
  std::string write_key;  // key on output
  std::string read_key;   // key on input
  TypeExpr type;
  // Set when the field's C++ type is an optional; has_default and skip_if_none come from the
  // kDefault and kSkipIfNone flags of the field description.
  bool optional = false;
  bool has_default = false;
  bool skip_if_none = false;
  std::string doc;
};

struct VariantEntry {
  enum class Shape : std::uint8_t { Unit, Unnamed, Named };
  std::string name;  // as declared (PascalCase)
  std::string write_name;
  std::string read_name;
  Shape shape = Shape::Unit;
  // unnamed holds one element, the wrapped type, and only for Unnamed; fields is filled only for
  // Named; a Unit variant leaves both empty.
  std::vector<TypeExpr> unnamed;
  std::vector<FieldEntry> fields;
};

struct TypeEntry {
  enum class Kind : std::uint8_t { Placeholder, Record, Enum, Variant };
  std::string name;
  std::string module_path;
  std::string doc;
  // Stays Placeholder only while ensure is building the definition; after ensure returns the entry
  // is Record, Enum or Variant.
  Kind kind = Kind::Placeholder;
  std::vector<FieldEntry> fields;      // Record
  std::vector<VariantEntry> variants;  // Enum, Variant
  Rename write_rule = Rename::None;
  Rename read_rule = Rename::None;
  // tagging, tag and content are filled only for Variant entries; Record and Enum entries keep
  // these defaults.
  Tagging tagging = Tagging::External;
  std::string tag;
  std::string content;
};

std::string_view rename_rule_name(Rename rule);
std::string_view tagging_name(Tagging tagging);

class TypeRegistry {
 public:
  explicit TypeRegistry(std::string module_path) : module_path_(std::move(module_path)) {}

  template <class T>
  TypeExpr reference();

  const TypeEntry* find(std::string_view name) const;
  // Entries in the order they were first referenced.
  const std::vector<TypeEntry>& entries() const { return entries_; }
  const std::string& module_path() const { return module_path_; }

  static Json expr_to_json(const TypeExpr& expr);
  Json entry_to_json(const TypeEntry& entry) const;
  Json to_json() const;

 private:
  template <class T>
  std::size_t ensure();
  template <class Desc>
  std::vector<FieldEntry> fields_of(const Desc& desc);

  std::string module_path_;
  std::vector<TypeEntry> entries_;
  // Positions never change, since entries_ is only appended to or overwritten in place.
  std::map<std::type_index, std::size_t> index_;
};

template <class T>
TypeExpr TypeRegistry::reference() {
  using K = TypeExpr::Kind;
  if constexpr (std::is_same_v<T, bool>) return {K::Bool, {}, {}};
  else if constexpr (std::is_same_v<T, std::int8_t>) return {K::I8, {}, {}};
  else if constexpr (std::is_same_v<T, std::int16_t>) return {K::I16, {}, {}};
  else if constexpr (std::is_same_v<T, std::int32_t>) return {K::I32, {}, {}};
  else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, long long>) return {K::I64, {}, {}};
  else if constexpr (std::is_same_v<T, std::uint8_t>) return {K::U8, {}, {}};
  else if constexpr (std::is_same_v<T, std::uint16_t>) return {K::U16, {}, {}};
  else if constexpr (std::is_same_v<T, std::uint32_t>) return {K::U32, {}, {}};
  else if constexpr (Integer<T>) return {K::U64, {}, {}};
  else if constexpr (std::is_same_v<T, float>) return {K::F32, {}, {}};
  else if constexpr (std::is_same_v<T, double>) return {K::F64, {}, {}};
  else if constexpr (std::is_same_v<T, std::string>) return {K::String, {}, {}};
  else if constexpr (std::is_same_v<T, Json>) return {K::Any, {}, {}};
  else if constexpr (IsOptional<T>::value) return {K::Optional, {}, {reference<typename T::value_type>()}};
  else if constexpr (IsVector<T>::value) return {K::List, {}, {reference<typename T::value_type>()}};
  else if constexpr (IsStringMap<T>::value) return {K::Map, {}, {reference<typename T::mapped_type>()}};
  else if constexpr (NewtypeType<T>) return reference<typename DescOf<T>::value_type>();
  else {
    static_assert(RecordType<T> || EnumType<T> || VariantType<T>, "type cannot be described");
    std::size_t i = ensure<T>();
    return {K::Ref, entries_[i].name, {}};
  }
}

template <class Desc>
std::vector<FieldEntry> TypeRegistry::fields_of(const Desc& desc) {
  std::vector<FieldEntry> out;
  // The fold over desc.fields keeps the fields in declaration order.
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& fd) {
          using V = typename std::decay_t<decltype(fd)>::value_type;
          FieldEntry e;
          e.name = std::string(fd.name);
          // Both keys come from detail::read_key, with the write rule for output and the read rule
          // for input, so one field can carry a different key in each direction.
          e.write_key = detail::read_key(fd, desc.write_rule);
          e.read_key = detail::read_key(fd, desc.read_rule);
          e.type = reference<V>();
          e.optional = IsOptional<V>::value;
          e.has_default = (fd.flags & kDefault) != 0;
          e.skip_if_none = (fd.flags & kSkipIfNone) != 0;
          e.doc = std::string(fd.doc);
          out.push_back(std::move(e));
        };
        (one(f), ...);
      },
      desc.fields);
  return out;
}

template <class T>
std::size_t TypeRegistry::ensure() {
  const std::type_index id(typeid(T));
  // A type already in index_, finished or still a placeholder, is answered at once without reading
  // its description again.
  if (auto it = index_.find(id); it != index_.end()) return it->second;
  constexpr auto desc = description_of<T>();
  const std::size_t i = entries_.size();
  index_.emplace(id, i);
  {
    TypeEntry placeholder;
    // The placeholder needs its name now, because a recursive reference<T> builds its Ref from
    // entries_[i].name before the definition is written.
    placeholder.name = std::string(desc.name);
    placeholder.module_path = module_path_;
    entries_.push_back(std::move(placeholder));
  }
  // Build the definition apart: references made meanwhile may grow entries_.
  TypeEntry entry;
  entry.name = std::string(desc.name);
  entry.module_path = module_path_;
  entry.doc = std::string(desc.doc);
  entry.write_rule = desc.write_rule;
  entry.read_rule = desc.read_rule;
  if constexpr (RecordType<T>) {
    entry.kind = TypeEntry::Kind::Record;
    entry.fields = fields_of(desc);
  } else if constexpr (EnumType<T>) {
    entry.kind = TypeEntry::Kind::Enum;
    // Each enumerator becomes a Unit variant whose write and read names come from rename_variant
    // with the type's two rules.
    for (auto v : desc.variants)
      entry.variants.push_back({std::string(v), rename_variant(v, desc.write_rule), rename_variant(v, desc.read_rule),
                                VariantEntry::Shape::Unit, {}, {}});
  } else {
    entry.kind = TypeEntry::Kind::Variant;
    entry.tagging = desc.tagging;
    entry.tag = std::string(desc.tag);
    entry.content = std::string(desc.content);
    using Base = typename DescOf<T>::base_variant;
    // Walks the base variant's alternatives by index; desc.variants[J] must name alternative J, so
    // the names and the alternatives must agree in count and order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        using A = std::variant_alternative_t<J, Base>;
        VariantEntry v;
        v.name = std::string(desc.variants[J]);
        v.write_name = rename_variant(desc.variants[J], desc.write_rule);
        v.read_name = rename_variant(desc.variants[J], desc.read_rule);
        if constexpr (detail::alt_shape<A>() == detail::AltShape::Unit) {
          v.shape = VariantEntry::Shape::Unit;
        } else if constexpr (detail::alt_shape<A>() == detail::AltShape::Newtype) {
          v.shape = VariantEntry::Shape::Unnamed;
          v.unnamed.push_back(reference<typename DescOf<A>::value_type>());
        } else {
          v.shape = VariantEntry::Shape::Named;
          // A named alternative takes its fields from its own description, so its keys follow that
          // description's rules, not the enclosing variant's.
          v.fields = fields_of(description_of<A>());
        }
        entry.variants.push_back(std::move(v));
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<std::variant_size_v<Base>>{});
  }
  // Stored by index rather than through a reference taken earlier, which reallocation during the
  // nested calls could have left dangling.
  entries_[i] = std::move(entry);
  return i;
}

}  // namespace vandrels::base
