// Stored payload records to and from the contract records, including the tabular and package
// parts of a stored proposal.
#include <functional>
#include <limits>

#include <gtest/gtest.h>

#include "ipc/review_packets/package_packet.hpp"
#include "ipc/review_packets/review_packet_payload.hpp"
#include "ipc/review_packets/tabular_packet.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace c = contracts;

// True only for a failed result whose error is the GateBlocked kind; another error kind or a
// success gives false. The `template` keyword is needed because `is` is called on a dependent
// type.
template <class T>
bool gate_blocked(const std::expected<T, IpcErrorDto>& r) {
  return !r && r.error().template is<ipc_error::GateBlocked>();
}

// A path made only of white space (spaces, tab, U+00A0, newline) or an empty path is refused. Any
// other path is kept verbatim and yields one whole-file hunk whose new length is the line count,
// raised to at least 1. So "a\nb\n" gives 2 and "" gives 1.
TEST(FilePatchConversion, BackToTheContract) {
  struct Case {
    const char* path;
    const char* new_text;
    bool refused;
    std::uint32_t new_len;
  };
  const Case cases[] = {
      {"   ", "x", true, 0},
      {"\t\u00a0\n", "x", true, 0},  // Unicode white space only
      {"", "x", true, 0},
      {" a.md", "x", false, 1},  // kept with its blank
      {"a.md", "a\nb\n", false, 2},
      {"a.md", "a\nb", false, 2},
      {"a.md", "a\n\nb", false, 3},
      {"a.md", "\n", false, 1},
      {"a.md", "", false, 1},  // an emptied file still has one region
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << '"' << k.path << "\" / \"" << k.new_text << '"');
    // The stored patch holds path, before hash and the full new text, not hunks.
    auto r = PersistedFilePatch{k.path, "sha256:b", k.new_text}.to_contract();
    if (k.refused) {
      EXPECT_TRUE(gate_blocked(r));
      continue;
    }
    ASSERT_TRUE(r);
    // The path comes back exactly as stored, with its leading blank.
    EXPECT_EQ(r->path.text(), k.path);
    EXPECT_EQ(r->before_hash, "sha256:b");
    ASSERT_EQ(r->hunks.size(), 1u);
    EXPECT_EQ(r->hunks[0], (c::Hunk{1, 0, 1, k.new_len, k.new_text}));
  }
}

// Storing keeps only the last hunk's text and drops the others and all their positions; with no
// hunks the stored text is empty.
TEST(FilePatchConversion, IntoThePayloadKeepsTheLastHunk) {
  c::FilePatch patch{c::WorkspaceRelPath("a.md"), "sha256:b", {{1, 1, 1, 1, "one"}, {2, 1, 2, 1, "two"}, {3, 1, 3, 1, "three"}}};
  auto stored = PersistedFilePatch::from_contract(patch);
  EXPECT_EQ(stored, (PersistedFilePatch{"a.md", "sha256:b", "three"}));
  auto back = stored.to_contract();
  ASSERT_TRUE(back);
  // Read back, "three" becomes a single whole-file hunk with old length 0, not its first hunk's
  // {3,1,3,1}.
  EXPECT_EQ(back->hunks, (std::vector<c::Hunk>{{1, 0, 1, 1, "three"}}));
  patch.hunks.clear();
  // With no hunks the stored text is empty, and that still reads back as one region.
  EXPECT_EQ(PersistedFilePatch::from_contract(patch).new_text, "");
}

