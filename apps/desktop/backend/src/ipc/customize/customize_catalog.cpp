/*
 * Serves the Customize catalog from a JSON index compiled into the program, turning each index
 * entry into a display entry for the page. Every public lookup calls customize_catalog_projection,
 * which parses the index again, rejects repeated keys and converts every entry, so one bad entry
 * fails every listing and lookup. customize_catalog_entry copies the entry's own fields and adds
 * texts chosen by its kind and channel: section, subtitle, publisher, status, examples and related
 * areas. The list, get and package lookups then filter the converted entries; nothing is cached or
 * shared between calls.
 */
#include "ipc/customize/customize_catalog.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "ipc/errors.hpp"
#include "ipc/workspaces/workspace_paths.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::desktop::ipc {

namespace {

// The index of record: an entries array whose kind values must match the kind table below, and a
// channels object keyed by channel id whose label becomes each entry's source label.
constexpr std::string_view kCatalogIndex = R"json({
  "schema_version": 1,
  "sample_data_only": true,
  "generated_from": "fixtures/customize/catalog.seed.json",
  "projection": "customize.catalog.index.v1",
  "entries": [
    {
      "id": "connector.calendar-preview.local",
      "kind": "connector",
      "channel": "bundled",
      "title": "Calendar proposals",
      "summary": "Preview descriptor for calendar suggestions that remain review-gated before anything leaves the workspace.",
      "badges": ["Preview", "Review gated"],
      "primary_surface": "Review capability needs",
      "canonical_ref": {
        "type": "connector_descriptor",
        "connector_id": "vandrels-calendar",
        "capability_kind": "calendar-propose-out"
      },
      "provenance": {
        "source": "contracts::review_packet ConnectorSend proposal family",
        "decisions": ["D20", "D87"]
      },
      "guards": {
        "catalog_is_projection_only": true,
        "review_packet_required_for_mutation": true,
        "live_auth_wired": false,
        "credential_collection_wired": false,
        "propose_out_requires_review_packet": true
      }
    },
    {
      "id": "pack.concierge-shared.bundle.v1",
      "kind": "pack",
      "channel": "shared_with_you",
      "title": "Shared workflow handoff",
      "summary": "Targeted Workflow Pack shared with a specific recipient after a concierge build brief.",
      "badges": ["Workflow Pack", "Shared with you", "Local-first handoff"],
      "primary_surface": "Review packet required",
      "canonical_ref": {
        "type": "workspace_package",
        "package_id": "pack.concierge.deadline-cockpit",
        "version": "1.0.0",
        "publisher_ref": "publisher.verified-concierge",
        "targeting_ref": "target.user.veska"
      },
      "provenance": {
        "source": "signed file or handoff bundle",
        "decisions": ["D20", "D72"]
      },
      "guards": {
        "catalog_is_projection_only": true,
        "review_packet_required_for_mutation": true,
        "direct_install_or_apply": false,
        "publisher_verified": true,
        "exact_version_pin": true
      }
    },
    {
      "id": "pack.pm-teamwork.bundle.v1",
      "kind": "pack",
      "channel": "org_approved",
      "title": "Teamwork starter Workflow Pack",
      "summary": "Organization-approved pack offer with vandrels, fixtures, and connector descriptors for collaboration setup.",
      "badges": ["Workflow Pack", "Verified publisher", "Approved by your organization"],
      "primary_surface": "Review packet required",
      "canonical_ref": {
        "type": "workspace_package",
        "package_id": "pack.pm-teamwork.starter",
        "version": "1.0.0",
        "publisher_ref": "publisher.vandrelsapp.first-party",
        "content_hash_ref": "sha256:cc26-teamwork-starter"
      },
      "provenance": {
        "source": "org Workflow Library allowlist projection",
        "decisions": ["D20", "D56", "D65", "D72", "D87", "D88"]
      },
      "guards": {
        "catalog_is_projection_only": true,
        "review_packet_required_for_mutation": true,
        "direct_install_or_apply": false,
        "publisher_verified": true,
        "exact_version_pin": true
      }
    },
    {
      "id": "vandrel.transcript-to-user-stories.v1",
      "kind": "vandrel",
      "channel": "bundled",
      "title": "Transcript to user stories",
      "summary": "Version-pinned workflow for extracting grounded workflow stories from a local interview transcript.",
      "badges": ["Bundled", "Version pinned"],
      "primary_surface": "Open vandrel details",
      "canonical_ref": {
        "type": "vandrel_registry_ref",
        "registry": "BundledVandrelRegistry",
        "vandrel_id": "vandrel-transcript-to-stories",
        "version": "1.0.0"
      },
      "provenance": {
        "source": "BundledVandrelRegistry: the built-in published vandrel definition compiled into the backend",
        "decisions": ["D3", "D20"]
      },
      "guards": {
        "catalog_is_projection_only": true,
        "review_packet_required_for_mutation": true,
        "version_pin_required": true,
        "run_action_wired": false
      }
    },
    {
      "id": "skill.grounded-story-extraction.v1",
      "kind": "skill",
      "channel": "bundled",
      "title": "Grounded story extraction",
      "summary": "Reusable ability block for turning local interview evidence into story candidates.",
      "badges": ["Bundled", "Reusable ability"],
      "primary_surface": "Review details",
      "canonical_ref": {
        "type": "skill",
        "skill_id": "skill-grounded-story-extraction",
        "version": "1.0.0",
        "member_ref": "PackMembers.skills"
      },
      "provenance": {
        "source": "first-party bundled descriptor",
        "decisions": ["D20", "D65", "D88"]
      },
      "guards": {
        "catalog_is_projection_only": true,
        "review_packet_required_for_mutation": true,
        "reusable_block": true,
        "direct_outcome_execution": false
      }
    }
  ],
  "channels": {
    "bundled": {
      "id": "bundled",
      "label": "Bundled with this app",
      "source": "first-party app content loaded from approved local descriptors",
      "network_required": false,
      "review_packet_required_for_mutation": true
    },
    "future_live_relay": {
      "id": "future_live_relay",
      "label": "Future relay offer",
      "source": "future opt-in relay can deliver signed offers into the same local projection",
      "network_required": true,
      "review_packet_required_for_mutation": true,
      "future_only": true
    },
    "local_imported": {
      "id": "local_imported",
      "label": "Local file or handoff",
      "source": "signed Workflow Pack file or handoff bundle imported by the recipient",
      "network_required": false,
      "review_packet_required_for_mutation": true
    },
    "org_approved": {
      "id": "org_approved",
      "label": "Approved by your organization",
      "source": "organization Workflow Library allowlist and exact version pin",
      "network_required": false,
      "review_packet_required_for_mutation": true
    },
    "shared_with_you": {
      "id": "shared_with_you",
      "label": "Shared with you",
      "source": "targeted Workflow Pack for a user, organization, template, or cohort",
      "network_required": false,
      "review_packet_required_for_mutation": true
    }
  }
})json";

