// The Customize catalog projected from the compiled-in index, and from altered copies of it
// that break one rule each.
#include "ipc/customize/customize_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vandrels::desktop::ipc {
namespace {

// True only when the result holds an error and that error is the Alt alternative; a success never
// counts as a failure.
template <class Alt, class T>
bool fails_with(const std::expected<T, IpcErrorDto>& result) {
  return !result && std::holds_alternative<Alt>(result.error());
}

// Gives "<ok>" on success, the message of an Internal error, or the debug form of any other error,
// so a single string column can hold the expected outcome of every case, successes included.
template <class T>
std::string internal_text(const std::expected<T, IpcErrorDto>& result) {
  if (result) return "<ok>";
  const auto* internal = std::get_if<ipc_error::Internal>(&result.error());
  return internal ? internal->message : debug_form(result.error());
}

std::vector<std::string> keys_of(const std::vector<CustomizeCatalogRefFieldDto>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields) out.push_back(f.key);
  return out;
}

std::vector<std::string> ids_of(const std::vector<CustomizeCatalogEntryDto>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.id);
  return out;
}

// The compiled-in document with one text replaced (the text must occur).
std::string altered(std::string_view from, std::string_view to) {
  // Only the first occurrence is replaced. When the text is absent, the expectation fails and the
  // unchanged document comes back, so the calling test still runs.
  std::string text(customize_catalog_index_text());
  auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(CustomizeCatalog, ProjectionOfTheCompiledIndex) {
  // One expected entry per projected row, in projection order: connectors, then packs, then
  // vandrels, then skills, which is not the order of the ids.
  struct Row {
    const char* id;
    const char* section;
    const char* status;
    const char* publisher;
    const char* source_label;
    const char* subtitle;
    std::vector<std::string> related;
    // Each expected key list is in alphabetical order, so the projection must list reference
    // fields sorted by key.
    std::vector<std::string> ref_keys;
  };
  const Row golden[] = {
      {"connector.calendar-preview.local", "connectors", "preview", "vandrelsapp", "Bundled with this app",
       "Connector \u00b7 Preview \u00b7 Review gated", {"Policy", "Review"}, {"capability_kind", "connector_id"}},
      {"pack.concierge-shared.bundle.v1", "packs", "available", "vandrelsapp", "Shared with you",
       "Pack \u00b7 Workflow Pack \u00b7 Shared with you \u00b7 Local-first handoff", {"Skills", "Vandrels", "Connectors"},
       {"package_id", "publisher_ref", "targeting_ref", "version"}},
      {"pack.pm-teamwork.bundle.v1", "packs", "available", "Verified publisher", "Approved by your organization",
       "Pack \u00b7 Workflow Pack \u00b7 Verified publisher \u00b7 Approved by your organization",
       {"Skills", "Vandrels", "Connectors"}, {"content_hash_ref", "package_id", "publisher_ref", "version"}},
      {"vandrel.transcript-to-user-stories.v1", "vandrels", "built-in", "vandrelsapp", "Bundled with this app",
       "Vandrel \u00b7 Bundled \u00b7 Version pinned", {"Skills", "Outputs"}, {"registry", "vandrel_id", "version"}},
      {"skill.grounded-story-extraction.v1", "skills", "built-in", "vandrelsapp", "Bundled with this app",
       "Skill \u00b7 Bundled \u00b7 Reusable ability", {"Vandrels", "Review"}, {"member_ref", "skill_id", "version"}},
  };
  auto entries = customize_catalog_projection();
  ASSERT_TRUE(entries) << debug_form(entries.error());
  // The size is asserted first, so indexing golden by the entry index stays in range.
  ASSERT_EQ(entries->size(), std::size(golden));
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& e = (*entries)[i];
    const auto& g = golden[i];
    SCOPED_TRACE(g.id);
    EXPECT_EQ(e.id, g.id);
    EXPECT_EQ(e.section, g.section);
    EXPECT_EQ(e.status, g.status);
    EXPECT_EQ(e.publisher, g.publisher);
    EXPECT_EQ(e.source_label, g.source_label);
    EXPECT_EQ(e.subtitle, g.subtitle);
    EXPECT_EQ(e.related, g.related);
    EXPECT_EQ(keys_of(e.canonical_ref.fields), g.ref_keys);
    // Every entry is expected to carry the same list as capabilities and as badges.
    EXPECT_EQ(e.capabilities, e.badges);
    EXPECT_EQ(e.examples.size(), 2u);
  }
  const auto& connector = (*entries)[0];
  EXPECT_EQ(connector.canonical_ref.ref_type, "connector_descriptor");
  // The guards are also expected sorted by name, each with its boolean value.
  EXPECT_EQ(connector.guards, (std::vector<CustomizeCatalogGuardDto>{{"catalog_is_projection_only", true},
                                                                     {"credential_collection_wired", false},
                                                                     {"live_auth_wired", false},
                                                                     {"propose_out_requires_review_packet", true},
                                                                     {"review_packet_required_for_mutation", true}}));
  EXPECT_EQ(connector.provenance.decisions, (std::vector<std::string>{"D20", "D87"}));
  EXPECT_EQ((*entries)[2].examples, (std::vector<std::string>{"Inspect which capabilities this pack would add.",
                                                              "Review publisher and version details before a later package flow."}));

  // The written record: camelCase keys in field order.
  const std::string json = base::to_json_text((*entries)[4]);
  // Cutting at the first ",\"title\"" checks that id, kind and section come first, in that order,
  // and that title follows. If title were missing, find would give npos and substr would keep the
  // whole text, so the comparison would fail.
  EXPECT_EQ(json.substr(0, json.find(",\"title\"")), R"({"id":"skill.grounded-story-extraction.v1","kind":"skill","section":"skills")");
  EXPECT_NE(json.find(R"("canonicalRef":{"refType":"skill","fields":[{"key":"member_ref","value":"PackMembers.skills"})"),
            std::string::npos);
}