// If any stored target starts with exactly "artifact:" (case-sensitive), the group becomes
// Artifacts and only those targets survive, with the prefix removed. Otherwise the group becomes
// Files and every target, whatever prefix it has, becomes a file path verbatim. In the first row
// "docs/a.md" is dropped.
TEST(ChangeGroupConversion, TargetsDecideTheGroupKind) {
  using Targets = std::vector<c::ChangeTarget>;
  auto file = [](const char* p) { return c::ChangeTarget(c::change_target::File{c::WorkspaceRelPath(p)}); };
  auto artifact = [](const char* id) { return c::ChangeTarget(c::change_target::Artifact{id}); };
  struct Case {
    std::vector<std::string> stored;
    c::ChangeGroupKind kind;
    Targets targets;
  };
  const Case cases[] = {
      {{"docs/a.md", "artifact:art-1"}, c::ChangeGroupKind::Artifacts, {artifact("art-1")}},
      {{"artifact:a", "docs/a.md", "artifact:b"}, c::ChangeGroupKind::Artifacts, {artifact("a"), artifact("b")}},
      {{"artifact:"}, c::ChangeGroupKind::Artifacts, {artifact("")}},
      {{"Artifact:x"}, c::ChangeGroupKind::Files, {file("Artifact:x")}},
      {{"artifact"}, c::ChangeGroupKind::Files, {file("artifact")}},
      {{"structured:Task", "finding:f-1", "connector:c:d:EmailSend"},
       c::ChangeGroupKind::Files,
       {file("structured:Task"), file("finding:f-1"), file("connector:c:d:EmailSend")}},
  };
  for (const auto& k : cases) {
    // Stored fields in order: id, title, summary, change count, target texts.
    PersistedChangeGroup stored{"g1", "Title", "Summary", 3, k.stored};
    c::ChangeGroup back = stored.to_contract();
    SCOPED_TRACE(k.stored.front());
    EXPECT_EQ(back.kind, k.kind);
    EXPECT_EQ(back.targets, k.targets);
    EXPECT_EQ(back.id, "g1");
    EXPECT_EQ(back.title, "Title");
    EXPECT_EQ(back.summary, "Summary");
    EXPECT_EQ(back.change_count, 3u);
    // Whatever kind and targets come back, the result must satisfy the contract's own group check.
    EXPECT_TRUE(back.validate()) << "a group read back must pass the group check";
  }
}

// Each target is written as text: files as the bare path, and other kinds as a lower-case prefix
// with the kind, id or connector parts joined by colons. The group kind itself is not stored.
TEST(ChangeGroupConversion, IntoThePayloadUsesTheTargetTextForms) {
  c::ChangeGroup group;
  group.id = "g1";
  group.title = "T";
  group.summary = "S";
  group.change_count = 0;
  group.kind = c::ChangeGroupKind::Mixed;
  group.targets = {c::change_target::File{c::WorkspaceRelPath("docs/a.md")},
                   c::change_target::Structured{c::StructuredKind::OpenQuestion},
                   c::change_target::Artifact{"art-1"},
                   c::change_target::Finding{"f-1"},
                   c::change_target::Connector{"mail", "inbox", c::ConnectorAction::CalendarCreateEvent}};
  // The Mixed kind leaves no trace in the stored record, since only targets are kept.
  auto stored = PersistedChangeGroup::from_contract(group);
  EXPECT_EQ(stored, (PersistedChangeGroup{"g1", "T", "S", 0,
                                          {"docs/a.md", "structured:OpenQuestion", "artifact:art-1", "finding:f-1",
                                           "connector:mail:inbox:CalendarCreateEvent"}}));
  // A connector target alone comes back as a file path holding the whole text.
  group.targets = {c::change_target::Connector{"mail", "inbox", c::ConnectorAction::EmailSend}};
  // The round trip loses the connector: with no "artifact:" target present, the text is read back
  // as a file path.
  auto back = PersistedChangeGroup::from_contract(group).to_contract();
  EXPECT_EQ(back.kind, c::ChangeGroupKind::Files);
  EXPECT_EQ(back.targets, (std::vector<c::ChangeTarget>{c::change_target::File{c::WorkspaceRelPath("connector:mail:inbox:EmailSend")}}));
}

