#pragma once
// The Customize catalog: the packs, skills, vandrels and connectors of the catalog index compiled
// into the application, projected into display records. Nothing is stored or cached; every
// list, get and package lookup parses the document anew, so the three always agree.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/json.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

struct CustomizeCatalogRefFieldDto {
  std::string key;
  std::string value;
  friend bool operator==(const CustomizeCatalogRefFieldDto&, const CustomizeCatalogRefFieldDto&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogRefFieldDto>) {
  using R = CustomizeCatalogRefFieldDto;
  return b::record<R>("CustomizeCatalogRefFieldDto", b::field("key", &R::key), b::field("value", &R::value));
}

// The reference's text members other than "type", in ascending byte order of the key.
struct CustomizeCatalogRefDto {
  std::string ref_type;
  std::vector<CustomizeCatalogRefFieldDto> fields;
  friend bool operator==(const CustomizeCatalogRefDto&, const CustomizeCatalogRefDto&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogRefDto>) {
  using R = CustomizeCatalogRefDto;
  return b::record<R>("CustomizeCatalogRefDto", b::field("ref_type", &R::ref_type), b::field("fields", &R::fields));
}

struct CustomizeCatalogGuardDto {
  std::string key;
  bool value = false;
  friend bool operator==(const CustomizeCatalogGuardDto&, const CustomizeCatalogGuardDto&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogGuardDto>) {
  using R = CustomizeCatalogGuardDto;
  return b::record<R>("CustomizeCatalogGuardDto", b::field("key", &R::key), b::field("value", &R::value));
}

struct CustomizeCatalogProvenanceDto {
  std::string source;
  std::vector<std::string> decisions;
  friend bool operator==(const CustomizeCatalogProvenanceDto&, const CustomizeCatalogProvenanceDto&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogProvenanceDto>) {
  using R = CustomizeCatalogProvenanceDto;
  return b::record<R>("CustomizeCatalogProvenanceDto", b::field("source", &R::source), b::field("decisions", &R::decisions));
}

struct CustomizeCatalogEntryDto {
  std::string id;
  std::string kind;
  std::string section;
  std::string title;
  std::string subtitle;
  std::string publisher;
  std::string status;
  std::string summary;
  std::vector<std::string> examples;
  std::vector<std::string> capabilities;
  std::vector<std::string> related;
  std::string channel;
  std::string source_label;
  std::string primary_surface;
  std::vector<std::string> badges;
  CustomizeCatalogRefDto canonical_ref;
  CustomizeCatalogProvenanceDto provenance;
  std::vector<CustomizeCatalogGuardDto> guards;
  friend bool operator==(const CustomizeCatalogEntryDto&, const CustomizeCatalogEntryDto&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogEntryDto>) {
  using R = CustomizeCatalogEntryDto;
  return b::record<R>("CustomizeCatalogEntryDto", b::field("id", &R::id), b::field("kind", &R::kind),
                      b::field("section", &R::section), b::field("title", &R::title), b::field("subtitle", &R::subtitle),
                      b::field("publisher", &R::publisher), b::field("status", &R::status), b::field("summary", &R::summary),
                      b::field("examples", &R::examples), b::field("capabilities", &R::capabilities),
                      b::field("related", &R::related), b::field("channel", &R::channel),
                      b::field("source_label", &R::source_label), b::field("primary_surface", &R::primary_surface),
                      b::field("badges", &R::badges), b::field("canonical_ref", &R::canonical_ref),
                      b::field("provenance", &R::provenance), b::field("guards", &R::guards));
}

struct CustomizeCatalogListReq {
  std::optional<std::string> workspace_id;
  std::optional<std::string> section;
  friend bool operator==(const CustomizeCatalogListReq&, const CustomizeCatalogListReq&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogListReq>) {
  using R = CustomizeCatalogListReq;
  return b::record<R>("CustomizeCatalogListReq", b::field("workspace_id", &R::workspace_id), b::field("section", &R::section));
}

struct CustomizeCatalogListResp {
  std::vector<CustomizeCatalogEntryDto> entries;
  UiStateDto ui_state = UiStateDto::Idle;
  friend bool operator==(const CustomizeCatalogListResp&, const CustomizeCatalogListResp&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogListResp>) {
  using R = CustomizeCatalogListResp;
  return b::record<R>("CustomizeCatalogListResp", b::field("entries", &R::entries), b::field("ui_state", &R::ui_state));
}

struct CustomizeCatalogGetReq {
  std::string id;
  friend bool operator==(const CustomizeCatalogGetReq&, const CustomizeCatalogGetReq&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogGetReq>) {
  return b::record<CustomizeCatalogGetReq>("CustomizeCatalogGetReq", b::field("id", &CustomizeCatalogGetReq::id));
}

struct CustomizeCatalogGetResp {
  CustomizeCatalogEntryDto entry;
  UiStateDto ui_state = UiStateDto::Success;
  friend bool operator==(const CustomizeCatalogGetResp&, const CustomizeCatalogGetResp&) = default;
};
constexpr auto describe(b::Tag<CustomizeCatalogGetResp>) {
  using R = CustomizeCatalogGetResp;
  return b::record<R>("CustomizeCatalogGetResp", b::field("entry", &R::entry), b::field("ui_state", &R::ui_state));
}

// The catalog index compiled into the application.
std::string_view customize_catalog_index_text();

// One record per entry of the document, in document order; the first entry that does not
// project ends it with Internal (no partial list).
std::expected<std::vector<CustomizeCatalogEntryDto>, IpcErrorDto> customize_catalog_projection_of(std::string_view document);
std::expected<std::vector<CustomizeCatalogEntryDto>, IpcErrorDto> customize_catalog_projection();
// One entry object, given the document's `channels` object.
std::expected<CustomizeCatalogEntryDto, IpcErrorDto> customize_catalog_entry(const base::Json& entry,
                                                                             const base::Json& channels);
// The first entry of section "packs" whose reference names the package id exactly; NotFound.
std::expected<CustomizeCatalogEntryDto, IpcErrorDto> customize_catalog_package_entry(std::string_view package_id);
// The value of the reference's first field named `key`, if any.
std::optional<std::string> catalog_ref_field(const CustomizeCatalogEntryDto& entry, std::string_view key);

// A non-blank workspace id must be a safe segment (the workspace need not exist); an empty
// filtered list is "idle".
std::expected<CustomizeCatalogListResp, IpcErrorDto> list_customize_catalog(const CustomizeCatalogListReq& req);
// The entry of that exact id; NotFound.
std::expected<CustomizeCatalogGetResp, IpcErrorDto> get_customize_catalog_entry(const CustomizeCatalogGetReq& req);

}  // namespace vandrels::desktop::ipc
