/*
 * Tests the transcript harness. The golden user-stories document is pinned by its SHA-256 digest
 * and its shape. run_once gives equal, fixed outcomes carrying the caller's run id, but only for
 * version 1.0.0. Story grounding is checked before a run starts. A harness comes from create() or
 * straight from a segments/stories pair, and the grounding cases build harnesses from altered
 * pairs.
 */
#include "vandrels/drafting/transcript_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/drafting/published_vandrel.hpp"

namespace vandrels::drafting {
namespace {

namespace c = vandrels::contracts;

TEST(GoldenUserStories, IsTheExactPublishedDocument) {
  const std::string_view golden = golden_user_stories_document();
  auto digest = base::sha256(golden);
  ASSERT_TRUE(digest);
  // The digest is fixed, so a change to any byte of the document fails here.
  EXPECT_EQ(base::to_hex(*digest), "b25ce9811265640ad832fd88d13af9aa9fda6ea43ed80c5f8077500a595c652c");
  EXPECT_EQ(std::count(golden.begin(), golden.end(), '\n'), 63);
  EXPECT_TRUE(golden.starts_with("{\n  \"schema_version\": 1,\n"));
  EXPECT_TRUE(golden.ends_with("\n}\n"));
  // Only newlines and printable ASCII are allowed: no tabs, carriage returns or non-ASCII bytes.
  EXPECT_TRUE(std::all_of(golden.begin(), golden.end(), [](char ch) { return ch == '\n' || (ch >= 0x20 && ch < 0x7f); }));
}

TEST(TranscriptHarness, RunCarriesTheRunIdEverywhereAndTheFixedPlan) {
  const auto harness = F03TranscriptVandrelHarness::create();
  // The empty id and the padded id must come back verbatim, neither trimmed nor refused.
  for (const std::string run_id : {"run-7", "", "  padded  "}) {
    auto outcome = harness.run_once(run_id, c::Semver{1, 0, 0});
    ASSERT_TRUE(outcome) << base::debug_string(outcome.error());
    EXPECT_EQ(outcome->run.run_id, run_id);
    EXPECT_EQ(outcome->run.vandrel_id, "vandrel-transcript-to-stories");
    EXPECT_EQ(outcome->run.pinned_version, (c::Semver{1, 0, 0}));
    EXPECT_EQ(outcome->run.state, c::VandrelRunState::Completed);
    // The timestamps are the fixed values 10 and 11, so the repeated run below can be compared for
    // equality.
    EXPECT_EQ(outcome->run.started_at, 10);
    EXPECT_EQ(outcome->run.finished_at, 11);
    ASSERT_TRUE(outcome->output_bundle);
    EXPECT_EQ(outcome->output_bundle->run_id, run_id);
    EXPECT_EQ(outcome->output_bundle->objects.at(0).review_packet_id, "packet-f03");
    ASSERT_TRUE(outcome->checkpoint_plan);
    EXPECT_EQ(outcome->checkpoint_plan->run_id, run_id);
    ASSERT_EQ(outcome->checkpoint_plan->entries.size(), 2u);
    EXPECT_EQ(outcome->checkpoint_plan->entries[0].checkpoint_id, "checkpoint-f03-pre");
    EXPECT_EQ(outcome->checkpoint_plan->entries[0].phase, c::CheckpointPhase::BeforeRun);
    EXPECT_EQ(outcome->checkpoint_plan->entries[1].checkpoint_id, "checkpoint-f03-run");
    EXPECT_EQ(outcome->checkpoint_plan->entries[1].phase, c::CheckpointPhase::AfterRun);
    EXPECT_EQ(outcome->review_packet_ids, std::vector<c::PacketId>{c::PacketId("packet-f03")});
    EXPECT_EQ(outcome->outputs, outcome->run.outputs);
    EXPECT_EQ(harness.run_once(run_id, c::Semver{1, 0, 0}), outcome) << "repeated runs are equal";
  }
}

TEST(TranscriptHarness, AnyOtherVersionOrNoneIsARuntimeRefusal) {
  const auto harness = F03TranscriptVandrelHarness::create();
  // A different minor version, a patch bump and a missing version must all be refused as Runtime
  // errors.
  const std::vector<std::optional<c::Semver>> versions = {c::Semver{2, 3, 4}, c::Semver{1, 0, 1}, std::nullopt};
  for (const auto& version : versions) {
    auto outcome = harness.run_once("run-1", version);
    ASSERT_FALSE(outcome) << base::debug_string(version);
    EXPECT_TRUE(std::holds_alternative<f03_vandrel_error::Runtime>(outcome.error())) << base::debug_string(version);
  }
  // A missing version is reported as InvalidRun/MissingVersion, while any other version is
  // reported as a bundle mismatch.
  EXPECT_EQ(std::get<f03_vandrel_error::Runtime>(harness.run_once("r", std::nullopt).error()).value,
            c::VandrelRuntimeError(c::vandrel_runtime_error::InvalidRun{c::vandrel_run_error::MissingVersion{}}));
  EXPECT_EQ(std::get<f03_vandrel_error::Runtime>(harness.run_once("r", c::Semver{2, 3, 4}).error()).value,
            c::VandrelRuntimeError(c::vandrel_runtime_error::BundleVandrelMismatch{}));
}

TEST(TranscriptHarness, StoriesMustCiteHeldSegments) {
  const auto fixture = F03TranscriptVandrelHarness::create();
  // Grounding only requires that every segment a story cites is held. A held segment that no story
  // cites is fine.
  EXPECT_TRUE(fixture.validate_story_grounding(fixture.stories())) << "seg-005 is held but cited by no story";
  using Ungrounded = f03_vandrel_error::UngroundedStory;
  struct Case {
    const char* name;
    F03TranscriptVandrelHarness harness;
    std::optional<Ungrounded> refusal;
  };
  std::vector<StoryFixture> third_off = fixture.stories();
  // seg-003 is held, so seg-009 is the first cited segment that is missing. The refusal names that
  // story and that segment.
  third_off[2].segment_ids = {"seg-003", "seg-009", "seg-010"};
  const std::vector<Case> cases = {
      {"third story cites a missing segment", {fixture.segments(), third_off}, Ungrounded{"US-FIXTURE-003", "seg-009"}},
      {"no segments at all", {{}, fixture.stories()}, Ungrounded{"US-FIXTURE-001", "seg-001"}},
      {"a story without segments", {{}, {{"US-EMPTY", {}}}}, std::nullopt},
  };
  for (const Case& test : cases) {
    auto checked = test.harness.validate_story_grounding(test.harness.stories());
    if (!test.refusal) {
      EXPECT_TRUE(checked) << test.name;
      continue;
    }
    ASSERT_FALSE(checked) << test.name;
    EXPECT_EQ(std::get<Ungrounded>(checked.error()), *test.refusal) << test.name;
    // run_once must fail with the same UngroundedStory error, so grounding is checked before any
    // run work.
    auto run = test.harness.run_once("run", c::Semver{1, 0, 0});
    ASSERT_FALSE(run) << test.name;
    EXPECT_EQ(std::get<Ungrounded>(run.error()), *test.refusal) << "the run checks grounding first";
  }
}

}  // namespace
}  // namespace vandrels::drafting