// Every fault found in the index is reported as an internal error; only the lookups at the end
// report not_found.
IpcErrorDto catalog_error(std::string message) { return IpcErrorDto::internal(std::move(message)); }

// A document of record names every key once.
std::optional<std::string> repeated_key(const base::Json& value) {
  // Walks the whole document depth first and returns the first key seen twice within one object,
  // so {"a":1,"a":2} yields a, while the same key in two sibling objects is allowed.
  if (value.is_array()) {
    for (const auto& item : value.as_array())
      if (auto key = repeated_key(item)) return key;
  } else if (value.is_object()) {
    // The views point into the keys of value, which outlive this loop.
    std::set<std::string_view> seen;
    for (const auto& [key, member] : value.as_object()) {
      if (!seen.insert(key).second) return key;
      if (auto inner = repeated_key(member)) return inner;
    }
  }
  return std::nullopt;
}

// The members of an object in ascending byte order of the key.
std::vector<const base::Json::Member*> sorted_members(const base::Json& object) {
  // Sorting pointers leaves the document untouched; std::string compares characters as unsigned,
  // so keys come out in byte order, e.g. member_ref, skill_id, version, and the stable sort keeps
  // document order for equal keys.
  std::vector<const base::Json::Member*> members;
  for (const auto& member : object.as_object()) members.push_back(&member);
  std::ranges::stable_sort(members, {}, [](const base::Json::Member* m) -> const std::string& { return m->first; });
  return members;
}

