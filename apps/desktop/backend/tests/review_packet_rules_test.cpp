// The rules that listing, apply and discard share about a stored Review packet row.
#include <gtest/gtest.h>

#include "ipc/review_packets/review_packet_payload.hpp"

namespace vandrels::desktop::ipc {
namespace {

namespace c = contracts;

// The store reads each status in snake_case and, for the multi-word ones, in camelCase too, and
// also reads "open" as ReadyForReview. It refuses any other letter case, hyphens, a trailing space
// and the empty text, and a refusal is a GateBlocked error rather than a fallback status.
TEST(PacketStatusStore, ReadsAliasesAndWritesSnakeCase) {
  using S = c::PacketStatus;
  // A nullopt expectation marks stored text that must be refused rather than mapped.
  const std::pair<const char*, std::optional<S>> cases[] = {
      {"draft", S::Draft},
      {"ready_for_review", S::ReadyForReview},
      {"readyForReview", S::ReadyForReview},
      {"open", S::ReadyForReview},
      {"changes_requested", S::ChangesRequested},
      {"changesRequested", S::ChangesRequested},
      {"approved", S::Approved},
      {"partially_applied", S::PartiallyApplied},
      {"partiallyApplied", S::PartiallyApplied},
      {"applied", S::Applied},
      {"discarded", S::Discarded},
      {"blocked", S::Blocked},
      {"agent_revising", S::AgentRevising},
      {"agentRevising", S::AgentRevising},
      {"Approved", std::nullopt},
      {"ready-for-review", std::nullopt},
      {"applied ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto r = packet_status_from_store(text);
    // A refused spelling must fail with the GateBlocked kind, so callers see a blocked gate and
    // not some default status.
    if (!expected) {
      ASSERT_FALSE(r) << text;
      EXPECT_TRUE(r.error().is<ipc_error::GateBlocked>()) << text;
      continue;
    }
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, *expected) << text;
  }
  // "open" is accepted only when read: writing the status it yields gives "ready_for_review", so
  // the alias never comes back out of the writer.
  EXPECT_EQ(packet_status_to_store(packet_status_from_store("open").value()), "ready_for_review");
  // One pair per status: the written text is the snake_case form, and reading that text back must
  // give the same status, so every status survives a round trip.
  const std::pair<S, const char*> written[] = {
      {S::Draft, "draft"},         {S::ReadyForReview, "ready_for_review"}, {S::ChangesRequested, "changes_requested"},
      {S::Approved, "approved"},   {S::PartiallyApplied, "partially_applied"}, {S::Applied, "applied"},
      {S::Discarded, "discarded"}, {S::Blocked, "blocked"},                  {S::AgentRevising, "agent_revising"}};
  for (const auto& [status, text] : written) {
    EXPECT_EQ(packet_status_to_store(status), text);
    EXPECT_EQ(packet_status_from_store(text).value(), status);
  }
}

// "agent" is an alias of "agent_run", and both get the same fixed run and adapter ids.
// "workspace_package" becomes an Install package with fixed placeholder values. Any other kind,
// including "agent_run" in another letter case, becomes an AgentRun with the run id
// "stored-review-packet" and the stored kind text as its adapter id.
TEST(PacketSourceStore, KindsAndPlaceholders) {
  namespace s = c::packet_source;
  const std::pair<const char*, c::PacketSource> cases[] = {
      {"agent_run", s::AgentRun{c::RunId("stored-agent-run"), c::AdapterId("claude-code")}},
      {"agent", s::AgentRun{c::RunId("stored-agent-run"), c::AdapterId("claude-code")}},
      {"workspace_package", s::Package{c::PackageLifecycleAction::Install, "stored-workspace-package",
                                       "sha256:stored-workspace-package"}},
      {"handoff", s::AgentRun{c::RunId("stored-review-packet"), c::AdapterId("handoff")}},
      {"studio_publish", s::AgentRun{c::RunId("stored-review-packet"), c::AdapterId("studio_publish")}},
      {"Agent_Run", s::AgentRun{c::RunId("stored-review-packet"), c::AdapterId("Agent_Run")}},
  };
  // There is no failing case here: every kind text maps to some source.
  for (const auto& [kind, expected] : cases) EXPECT_EQ(packet_source_from_store(kind), expected) << kind;
}

// When the status reads as applied or partially applied and the last apply recorded a post-apply
// checkpoint, that checkpoint is the base. Otherwise the row's base wins over the payload's base.
TEST(EffectiveBase, AfterAnApplyThePostApplyCheckpointWins) {
  // Builds a payload that sets only the two fields the rule reads.
  auto payload = [](std::optional<std::string> base, std::optional<PersistedApplyRecord> last) {
    PersistedReviewPacketPayload p;
    p.base_checkpoint_id = std::move(base);
    p.last_apply = std::move(last);
    return p;
  };
  // The two records differ only in whether their second field, the post-apply checkpoint, is set.
  const PersistedApplyRecord with_post{"pre", "post", {"g1"}};
  const PersistedApplyRecord without_post{"pre", std::nullopt, {"g1"}};
  struct Case {
    const char* status;
    std::optional<std::string> row;
    PersistedReviewPacketPayload payload;
    std::optional<std::string> expected;
  };
  // In the "approved" rows the post checkpoint is ignored even though it exists. The "Applied" row
  // fails to parse as a status, so it falls back to the row and payload bases, which are both
  // empty, and it gives nullopt even though a post checkpoint is set.
  const Case cases[] = {
      {"applied", "row", payload("pay", with_post), "post"},
      {"partially_applied", std::nullopt, payload("pay", with_post), "post"},
      {"partiallyApplied", "row", payload(std::nullopt, with_post), "post"},
      {"approved", "row", payload("pay", with_post), "row"},
      {"approved", std::nullopt, payload("pay", with_post), "pay"},
      {"applied", "row", payload("pay", without_post), "row"},
      {"applied", std::nullopt, payload("pay", std::nullopt), "pay"},
      {"Applied", std::nullopt, payload(std::nullopt, with_post), std::nullopt},
      {"draft", std::nullopt, payload(std::nullopt, std::nullopt), std::nullopt},
  };
  for (const auto& k : cases)
    EXPECT_EQ(effective_packet_base_checkpoint_id(k.row, k.payload, k.status), k.expected)
        << k.status << " row=" << k.row.value_or("<none>");
}

// The targets are ambiguous as soon as any target text occurs more than once across all groups,
// and that includes twice within one group. Artifact targets count like paths. The texts are
// compared byte for byte, with no path normalising or case folding.
TEST(GroupTargets, AmbiguityAndTheTargetMap) {
  using Groups = std::vector<PersistedChangeGroup>;
  auto group = [](const char* id, std::vector<std::string> targets) {
    // Only the id and the targets vary; the other fields are fixed filler.
    return PersistedChangeGroup{id, "T", "S", 1, std::move(targets)};
  };
  struct Case {
    const char* name;
    Groups groups;
    bool ambiguous;
  };
  const Case cases[] = {
      {"disjoint", {group("g1", {"docs/a.md"}), group("g2", {"docs/b.md", "artifact:x"})}, false},
      {"two groups, one path", {group("g1", {"docs/a.md"}), group("g2", {"docs/a.md"})}, true},
      {"one group names a path twice", {group("g1", {"docs/a.md", "docs/a.md"})}, true},
      {"artifact targets count too", {group("g1", {"artifact:x"}), group("g2", {"artifact:x"})}, true},
      {"texts compare exactly", {group("g1", {"docs/a.md"}), group("g2", {"./docs/a.md", "Docs/a.md"})}, false},
      {"no groups", {}, false},
  };
  for (const auto& k : cases) EXPECT_EQ(has_ambiguous_group_targets(k.groups), k.ambiguous) << k.name;

  // Each target maps to the ids of the groups that name it, in group order and then in target
  // order, with repeats kept. "a" is named by g2 once and then by g1 twice, so it maps to g2, g1,
  // g1.
  Groups groups = {group("g2", {"b", "a"}), group("g1", {"a", "a"})};
  using Map = std::map<std::string, std::vector<std::string>>;
  EXPECT_EQ(group_ids_by_target_path(groups), (Map{{"a", {"g2", "g1", "g1"}}, {"b", {"g2"}}}));
}

// The kind must be a string in camelCase, and only its first letter may be either case, so
// snake_case and all-caps spellings fail. Only autoResolved needs "rendered": a string that is not
// blank, where the ideographic space counts as blank too. The other kinds ignore "rendered", even
// when it is empty. Non-objects fail.
TEST(ConflictResolution, ValidKindsAndUnresolvedConflicts) {
  const std::pair<const char*, bool> resolutions[] = {
      {R"({"kind":"takeOurs"})", true},
      {R"({"kind":"TakeTheirs"})", true},
      {R"({"kind":"keepBoth"})", true},
      {R"({"kind":"Manual"})", true},
      {R"({"kind":"denyReScope"})", true},
      {R"({"kind":"DenyReScope","rendered":""})", true},
      {R"({"kind":"autoResolved","rendered":"x"})", true},
      {R"({"kind":"AutoResolved","rendered":" x "})", true},
      {R"({"kind":"autoResolved","rendered":"  "})", false},
      {R"({"kind":"autoResolved","rendered":"\u3000"})", false},
      {R"({"kind":"autoResolved"})", false},
      {R"({"kind":"autoResolved","rendered":1})", false},
      {R"({"kind":"take_ours"})", false},
      {R"({"kind":"TAKEOURS"})", false},
      {R"({"kind":1})", false},
      {R"({})", false},
      {R"(null)", false},
      {R"("takeOurs")", false},
  };
  // Every text here is valid JSON, so value() always holds and only the resolution rule is being
  // tested.
  for (const auto& [text, valid] : resolutions) EXPECT_EQ(valid_conflict_resolution(base::parse_json(text).value()), valid) << text;

  // Parses a JSON array literal into the list of conflict entries.
  auto conflicts = [](const char* text) { return base::parse_json(text).value().as_array(); };
  // An empty conflict list has nothing unresolved.
  EXPECT_FALSE(payload_has_unresolved_conflicts({}));
  EXPECT_FALSE(payload_has_unresolved_conflicts(conflicts(R"([{"resolution":{"kind":"manual"}},{"resolution":{"kind":"keepBoth"}}])")));
  // A single entry without a resolution makes the whole list unresolved, even when the others are
  // resolved.
  EXPECT_TRUE(payload_has_unresolved_conflicts(conflicts(R"([{"resolution":{"kind":"manual"}},{"id":"c-2"}])")));
  // Null, an invalid resolution, and an entry that is not an object all count as unresolved.
  EXPECT_TRUE(payload_has_unresolved_conflicts(conflicts(R"([{"resolution":null}])")));
  EXPECT_TRUE(payload_has_unresolved_conflicts(conflicts(R"([{"resolution":{"kind":"autoResolved","rendered":"  "}}])")));
  EXPECT_TRUE(payload_has_unresolved_conflicts(conflicts(R"(["resolution"])")));
}

// The table lists every variant in declaration order. NotFound, BaseMoved and Conflict keep their
// own kind, Forbidden and WritebackRefused become Forbidden, Store becomes an internal error, and
// all the rest become GateBlocked.
TEST(ReviewPacketErrorMapping, EveryVariant) {
  namespace e = c::review_packet_error;
  enum Want { kNotFound, kGate, kBaseMoved, kConflict, kForbidden, kInternal };
  const std::pair<c::ReviewPacketError, Want> cases[] = {
      {e::NotFound{"p"}, kNotFound},
      {e::GateBlocked{}, kGate},
      {e::BaseMoved{"a", "b"}, kBaseMoved},
      {e::Conflict{{"c-1"}}, kConflict},
      {e::ProposalCheck{"why"}, kGate},
      {e::Forbidden{}, kForbidden},
      {e::GroupTitleBlank{"g"}, kGate},
      {e::GroupSummaryBlank{"g"}, kGate},
      {e::GroupEmpty{"g"}, kGate},
      {e::GroupWithoutTargets{"g"}, kGate},
      {e::TargetNotAllowed{"g", 3, c::ChangeGroupKind::Files}, kGate},
      {e::MissingBaseCheckpoint{}, kGate},
      {e::NoChangeGroups{}, kGate},
      {e::MissingCreatedAt{}, kGate},
      {e::MissingAuditRef{}, kGate},
      {e::WritebackRefused{}, kForbidden},
      {e::UnsupportedProposal{}, kGate},
      {e::ActionRefused{"TerminalStatus(Applied)"}, kGate},
      {e::Store{c::StoreError{"write a.md: No space left on device"}}, kInternal},
  };
  // Ties the table length to the number of variants, so adding a variant fails to compile until
  // the table gains a row for it.
  static_assert(std::variant_size_v<c::ReviewPacketError::variant> == std::extent_v<decltype(cases)>);
  // Each error's code() must equal its index in the table, so the table order must follow the
  // variant order.
  for (std::uint32_t position = 0; const auto& [error, want] : cases) {
    SCOPED_TRACE(position);
    EXPECT_EQ(error.code(), position++);
    IpcErrorDto mapped = review_packet_error_to_ipc(error);
    switch (want) {
      case kNotFound: EXPECT_TRUE(mapped.is<ipc_error::NotFound>()); break;
      case kGate: EXPECT_TRUE(mapped.is<ipc_error::GateBlocked>()); break;
      case kBaseMoved: EXPECT_TRUE(mapped.is<ipc_error::BaseMoved>()); break;
      case kConflict: EXPECT_TRUE(mapped.is<ipc_error::Conflict>()); break;
      case kForbidden: EXPECT_TRUE(mapped.is<ipc_error::Forbidden>()); break;
      case kInternal:
        // The store's own message is kept whole behind a "store error: " prefix.
        EXPECT_EQ(mapped.internal_message(), "store error: write a.md: No space left on device");
        break;
    }
  }
}

}  // namespace
}  // namespace vandrels::desktop::ipc