// Lower snake, lower camel and Pascal case are accepted. Full capitals, abbreviations, trailing
// blanks, empty text and a missing status are refused. Writing always uses the snake form.
TEST(CheckConversion, StatusSpellings) {
  using S = c::CheckStatus;
  struct Case {
    std::optional<std::string> status;
    std::optional<S> expected;  // nullopt: refused
  };
  const Case cases[] = {
      {"passed", S::Passed},
      {"Passed", S::Passed},
      {"failed", S::Failed},
      {"Failed", S::Failed},
      {"needs_human_checkoff", S::NeedsHumanCheckoff},
      {"needsHumanCheckoff", S::NeedsHumanCheckoff},
      {"NeedsHumanCheckoff", S::NeedsHumanCheckoff},
      {"PASSED", std::nullopt},
      {"pass", std::nullopt},
      {"passed ", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.status.value_or("<null>"));
    // The stored order is name, status, detail, while the contract's is name, detail, status.
    auto r = PersistedCheckResult{"lint", k.status, "detail"}.to_contract();
    if (!k.expected) {
      EXPECT_TRUE(gate_blocked(r));
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (c::CheckResult{"lint", "detail", *k.expected}));
  }
  const std::pair<S, const char*> written[] = {
      {S::Passed, "passed"}, {S::Failed, "failed"}, {S::NeedsHumanCheckoff, "needs_human_checkoff"}};
  for (const auto& [status, text] : written) {
    // Each written status is read back to the same value, so the written spelling is one the
    // reader accepts.
    auto stored = PersistedCheckResult::from_contract({"n", "d", status});
    EXPECT_EQ(stored, (PersistedCheckResult{"n", text, "d"}));
    EXPECT_EQ(stored.to_contract().value().status, status);
  }
}

// Kinds are read in camel, Pascal or snake case; kebab case and capitals are refused. Rendered
// text that is only white space is refused as well, and a missing citation becomes an empty string
// in the contract.
TEST(StructuredWriteConversion, KindsRenderedTextAndCitation) {
  using K = c::StructuredKind;
  struct Case {
    const char* kind;
    const char* rendered;
    std::optional<K> expected;
  };
  const Case cases[] = {
      {"contextFact", "r", K::ContextFact}, {"ContextFact", "r", K::ContextFact}, {"context_fact", "r", K::ContextFact},
      {"task", "r", K::Task},               {"Task", "r", K::Task},               {"artifact", "r", K::Artifact},
      {"Artifact", "r", K::Artifact},       {"finding", "r", K::Finding},         {"Finding", "r", K::Finding},
      {"openQuestion", "r", K::OpenQuestion}, {"OpenQuestion", "r", K::OpenQuestion}, {"open_question", "r", K::OpenQuestion},
      {"context-fact", "r", std::nullopt},  {"TASK", "r", std::nullopt},        {"task", " \n", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.kind);
    // Stored fields: kind text, rendered text, optional citation.
    auto r = PersistedStructuredWrite{k.kind, k.rendered, std::nullopt}.to_contract();
    if (!k.expected) {
      EXPECT_TRUE(gate_blocked(r));
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (c::StructuredWrite{*k.expected, k.rendered, ""}));
  }
  const std::pair<K, const char*> written[] = {{K::ContextFact, "contextFact"}, {K::Task, "task"}, {K::Artifact, "artifact"},
                                               {K::Finding, "finding"}, {K::OpenQuestion, "openQuestion"}};
  // Writing uses the camelCase spelling, and an empty citation is stored as absent rather than as
  // "".
  for (const auto& [kind, text] : written)
    EXPECT_EQ(PersistedStructuredWrite::from_contract({kind, "r", ""}), (PersistedStructuredWrite{text, "r", std::nullopt}));
  // A non-empty citation survives the trip to the store and back.
  auto cited = PersistedStructuredWrite::from_contract({K::Task, "r", "cite-1"});
  EXPECT_EQ(cited.citation, std::optional<std::string>("cite-1"));
  EXPECT_EQ(cited.to_contract().value().citation, "cite-1");
}

// Only the exact lower-case "verified" and "quarantined" are recognised. Any other text,
// capitalised forms included, becomes Unverified, and the stored reason is then dropped. A
// quarantine with no reason gets "publisher quarantined".
TEST(PublisherVerificationConversion, NeverFails) {
  namespace v = c::publisher_verification;
  struct Case {
    PersistedPublisherVerification stored;
    c::PublisherVerification expected;
  };
  const Case cases[] = {
      {{"verified", std::nullopt}, v::Verified{}},
      {{"Verified", std::nullopt}, v::Unverified{}},
      {{"unverified", std::nullopt}, v::Unverified{}},
      {{"anything", "why"}, v::Unverified{}},
      {{"quarantined", std::nullopt}, v::Quarantined{"publisher quarantined"}},
      {{"quarantined", "key revoked"}, v::Quarantined{"key revoked"}},
      {{"Quarantined", "key revoked"}, v::Unverified{}},
  };
  // Reading never produces an error, so results compare as plain values.
  for (const auto& k : cases) EXPECT_EQ(k.stored.to_contract(), k.expected) << k.stored.status;
  EXPECT_EQ(PersistedPublisherVerification::from_contract(v::Verified{}), (PersistedPublisherVerification{"verified", std::nullopt}));
  EXPECT_EQ(PersistedPublisherVerification::from_contract(v::Unverified{}),
            (PersistedPublisherVerification{"unverified", std::nullopt}));
  // Only a quarantine stores a reason; the other two store none.
  EXPECT_EQ(PersistedPublisherVerification::from_contract(v::Quarantined{"k"}), (PersistedPublisherVerification{"quarantined", "k"}));
}