// A missing, non-string or blank value fails with the same message naming the key.
std::expected<std::string, IpcErrorDto> json_string(const base::Json& object, std::string_view key) {
  const base::Json* value = object.is_object() ? object.find(key) : nullptr;
  if (!value || !value->is_string() || base::is_blank(value->as_string())) {
    return std::unexpected(catalog_error("Customize catalog missing string " + std::string(key)));
  }
  return value->as_string();
}

// An empty array is accepted; one non-string or blank item fails the whole list.
std::expected<std::vector<std::string>, IpcErrorDto> json_string_list(const base::Json& object, std::string_view key) {
  const base::Json* value = object.is_object() ? object.find(key) : nullptr;
  if (!value || !value->is_array()) return std::unexpected(catalog_error("Customize catalog missing array " + std::string(key)));
  std::vector<std::string> out;
  for (const auto& item : value->as_array()) {
    if (!item.is_string() || base::is_blank(item.as_string())) {
      return std::unexpected(catalog_error("Customize catalog " + std::string(key) + " contains non-string"));
    }
    out.push_back(item.as_string());
  }
  return out;
}

// Only type is required; every other string member becomes a key and value pair in byte order of
// the key, and members of other kinds, such as numbers or objects, are dropped without error. For
// the skill entry this gives member_ref, skill_id, version.
std::expected<CustomizeCatalogRefDto, IpcErrorDto> catalog_ref(const base::Json& value) {
  if (!value.is_object()) return std::unexpected(catalog_error("Customize catalog ref must be an object"));
  const base::Json* type = value.find("type");
  if (!type || !type->is_string()) return std::unexpected(catalog_error("Customize catalog ref missing type"));
  CustomizeCatalogRefDto ref{type->as_string(), {}};
  for (const auto* member : sorted_members(value)) {
    if (member->first == "type" || !member->second.is_string()) continue;
    ref.fields.push_back({member->first, member->second.as_string()});
  }
  return ref;
}

// Both source and decisions are required, though the decisions list may be empty.
std::expected<CustomizeCatalogProvenanceDto, IpcErrorDto> catalog_provenance(const base::Json& value) {
  CustomizeCatalogProvenanceDto provenance;
  provenance.source = TRY(json_string(value, "source"));
  provenance.decisions = TRY(json_string_list(value, "decisions"));
  return provenance;
}

// Texts added to each entry by its kind; the string views refer to literals, so they stay valid
// for the program's whole run.
struct KindTexts {
  std::string_view kind;
  std::string_view section;
  std::string_view label;
  std::vector<std::string> examples;
  std::vector<std::string> related;
};

// Built once on first use and shared by all callers; kind_of hands out pointers into it, which
// stay valid because the vector is never changed.
const std::vector<KindTexts>& kind_texts() {
  static const std::vector<KindTexts> kinds = {
      {"pack",
       "packs",
       "Pack",
       {"Inspect which capabilities this pack would add.", "Review publisher and version details before a later package flow."},
       {"Skills", "Vandrels", "Connectors"}},
      {"skill",
       "skills",
       "Skill",
       {"Inspect how this reusable ability supports a vandrel.",
        "Review the capability boundaries before composing it into a workflow."},
       {"Vandrels", "Review"}},
      {"vandrel",
       "vandrels",
       "Vandrel",
       {"Open this version-pinned workflow from a workspace when inputs are ready.",
        "Review required capabilities and outputs before a governed run."},
       {"Skills", "Outputs"}},
      {"connector",
       "connectors",
       "Connector",
       {"Review what a future connector would need before setup exists.", "Keep any external action behind later approval gates."},
       {"Policy", "Review"}},
  };
  return kinds;
}

