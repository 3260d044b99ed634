#include "vandrels/desktop/ipc/bindings.hpp"

#include <fmt/format.h>

#include "ipc/events.hpp"

namespace vandrels::desktop::ipc {

namespace {

using base::TypeEntry;
using base::TypeExpr;

std::string ts_type(const TypeExpr& t) {
  using K = TypeExpr::Kind;
  switch (t.kind) {
    case K::Bool: return "boolean";
    case K::I8:
    case K::I16:
    case K::I32:
    case K::I64:
    case K::U8:
    case K::U16:
    case K::U32:
    case K::U64:
    case K::F32:
    case K::F64: return "number";
    case K::String: return "string";
    case K::Any: return "JsonValue";
    case K::Optional: return ts_type(t.args.at(0)) + " | null";
    case K::List: {
      std::string inner = ts_type(t.args.at(0));
      return inner.find(' ') == std::string::npos ? inner + "[]" : "(" + inner + ")[]";
    }
    case K::Map: return "{ [key: string]: " + ts_type(t.args.at(0)) + " }";
    case K::Ref: return t.ref;
  }
  return "unknown";
}

std::string quoted(std::string_view s) { return base::quote_json(s); }

std::string property_name(std::string_view key) {
  bool plain = !key.empty() && !(key[0] >= '0' && key[0] <= '9');
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$')) plain = false;
  return plain ? std::string(key) : quoted(key);
}

std::string fields_body(const std::vector<base::FieldEntry>& fields, std::string_view indent) {
  std::string out;
  for (const auto& f : fields) {
    // The type the page reads: the written key, null allowed for optionals, and the key may be
    // missing only when the writer skips absent values.
    out += fmt::format("{}{}{}: {};\n", indent, property_name(f.write_key), f.skip_if_none ? "?" : "", ts_type(f.type));
  }
  return out;
}

std::string doc_comment(std::string_view doc, std::string_view indent) {
  if (doc.empty()) return {};
  std::string out = fmt::format("{}/**\n", indent);
  std::size_t start = 0;
  while (start <= doc.size()) {
    auto end = doc.find('\n', start);
    std::string_view line = doc.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    std::string safe(line);
    for (std::size_t p; (p = safe.find("*/")) != std::string::npos;) safe.replace(p, 2, "* /");
    out += fmt::format("{} * {}\n", indent, safe);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  out += fmt::format("{} */\n", indent);
  return out;
}

std::string type_declaration(const TypeEntry& e) {
  std::string out = doc_comment(e.doc, "");
  switch (e.kind) {
    case TypeEntry::Kind::Placeholder: return out + fmt::format("export type {} = unknown;\n", e.name);
    case TypeEntry::Kind::Record:
      if (e.fields.empty()) return out + fmt::format("export type {} = null;\n", e.name);
      return out + fmt::format("export type {} = {{\n{}}};\n", e.name, fields_body(e.fields, "  "));
    case TypeEntry::Kind::Enum: {
      std::string alts;
      for (const auto& v : e.variants) alts += (alts.empty() ? "" : " | ") + quoted(v.write_name);
      return out + fmt::format("export type {} = {};\n", e.name, alts.empty() ? "never" : alts);
    }
    case TypeEntry::Kind::Variant: {
      std::vector<std::string> alts;
      for (const auto& v : e.variants) {
        std::string name = quoted(v.write_name);
        std::string content;
        if (v.shape == base::VariantEntry::Shape::Unnamed) content = ts_type(v.unnamed.at(0));
        if (v.shape == base::VariantEntry::Shape::Named) content = "{ " + [&] {
          std::string s;
          for (const auto& f : v.fields) s += fmt::format("{}{}: {}; ", property_name(f.write_key), f.skip_if_none ? "?" : "", ts_type(f.type));
          return s;
        }() + "}";
        switch (e.tagging) {
          case base::Tagging::External:
            alts.push_back(v.shape == base::VariantEntry::Shape::Unit ? name : fmt::format("{{ {}: {} }}", name, content));
            break;
          case base::Tagging::Internal:
            alts.push_back(content.empty() ? fmt::format("{{ {}: {} }}", property_name(e.tag), name)
                                           : fmt::format("({{ {}: {} }} & {})", property_name(e.tag), name, content));
            break;
          case base::Tagging::Adjacent:
            alts.push_back(v.shape == base::VariantEntry::Shape::Unit
                               ? fmt::format("{{ {}: {} }}", property_name(e.tag), name)
                               : fmt::format("{{ {}: {}; {}: {} }}", property_name(e.tag), name, property_name(e.content), content));
            break;
        }
      }
      std::string body;
      for (const auto& a : alts) body += "\n  | " + a;
      return out + fmt::format("export type {} ={};\n", e.name, alts.empty() ? " never" : body);
    }
  }
  return out;
}

// A field's type for a reader: enumerations spelled out as their accepted values.
std::string field_type(const base::TypeRegistry& types, const TypeExpr& type) {
  const TypeExpr& inner = type.kind == TypeExpr::Kind::Optional ? type.args.at(0) : type;
  const TypeEntry* entry = inner.kind == TypeExpr::Kind::Ref ? types.find(inner.ref) : nullptr;
  if (entry == nullptr || entry->kind != TypeEntry::Kind::Enum) return ts_type(type);
  std::string values;
  for (const auto& v : entry->variants) values += (values.empty() ? "" : " | ") + quoted(v.read_name);
  return type.kind == TypeExpr::Kind::Optional ? values + " | null" : values;
}

// The request's fields as the command reads them: keys that may be left out carry "?".
std::string request_fields(const base::TypeRegistry& types, const TypeExpr& request) {
  const TypeEntry* entry = request.kind == TypeExpr::Kind::Ref ? types.find(request.ref) : nullptr;
  if (entry == nullptr || entry->kind != TypeEntry::Kind::Record) return ts_type(request);
  std::string out;
  for (const auto& f : entry->fields)
    out += fmt::format("{}{}{}: {}", out.empty() ? "" : ", ", property_name(f.read_key), f.optional || f.has_default ? "?" : "",
                       field_type(types, f.type));
  return "{ " + out + " }";
}

}  // namespace

std::string command_reference_text(const CommandRegistry& registry) {
  base::TypeRegistry types("vandrels_desktop_lib::ipc");
  auto commands = registry.export_commands(types);
  std::string out;
  for (const auto& c : commands) {
    out += fmt::format("  {}\n", c.name);
    if (!c.doc.empty()) out += fmt::format("      {}\n", c.doc);
    if (c.arguments.empty())
      out += "      takes no request: {}\n";
    else
      out += fmt::format("      {{\"req\": {}}}\n", request_fields(types, c.arguments[0].second));
  }
  return out;
}

std::string binding_name(std::string_view command) {
  std::string out;
  bool upper = false;
  for (char c : command) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

std::string generate_typescript_bindings(const CommandRegistry& registry, std::string_view shell_module) {
  base::TypeRegistry types("vandrels_desktop_lib::ipc");
  auto event_type = types.reference<WorkspaceRuntimeEvent>();
  auto commands = registry.export_commands(types);

  std::string out;
  out += "// Generated from the backend's command registry by vandrels-bindings. Do not edit.\n";
  out += "/* eslint-disable */\n\n";
  out += fmt::format("import {{ invoke, listen, once, emit, type EventCallback, type UnlistenFn }} from {};\n\n", quoted(shell_module));
  out += "export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };\n\n";
  out += "export type CommandResult<T, E> = { status: \"ok\"; data: T } | { status: \"error\"; error: E };\n\n";
  out += "async function call<T>(command: string, args?: Record<string, unknown>): Promise<CommandResult<T, IpcErrorDto | string>> {\n";
  out += "  try {\n";
  out += "    return { status: \"ok\", data: (await invoke(command, args ?? {})) as T };\n";
  out += "  } catch (e) {\n";
  out += "    if (e instanceof Error) throw e;\n";
  out += "    return { status: \"error\", error: e as IpcErrorDto | string };\n";
  out += "  }\n";
  out += "}\n\n";
  out += "export const commands = {\n";
  for (const auto& c : commands) {
    out += doc_comment(c.doc, "  ");
    std::string resp = ts_type(c.response);
    if (c.arguments.empty()) {
      out += fmt::format("  {}(): Promise<CommandResult<{}, IpcErrorDto | string>> {{\n", binding_name(c.name), resp);
      out += fmt::format("    return call<{}>({});\n  }},\n", resp, quoted(c.name));
    } else {
      out += fmt::format("  {}(req: {}): Promise<CommandResult<{}, IpcErrorDto | string>> {{\n", binding_name(c.name),
                         ts_type(c.arguments[0].second), resp);
      out += fmt::format("    return call<{}>({}, {{ req }});\n  }},\n", resp, quoted(c.name));
    }
  }
  out += "};\n\n";
  out += "function eventEntry<T>(name: string) {\n";
  out += "  return {\n";
  out += "    listen: (handler: EventCallback<T>): Promise<UnlistenFn> => listen<T>(name, handler),\n";
  out += "    once: (handler: EventCallback<T>): Promise<UnlistenFn> => once<T>(name, handler),\n";
  out += "    emit: (payload: T): Promise<void> => emit(name, payload),\n";
  out += "  };\n";
  out += "}\n\n";
  out += fmt::format("export const events = {{\n  {}: eventEntry<{}>({}),\n}};\n\n", kWorkspaceRuntimeEventName, ts_type(event_type),
                     quoted(kWorkspaceRuntimeEventName));
  for (const auto& e : types.entries()) out += type_declaration(e) + "\n";
  return out;
}

}  // namespace vandrels::desktop::ipc