// A baseline proposal that reads cleanly; the members mix lower and Pascal case to show that both
// are read. Each case below edits one field of a fresh copy.
PersistedPackageLifecycleProposal stored_package() {
  PersistedPackageLifecycleProposal p;
  p.action = "install";
  p.package_id = "pkg";
  p.target_version = "1.2.3";
  p.publisher = "ACME";
  p.publisher_verification = {"verified", std::nullopt};
  p.content_hash = "sha256:ff";
  p.affected_members = {"vocabulary", "Compliance", "vandrel", "Connector", "vertical"};
  p.capability_requirements = {"net"};
  p.retention_requirements = {"30d"};
  p.changelog = "Fixes";
  return p;
}

// Both "update" and "Update" mean Upgrade, and Pascal spellings are read. Versions need three
// dot-separated parts, each allowing a leading '+' and fitting 32 bits, so 4294967296 (2^32) is
// refused. Capitalised or unknown member kinds refuse the whole proposal.
TEST(PackageLifecycleConversion, StoredSpellingsAndVersions) {
  using A = c::PackageLifecycleAction;
  struct Case {
    const char* name;
    std::function<void(PersistedPackageLifecycleProposal&)> edit;
    std::function<void(const c::PackageLifecycleProposal&)> check;  // empty: refused
  };
  const Case cases[] = {
      {"as stored", [](auto&) {},
       [](const c::PackageLifecycleProposal& p) {
         EXPECT_EQ(p.action, A::Install);
         EXPECT_EQ(p.target_version, (c::Semver{1, 2, 3}));
         EXPECT_FALSE(p.previous_version);
         EXPECT_EQ(p.affected_members, (std::vector<c::PackKind>{c::PackKind::Vocabulary, c::PackKind::Compliance,
                                                                 c::PackKind::Vandrel, c::PackKind::Connector,
                                                                 c::PackKind::Vertical}));
         EXPECT_EQ(p.publisher_verification, c::PublisherVerification(c::publisher_verification::Verified{}));
         EXPECT_EQ(p.capability_requirements, std::vector<std::string>{"net"});
         EXPECT_EQ(p.retention_requirements, std::vector<std::string>{"30d"});
         EXPECT_EQ(p.changelog, "Fixes");
       }},
      {"update is upgrade", [](auto& p) { p.action = "update"; }, [](const auto& p) { EXPECT_EQ(p.action, A::Upgrade); }},
      {"Update is upgrade", [](auto& p) { p.action = "Update"; }, [](const auto& p) { EXPECT_EQ(p.action, A::Upgrade); }},
      {"Switch", [](auto& p) { p.action = "Switch"; }, [](const auto& p) { EXPECT_EQ(p.action, A::Switch); }},
      {"rollback", [](auto& p) { p.action = "rollback"; }, [](const auto& p) { EXPECT_EQ(p.action, A::Rollback); }},
      {"UPDATE", [](auto& p) { p.action = "UPDATE"; }, nullptr},
      {"remove", [](auto& p) { p.action = "remove"; }, nullptr},
      {"signed version parts", [](auto& p) { p.target_version = "+1.+2.3"; },
       [](const auto& p) { EXPECT_EQ(p.target_version, (c::Semver{1, 2, 3})); }},
      {"previous version", [](auto& p) { p.previous_version = "0.9.0"; },
       [](const auto& p) { EXPECT_EQ(p.previous_version, std::optional(c::Semver{0, 9, 0})); }},
      {"previous version of two parts", [](auto& p) { p.previous_version = "1.2"; }, nullptr},
      {"target version of two parts", [](auto& p) { p.target_version = "1.2"; }, nullptr},
      {"target version too large", [](auto& p) { p.target_version = "4294967296.0.0"; }, nullptr},
      {"member in capitals", [](auto& p) { p.affected_members.push_back("VERTICAL"); }, nullptr},
      {"unknown member", [](auto& p) { p.affected_members.insert(p.affected_members.begin(), "theme"); }, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh copy per case keeps one case's edit from leaking into the next.
    auto stored = stored_package();
    k.edit(stored);
    auto r = stored.to_contract();
    // A case with no check expects the proposal to be refused as gate-blocked.
    if (!k.check) {
      EXPECT_TRUE(gate_blocked(r));
      continue;
    }
    ASSERT_TRUE(r);
    k.check(*r);
  }
}

// Writing normalises what reading tolerated: the action becomes "upgrade", "+1.0.0" loses its
// sign, and members are written in lower case.
TEST(PackageLifecycleConversion, ReadFromTheStoreAndWrittenAgain) {
  // A payload row that says "update" is staged again as "upgrade".
  auto stored = stored_package();
  stored.action = "update";
  stored.previous_version = "+1.0.0";
  auto again = PersistedPackageLifecycleProposal::from_contract(stored.to_contract().value());
  EXPECT_EQ(again.action, "upgrade");
  EXPECT_EQ(again.previous_version, std::optional<std::string>("1.0.0"));
  EXPECT_EQ(again.affected_members,
            (std::vector<std::string>{"vocabulary", "compliance", "vandrel", "connector", "vertical"}));
  EXPECT_EQ(package_lifecycle_action_from_store("Install").value(), c::PackageLifecycleAction::Install);
  EXPECT_EQ(pack_kind_from_store("Vertical").value(), c::PackKind::Vertical);
  // A leading blank is not trimmed, so " vertical" is refused.
  EXPECT_TRUE(gate_blocked(pack_kind_from_store(" vertical")));
}

// A currency amount must be a whole number with at most one sign, no blanks, fraction or exponent,
// and must fit a signed 64-bit integer. It is read back normalised, so "+0100" becomes "100" and
// "-0" becomes "0". Lists may hold only scalars, and a nested list or a bad amount inside refuses
// the whole value.
TEST(TabularConversion, CellValuesAndGateStatus) {
  namespace d = cell_value_dto;
  namespace v = c::cell_value;
  // Every amount uses the same currency code, so only the amount text varies.
  auto currency = [](const char* amount) { return ReconciliationCellValueDto(d::Currency{amount, "EUR"}); };
  struct Case {
    const char* name;
    ReconciliationCellValueDto value;
    std::optional<c::CellValue> expected;  // nullopt: refused
  };
  const Case cases[] = {
      {"text", d::Text{"x"}, c::CellValue(v::Text{"x"})},
      {"enum", d::Enum{"A"}, c::CellValue(v::Enum{"A"})},
      {"date", d::Date{"5.1.2024"}, c::CellValue(v::Date{"5.1.2024"})},
      {"boolean", d::Boolean{true}, c::CellValue(v::Boolean{true})},
      {"plain amount", currency("1200"), c::CellValue(v::Currency{"1200", "EUR"})},
      {"leading plus", currency("+0100"), c::CellValue(v::Currency{"100", "EUR"})},
      {"minus zero", currency("-0"), c::CellValue(v::Currency{"0", "EUR"})},
      {"smallest", currency("-9223372036854775808"), c::CellValue(v::Currency{"-9223372036854775808", "EUR"})},
      {"largest", currency("9223372036854775807"), c::CellValue(v::Currency{"9223372036854775807", "EUR"})},
      {"one beyond the largest", currency("9223372036854775808"), std::nullopt},
      {"one beyond the smallest", currency("-9223372036854775809"), std::nullopt},
      {"empty amount", currency(""), std::nullopt},
      {"sign alone", currency("-"), std::nullopt},
      {"two signs", currency("+-1"), std::nullopt},
      {"blank", currency(" 1"), std::nullopt},
      {"fraction", currency("1.5"), std::nullopt},
      {"exponent", currency("1e3"), std::nullopt},
      {"empty list", d::List{}, c::CellValue(v::List{})},
      {"list of scalars", d::List{{d::Text{"a"}, currency("+7")}},
       c::CellValue(v::List{{c::ScalarCellValue(v::Text{"a"}), c::ScalarCellValue(v::Currency{"7", "EUR"})}})},
      {"list holding a list", d::List{{d::Text{"a"}, d::List{}}}, std::nullopt},
      {"list holding a bad amount", d::List{{currency("x")}}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = cell_value_dto_to_contract(k.value);
    if (!k.expected) {
      EXPECT_TRUE(gate_blocked(r));
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *k.expected);
    // Converting the result back to the stored form and reading it again must give the same value,
    // so the normalised amount is stable.
    EXPECT_EQ(cell_value_dto_to_contract(cell_value_dto_from_contract(*r)).value(), *r);
  }

  using G = c::GateStatus;
  // Lower and Pascal case are accepted; capitals, trailing blanks and empty text are refused. The
  // stored form of each status must read back to the same status.
  const std::pair<const char*, std::optional<G>> statuses[] = {
      {"pending", G::Pending},     {"Pending", G::Pending},   {"confirmed", G::Confirmed}, {"Confirmed", G::Confirmed},
      {"corrected", G::Corrected}, {"Rejected", G::Rejected}, {"gap", G::Gap},             {"Gap", G::Gap},
      {"informational", G::Informational},
      {"CONFIRMED", std::nullopt}, {"confirmed ", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, expected] : statuses) {
    auto r = gate_status_from_store(text);
    if (expected) {
      EXPECT_EQ(r.value(), *expected) << text;
      EXPECT_EQ(gate_status_from_store(gate_status_to_store(*expected)).value(), *expected) << text;
    } else {
      EXPECT_TRUE(gate_blocked(r)) << text;
    }
  }
}

// A baseline cell change with no value, a Pascal-case gate status, and a sureness beyond a
// thousand per mille.
PersistedTabularCellChange stored_cell_change() {
  PersistedTabularCellChange change;
  change.group = "group-r-c";
  change.row = "r";
  change.column = "c";
  change.evidence = {{"cit-1", "p. 2"}};
  change.source_hash = "sha256:0011";
  change.sureness_permille = 1500;  // out of range for the contract's check, not for the conversion
  change.citations = {{"cit-1", "doc-1", std::nullopt, 4, 0, 10, "quoted", "p. 2"}};
  change.gate_status = "Confirmed";
  change.source_hash_current = false;
  return change;
}

// Each stored field must arrive unchanged in the contract record, except that the gate status text
// becomes its enum value.
TEST(TabularConversion, CellChangeFieldByField) {
  auto stored = stored_cell_change();
  auto back = stored.to_contract();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->group, "group-r-c");
  EXPECT_EQ(back->row, "r");
  EXPECT_EQ(back->column.text(), "c");
  // A missing stored value stays missing rather than turning into an empty cell.
  EXPECT_FALSE(back->value);
  EXPECT_EQ(back->evidence, (std::vector<c::EvidenceRef>{{c::CitationId("cit-1"), "p. 2"}}));
  EXPECT_EQ(back->provenance.source_hash, "sha256:0011");
  // The sureness of 1500 passes through unchecked.
  EXPECT_EQ(back->provenance.sureness_permille, std::optional<std::uint16_t>(1500));
  EXPECT_EQ(back->provenance.citations,
            (std::vector<c::TabularCitationProvenance>{
                {c::CitationId("cit-1"), c::VaultDocId("doc-1"), std::nullopt, 4, 0, 10, "quoted", "p. 2"}}));
  EXPECT_EQ(back->gate_status, c::GateStatus::Confirmed);
  // The stored record has no verdict reference, so none appears.
  EXPECT_FALSE(back->verdict_ref);
  EXPECT_FALSE(back->source_hash_current);
  // Written again: the gate status in lower case, the absent value left out.
  auto again = PersistedTabularCellChange::from_contract(*back);
  EXPECT_EQ(again.gate_status, "confirmed");
  // An absent value is left out of the written JSON entirely, not written as null.
  EXPECT_EQ(base::to_json_text(again).find("\"value\""), std::string::npos);
  again.gate_status = "Confirmed";
  EXPECT_EQ(again, stored);

  // The first refused change refuses the whole grid.
  PersistedTabularGridProposal grid{"grid-1", "cp", {0, 0, 0, 0}, {stored, stored}};
  EXPECT_TRUE(grid.to_contract());
  // An unknown gate status in the second change refuses the whole grid.
  grid.changes[1].gate_status = "done";
  EXPECT_TRUE(gate_blocked(grid.to_contract()));
  grid.changes[1] = stored;
  // An empty currency amount in the first change's value refuses the grid just the same.
  grid.changes[0].value = ReconciliationCellValueDto(cell_value_dto::Currency{"", "EUR"});
  EXPECT_TRUE(gate_blocked(grid.to_contract()));
}

// Each proposal kind the store accepts must come back equal after going through the stored record,
// the written payload text, a fresh read, and the contract again.
TEST(ProposalConversion, ContractRoundTripForEveryStorableKind) {
  c::proposal::PatchSet set;
  set.patches.push_back({c::WorkspaceRelPath("a.md"), "sha256:b", {{1, 0, 1, 2, "a\nb\n"}}});
  set.structured_writes.push_back({c::StructuredKind::Finding, "Seen", "cite-1"});

  c::TabularGridProposal grid = PersistedTabularGridProposal{"grid-1", "cp-0", {1, 2, 3, 4}, {stored_cell_change()}}.to_contract().value();
  // A list value and a verdict reference are set here because the baseline change has neither, so
  // the round trip checks both.
  grid.changes[0].value = c::CellValue(c::cell_value::List{{c::ScalarCellValue(c::cell_value::Boolean{false})}});
  grid.changes[0].verdict_ref = "verdict:r:c";

  c::PackageLifecycleProposal package = stored_package().to_contract().value();
  package.previous_version = c::Semver{0, 1, 0};
  package.publisher_verification = c::publisher_verification::Quarantined{"revoked"};

  // Only these three kinds are storable; the next test shows the others refused.
  const c::Proposal proposals[] = {c::Proposal(set), c::Proposal(c::proposal::TabularGrid{grid}),
                                   c::Proposal(c::proposal::PackageLifecycle{package})};
  for (const auto& proposal : proposals) {
    SCOPED_TRACE(proposal.index());
    auto stored = PersistedProposal::from_contract(proposal);
    ASSERT_TRUE(stored);
    PersistedReviewPacketPayload payload;
    payload.proposal = *stored;
    // The payload is written and read as text, so the check covers the stored format, not only the
    // in-memory records.
    auto reread = read_review_packet_payload(write_review_packet_payload(payload));
    ASSERT_TRUE(reread) << reread.error().message;
    auto back = reread->proposal.to_contract();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, proposal);
  }
}