// A kind outside the four in the table fails the entry, and with it the whole projection.
std::expected<const KindTexts*, IpcErrorDto> kind_of(std::string_view kind) {
  for (const auto& k : kind_texts())
    if (k.kind == kind) return &k;
  return std::unexpected(catalog_error("unknown Customize catalog kind " + std::string(kind)));
}

// Packs from org_approved, local_imported or shared_with_you are available, bundled vandrels and
// skills are built-in, and anything else, for instance the bundled connector or a pack from
// another channel, is preview.
std::string customize_status_for(std::string_view kind, std::string_view channel) {
  if (kind == "pack" && (channel == "org_approved" || channel == "local_imported" || channel == "shared_with_you")) {
    return "available";
  }
  if ((kind == "vandrel" || kind == "skill") && channel == "bundled") return "built-in";
  return "preview";
}

// With badges the kind label is followed by each badge after a middle dot, e.g. Skill · Bundled ·
// Reusable ability; with none it is the source label then the kind label, e.g. Bundled with this
// app Connector.
std::string customize_subtitle_for(std::string_view kind_label, const std::vector<std::string>& badges,
                                   std::string_view source_label) {
  if (badges.empty()) return std::string(source_label) + " " + std::string(kind_label);
  std::string out(kind_label);
  for (const auto& badge : badges) out += " \u00b7 " + badge;
  return out;
}

// A Verified publisher badge wins over the channel, so the org_approved teamwork pack shows
// Verified publisher rather than the organization line.
std::string customize_publisher_for(std::string_view channel, const std::vector<std::string>& badges) {
  if (std::ranges::find(badges, "Verified publisher") != badges.end()) return "Verified publisher";
  if (channel == "org_approved") return "Approved by your organization";
  return "vandrelsapp";
}

// Falls back to the channel id itself when the channel is missing from the channels object or has
// no string label.
std::string source_label_for(const base::Json& channels, const std::string& channel) {
  const base::Json* found = channels.find(channel);
  if (!found || !found->is_object()) return channel;
  const base::Json* label = found->find("label");
  return label && label->is_string() ? label->as_string() : channel;
}

}  // namespace

std::string_view customize_catalog_index_text() { return kCatalogIndex; }

// Reads id first so every later error can name the entry; guards keeps only boolean members, in
// byte order of the key, and drops the rest without error; title, summary and primary_surface are
// checked last, so an unknown kind is reported before a missing title.
std::expected<CustomizeCatalogEntryDto, IpcErrorDto> customize_catalog_entry(const base::Json& entry,
                                                                             const base::Json& channels) {
  CustomizeCatalogEntryDto out;
  out.id = TRY(json_string(entry, "id"));
  out.kind = TRY(json_string(entry, "kind"));
  out.channel = TRY(json_string(entry, "channel"));
  out.source_label = source_label_for(channels, out.channel);
  out.badges = TRY(json_string_list(entry, "badges"));

  const base::Json* guards = entry.find("guards");
  if (!guards || !guards->is_object()) return std::unexpected(catalog_error("Customize catalog entry " + out.id + " missing guards"));
  for (const auto* member : sorted_members(*guards)) {
    if (member->second.is_bool()) out.guards.push_back({member->first, member->second.as_bool()});
  }
  const base::Json* ref = entry.find("canonical_ref");
  if (!ref) return std::unexpected(catalog_error("Customize catalog entry " + out.id + " missing ref"));
  out.canonical_ref = TRY(catalog_ref(*ref));
  const base::Json* provenance = entry.find("provenance");
  if (!provenance) return std::unexpected(catalog_error("Customize catalog entry " + out.id + " missing provenance"));
  out.provenance = TRY(catalog_provenance(*provenance));

  const KindTexts* kind = TRY(kind_of(out.kind));
  out.section = kind->section;
  out.subtitle = customize_subtitle_for(kind->label, out.badges, out.source_label);
  out.publisher = customize_publisher_for(out.channel, out.badges);
  out.status = customize_status_for(out.kind, out.channel);
  out.examples = kind->examples;
  // capabilities is a copy of the badges, not a separate field of the index.
  out.capabilities = out.badges;
  out.related = kind->related;
  out.title = TRY(json_string(entry, "title"));
  out.summary = TRY(json_string(entry, "summary"));
  out.primary_surface = TRY(json_string(entry, "primary_surface"));
  return out;
}

