/*
 * Turns a TypeRegistry into Json. to_json emits one object per entry through entry_to_json, which
 * writes the entry's names and rename rules, then a payload chosen by kind: record fields, or enum
 * and variant cases with their shapes. Type expressions become nested objects through
 * expr_to_json, which recurses through the optional, list and map wrappers down to a primitive or
 * a named ref. rename_rule_name and tagging_name give each enumerator the fixed spelling that
 * appears in the output.
 */
#include "vandrels/base/type_description.hpp"

namespace vandrels::base {

std::string_view rename_rule_name(Rename rule) {
  switch (rule) {
    case Rename::None: return "none";
    case Rename::CamelCase: return "camelCase";
    case Rename::SnakeCase: return "snake_case";
    case Rename::KebabCase: return "kebab-case";
    case Rename::PascalCase: return "PascalCase";
    case Rename::Lowercase: return "lowercase";
    case Rename::ScreamingSnakeCase: return "SCREAMING_SNAKE_CASE";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer; it
  // is written as the no-rename rule.
  return "none";
}

std::string_view tagging_name(Tagging tagging) {
  switch (tagging) {
    case Tagging::External: return "external";
    case Tagging::Internal: return "internal";
    case Tagging::Adjacent: return "adjacent";
  }
  // Reached only for a value outside the three enumerators, which is then written as external
  // tagging.
  return "external";
}

// Linear scan in entries_ order, so with duplicate names the first entry wins. The pointer refers
// to the element inside entries_, and nullptr means no entry has that name.
const TypeEntry* TypeRegistry::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return nullptr;
}

Json TypeRegistry::expr_to_json(const TypeExpr& expr) {
  using K = TypeExpr::Kind;
  // Every primitive has the same two-key shape, differing only in the name string.
  auto prim = [](std::string_view name) {
    Json j = Json::object();
    j.push("kind", "primitive");
    j.push("name", name);
    return j;
  };
  switch (expr.kind) {
    case K::Bool: return prim("bool");
    case K::I8: return prim("i8");
    case K::I16: return prim("i16");
    case K::I32: return prim("i32");
    case K::I64: return prim("i64");
    case K::U8: return prim("u8");
    case K::U16: return prim("u16");
    case K::U32: return prim("u32");
    case K::U64: return prim("u64");
    case K::F32: return prim("f32");
    case K::F64: return prim("f64");
    case K::String: return prim("string");
    // The catch-all kind is written as a primitive named "json", not as a kind of its own.
    case K::Any: return prim("json");
    case K::Optional:
    case K::List:
    // The three wrappers share one shape: a kind plus a single "of" built from args[0]. at(0)
    // throws std::out_of_range when args is empty, and anything after args[0] is not written. For
    // example, Optional over List over I32 gives
    // {"kind":"optional","of":{"kind":"list","of":{"kind":"primitive","name":"i32"}}}.
    case K::Map: {
      Json j = Json::object();
      j.push("kind", expr.kind == K::Optional ? "optional" : expr.kind == K::List ? "list" : "map");
      j.push("of", expr_to_json(expr.args.at(0)));
      return j;
    }
    case K::Ref: {
      Json j = Json::object();
      j.push("kind", "ref");
      j.push("name", expr.ref);
      return j;
    }
  }
  // Only for a kind outside the switch; the result is a default-constructed Json.
  return Json();
}

namespace {

// Shared by record entries and by named variants. Fields appear in vector order. doc is left out
// when it is empty, while the four boolean flags are always written.
Json fields_json(const std::vector<FieldEntry>& fields) {
  Json arr = Json::array();
  for (const auto& f : fields) {
    Json j = Json::object();
    j.push("name", f.name);
    j.push("writeKey", f.write_key);
    j.push("readKey", f.read_key);
    j.push("type", TypeRegistry::expr_to_json(f.type));
    j.push("optional", f.optional);
    j.push("default", f.has_default);
    j.push("skipIfNone", f.skip_if_none);
    if (!f.doc.empty()) j.push("doc", f.doc);
    arr.push_back(std::move(j));
  }
  return arr;
}

}  // namespace

// The keys name, modulePath, doc and both rules are written for every kind. A placeholder adds
// nothing beyond its kind.
Json TypeRegistry::entry_to_json(const TypeEntry& e) const {
  Json j = Json::object();
  j.push("name", e.name);
  j.push("modulePath", e.module_path);
  j.push("doc", e.doc);
  j.push("writeRule", rename_rule_name(e.write_rule));
  j.push("readRule", rename_rule_name(e.read_rule));
  switch (e.kind) {
    case TypeEntry::Kind::Placeholder: j.push("kind", "placeholder"); break;
    case TypeEntry::Kind::Record:
      j.push("kind", "record");
      j.push("fields", fields_json(e.fields));
      break;
    case TypeEntry::Kind::Enum:
    // Enums and variants share the case list. Only variants add tagging, plus tag and content,
    // each of which is left out when empty.
    case TypeEntry::Kind::Variant: {
      j.push("kind", e.kind == TypeEntry::Kind::Enum ? "enum" : "variant");
      if (e.kind == TypeEntry::Kind::Variant) {
        j.push("tagging", tagging_name(e.tagging));
        if (!e.tag.empty()) j.push("tag", e.tag);
        if (!e.content.empty()) j.push("content", e.content);
      }
      Json vs = Json::array();
      for (const auto& v : e.variants) {
        Json vj = Json::object();
        vj.push("name", v.name);
        vj.push("writeName", v.write_name);
        vj.push("readName", v.read_name);
        // Each case adds keys by shape: nothing for unit, an ordered "items" array of type
        // expressions for unnamed, and a "fields" array for named.
        switch (v.shape) {
          case VariantEntry::Shape::Unit: vj.push("shape", "unit"); break;
          case VariantEntry::Shape::Unnamed: {
            vj.push("shape", "unnamed");
            Json items = Json::array();
            for (const auto& t : v.unnamed) items.push_back(expr_to_json(t));
            vj.push("items", std::move(items));
            break;
          }
          case VariantEntry::Shape::Named:
            vj.push("shape", "named");
            vj.push("fields", fields_json(v.fields));
            break;
        }
        vs.push_back(std::move(vj));
      }
      j.push("variants", std::move(vs));
      break;
    }
  }
  return j;
}

// A top-level array in entries_ order, holding one entry_to_json object per entry.
Json TypeRegistry::to_json() const {
  Json arr = Json::array();
  for (const auto& e : entries_) arr.push_back(entry_to_json(e));
  return arr;
}

}  // namespace vandrels::base