TEST(ProposalConversion, FailuresAreGateBlocked) {
  // Free text, connector sends and QMS records have no stored form, and storing them is refused as
  // gate-blocked.
  EXPECT_TRUE(gate_blocked(PersistedProposal::from_contract(c::proposal::Text{"free text"})));
  EXPECT_TRUE(gate_blocked(PersistedProposal::from_contract(c::proposal::ConnectorSend{})));
  EXPECT_TRUE(gate_blocked(PersistedProposal::from_contract(c::proposal::QmsRecord{})));

  // The first refused element of a patch set decides, patches before structured writes.
  PersistedPatchSetProposal set;
  // The second patch has a blank-only path, which alone refuses the set.
  set.patches = {{"a.md", "h", "x"}, {"  ", "h", "x"}};
  EXPECT_TRUE(gate_blocked(PersistedProposal(set).to_contract()));
  set.patches.pop_back();
  // "chore" is not a structured kind, so this second write refuses the set once the bad patch is
  // gone.
  set.structured_writes = {{"task", "ok", std::nullopt}, {"chore", "ok", std::nullopt}};
  EXPECT_TRUE(gate_blocked(PersistedProposal(set).to_contract()));
  set.structured_writes.pop_back();
  // With both refused elements removed, the set converts.
  EXPECT_TRUE(PersistedProposal(set).to_contract());

  auto package = stored_package();
  package.previous_version = "1.2";
  // A two-part previous version refuses the package proposal through the general proposal record
  // too.
  EXPECT_TRUE(gate_blocked(PersistedProposal(package).to_contract()));
}

}  // namespace
}  // namespace vandrels::desktop::ipc