// The table shows that a section must match exactly, with case and spaces counted. An unknown
// section gives an empty list with Idle, not an error. An absent, empty or all-blank workspace id
// lists everything, and an id naming no workspace still lists. Ids holding a slash, a backslash,
// ".", ".." or a leading space are refused.
TEST(CustomizeCatalog, ListFiltersByTheExactSectionAndChecksOnlyANonBlankWorkspaceId) {
  struct Case {
    std::optional<std::string> workspace_id;
    std::optional<std::string> section;
    std::vector<std::string> ids;  // empty with Forbidden when refused
    UiStateDto ui_state;
    bool forbidden = false;
  };
  const std::vector<std::string> all = {"connector.calendar-preview.local", "pack.concierge-shared.bundle.v1",
                                        "pack.pm-teamwork.bundle.v1", "vandrel.transcript-to-user-stories.v1",
                                        "skill.grounded-story-extraction.v1"};
  const std::vector<std::string> packs = {"pack.concierge-shared.bundle.v1", "pack.pm-teamwork.bundle.v1"};
  const Case cases[] = {
      {std::nullopt, std::nullopt, all, UiStateDto::Success},
      {std::nullopt, "", all, UiStateDto::Success},
      {std::nullopt, "packs", packs, UiStateDto::Success},
      {std::nullopt, "Packs", {}, UiStateDto::Idle},
      {std::nullopt, " packs", {}, UiStateDto::Idle},
      {std::nullopt, "pack", {}, UiStateDto::Idle},
      {"no-such-workspace", "skills", {"skill.grounded-story-extraction.v1"}, UiStateDto::Success},
      {"  \t", std::nullopt, all, UiStateDto::Success},
      {"", std::nullopt, all, UiStateDto::Success},
      {"a/b", std::nullopt, {}, UiStateDto::Idle, true},
      {"a\\b", std::nullopt, {}, UiStateDto::Idle, true},
      {"..", std::nullopt, {}, UiStateDto::Idle, true},
      {".", "packs", {}, UiStateDto::Idle, true},
      {" ws", std::nullopt, {}, UiStateDto::Idle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace_id.value_or("<none>") + " / " + c.section.value_or("<none>"));
    auto listed = list_customize_catalog(CustomizeCatalogListReq{c.workspace_id, c.section});
    // A refused call returns no list, so only the error kind is checked.
    if (c.forbidden) {
      EXPECT_TRUE(fails_with<ipc_error::Forbidden>(listed));
      continue;
    }
    ASSERT_TRUE(listed) << debug_form(listed.error());
    EXPECT_EQ(ids_of(listed->entries), c.ids);
    EXPECT_EQ(listed->ui_state, c.ui_state);
  }
}

// Both lookups compare exactly: a trailing space, a different case, a version text or another
// kind's package id all give NotFound. Package ids map to catalog entry ids that differ from them.
TEST(CustomizeCatalog, GetAndPackageLookupMatchExactly) {
  auto got = get_customize_catalog_entry({"pack.pm-teamwork.bundle.v1"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->entry.title, "Teamwork starter Workflow Pack");
  EXPECT_EQ(got->ui_state, UiStateDto::Success);
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(get_customize_catalog_entry({""})));
  EXPECT_TRUE(fails_with<ipc_error::NotFound>(get_customize_catalog_entry({"pack.pm-teamwork.bundle.v1 "})));

  EXPECT_EQ(customize_catalog_package_entry("pack.pm-teamwork.starter").value().id, "pack.pm-teamwork.bundle.v1");
  EXPECT_EQ(customize_catalog_package_entry("pack.concierge.deadline-cockpit").value().id, "pack.concierge-shared.bundle.v1");
  for (const char* other : {"1.0.0", "vandrel-transcript-to-stories", "skill-grounded-story-extraction", "Pack.pm-teamwork.starter"}) {
    EXPECT_TRUE(fails_with<ipc_error::NotFound>(customize_catalog_package_entry(other))) << other;
  }
}