std::expected<std::vector<CustomizeCatalogEntryDto>, IpcErrorDto> customize_catalog_projection_of(std::string_view document) {
  // Duplicates are kept by the parser so that repeated_key can find and name them; a top-level
  // array or scalar has no entries and fails below.
  auto parsed = base::parse_json(document, base::DuplicateKeys::Keep);
  if (!parsed) return std::unexpected(catalog_error("parse Customize catalog index: " + parsed.error().message));
  if (auto key = repeated_key(*parsed)) {
    return std::unexpected(catalog_error("parse Customize catalog index: duplicate field `" + *key + "`"));
  }
  const base::Json* entries = parsed->is_object() ? parsed->find("entries") : nullptr;
  if (!entries || !entries->is_array()) return std::unexpected(catalog_error("Customize catalog index missing entries"));
  // channels needs no object check of its own, because a document that is not an object has
  // already failed on entries.
  const base::Json* channels = parsed->find("channels");
  if (!channels || !channels->is_object()) return std::unexpected(catalog_error("Customize catalog index missing channels"));
  std::vector<CustomizeCatalogEntryDto> out;
  // The first entry that fails to convert fails the whole projection; entries keep the index's
  // order.
  for (const auto& entry : entries->as_array()) out.push_back(TRY(customize_catalog_entry(entry, *channels)));
  return out;
}

std::expected<std::vector<CustomizeCatalogEntryDto>, IpcErrorDto> customize_catalog_projection() {
  // Parses and converts the compiled index again on every call.
  return customize_catalog_projection_of(kCatalogIndex);
}

// Returns the first field with that key, or nothing when the ref has none.
std::optional<std::string> catalog_ref_field(const CustomizeCatalogEntryDto& entry, std::string_view key) {
  for (const auto& field : entry.canonical_ref.fields)
    if (field.key == key) return field.value;
  return std::nullopt;
}

// Matches only entries in the packs section whose ref has that package_id, e.g.
// pack.pm-teamwork.starter finds the organization-approved teamwork pack; a connector or skill
// never matches.
std::expected<CustomizeCatalogEntryDto, IpcErrorDto> customize_catalog_package_entry(std::string_view package_id) {
  for (auto& entry : TRY(customize_catalog_projection())) {
    if (entry.section == "packs" && catalog_ref_field(entry, "package_id") == package_id) return std::move(entry);
  }
  return std::unexpected(not_found("no catalog pack of package " + std::string(package_id)));
}

// A non-blank workspace id must pass safe_workspace_segment or the request fails; an absent or
// empty section lists every entry, and a section matching nothing, such as tools, gives an empty
// list with Idle state instead of an error.
std::expected<CustomizeCatalogListResp, IpcErrorDto> list_customize_catalog(const CustomizeCatalogListReq& req) {
  if (req.workspace_id && !base::is_blank(*req.workspace_id)) TRYV(safe_workspace_segment(*req.workspace_id));
  CustomizeCatalogListResp resp;
  for (auto& entry : TRY(customize_catalog_projection())) {
    if (!req.section || req.section->empty() || entry.section == *req.section) resp.entries.push_back(std::move(entry));
  }
  resp.ui_state = resp.entries.empty() ? UiStateDto::Idle : UiStateDto::Success;
  return resp;
}

// Searches a fresh projection for an exact id; an unknown id is a not-found error rather than an
// empty response.
std::expected<CustomizeCatalogGetResp, IpcErrorDto> get_customize_catalog_entry(const CustomizeCatalogGetReq& req) {
  for (auto& entry : TRY(customize_catalog_projection())) {
    if (entry.id == req.id) return CustomizeCatalogGetResp{std::move(entry), UiStateDto::Success};
  }
  return std::unexpected(not_found("no catalog entry " + req.id));
}

}  // namespace vandrels::desktop::ipc