// Each case swaps one snippet of the compiled document and expects one Internal message for the
// whole projection. A blank badge counts as a non-string, a title of spaces counts as missing, and
// kind is case-sensitive. Empty decisions give "<ok>", and a repeated field is refused while
// parsing.
TEST(CustomizeCatalog, ABrokenDocumentFailsTheWholeProjection) {
  struct Case {
    const char* from;
    const char* to;
    const char* error;
  };
  // Where an object is swapped for a number or an array, the old opening brace is kept under a new
  // key "x", so the document still parses and only the rule under test is broken.
  const Case cases[] = {
      {R"("badges": ["Preview", "Review gated"])", R"("badges": ["Preview", " "])", "Customize catalog badges contains non-string"},
      {R"("badges": ["Preview", "Review gated"])", R"("badges": ["Preview", 3])", "Customize catalog badges contains non-string"},
      {R"("badges": ["Preview", "Review gated"])", R"("badges": "Preview")", "Customize catalog missing array badges"},
      {R"("title": "Calendar proposals")", R"("title": "  ")", "Customize catalog missing string title"},
      {R"("kind": "skill")", R"("kind": "Skill")", "unknown Customize catalog kind Skill"},
      {R"("type": "skill",)", "", "Customize catalog ref missing type"},
      {R"("canonical_ref": {
        "type": "skill",)", R"("canonical_ref": 4, "x": {)", "Customize catalog ref must be an object"},
      {R"("source": "first-party bundled descriptor",)", "", "Customize catalog missing string source"},
      {R"("decisions": ["D20", "D65", "D88"])", R"("decisions": [])", "<ok>"},
      {R"("entries": [)", R"("entriez": [)", "Customize catalog index missing entries"},
      {R"("channels": {)", R"("channels": [], "x": {)", "Customize catalog index missing channels"},
      {R"("guards": {
        "catalog_is_projection_only": true,
        "review_packet_required_for_mutation": true,
        "reusable_block": true,)",
       R"("guardz": {
        "reusable_block": true,)",
       "Customize catalog entry skill.grounded-story-extraction.v1 missing guards"},
      {R"("id": "skill.grounded-story-extraction.v1",)", R"("id": "skill.grounded-story-extraction.v1", "id": "x",)",
       "parse Customize catalog index: duplicate field `id`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(internal_text(customize_catalog_projection_of(altered(c.from, c.to))), c.error) << c.to;
  }
}

TEST(CustomizeCatalog, LenientPartsOfAnEntry) {
  // An unknown channel keeps its text as the label; empty badges give the label-and-kind
  // subtitle; a guard or reference member of another type is left out.
  std::string text = altered(R"("channel": "bundled",
      "title": "Grounded story extraction")",
                             R"("channel": "elsewhere",
      "title": "Grounded story extraction")");
  // 41, 22 and 34 are the exact lengths of the searched snippets. For example, the quoted
  // reusable_block name is 16, ": " is 2 and true is 4, which makes 22.
  text.replace(text.find(R"("badges": ["Bundled", "Reusable ability"])"), 41, R"("badges": [])");
  text.replace(text.find(R"("reusable_block": true)"), 22, R"("reusable_block": "yes")");
  text.replace(text.find(R"("member_ref": "PackMembers.skills")"), 34, R"("member_ref": 7)");
  auto entries = customize_catalog_projection_of(text);
  ASSERT_TRUE(entries) << debug_form(entries.error());
  // The skill entry comes last in projection order, so back() is the altered entry.
  const auto& skill = entries->back();
  EXPECT_EQ(skill.source_label, "elsewhere");
  EXPECT_EQ(skill.subtitle, "elsewhere Skill");
  // With the unknown channel, the status becomes preview instead of built-in.
  EXPECT_EQ(skill.status, "preview");
  EXPECT_TRUE(skill.badges.empty());
  // member_ref now holds a number, so it is dropped and only the string-valued keys remain.
  EXPECT_EQ(keys_of(skill.canonical_ref.fields), (std::vector<std::string>{"skill_id", "version"}));
  // The guard whose value became a string is dropped; the boolean guards stay.
  EXPECT_EQ(skill.guards.size(), 3u);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
