/*
 * Tests the reading and writing of persisted review packet payloads stored as JSON text.
 * read_review_packet_payload turns text into a PersistedReviewPacketPayload or an error whose
 * message, with line and column, is compared word for word. write_review_packet_payload turns a
 * payload back into text with a fixed key order. Reader cases cover defaults for absent keys,
 * refusal of null where a value is required, integer range limits, duplicate keys, records given
 * as arrays instead of objects, and a nesting bound. Writer cases check the exact output and that
 * read, write and read again all agree.
 */
#include "ipc/review_packets/review_packet_payload.hpp"

#include <functional>

#include <gtest/gtest.h>

namespace vandrels::desktop::ipc {
namespace {

using Payload = PersistedReviewPacketPayload;

// An empty patch set, used wherever the proposal itself is not under test.
constexpr const char* kPatchSetProposal = R"({"kind":"patchSet","patches":[]})";

// A payload around one proposal, groups and extra top-level keys, as a producer would store it.
std::string payload_text(std::string_view proposal, std::string_view groups = "[]", std::string_view extra = "") {
  // Keys come out as proposal, then groupedChanges, then `extra` copied verbatim, so a non-empty
  // `extra` must start with a comma. For example, payload_text(kPatchSetProposal) gives
  // {"proposal":{...},"groupedChanges":[]}. Expected error columns below count from the start of
  // this built string, so changing its prefix shifts every one of them.
  return std::string(R"({"proposal":)") + std::string(proposal) + R"(,"groupedChanges":)" + std::string(groups) +
         std::string(extra) + "}";
}

// Folds a read into one string, so a table case compares "<ok>" or the exact message. A text
// expected to fail but accepted then shows up as "<ok>" in the mismatch.
std::string read_error(const std::string& text) {
  auto r = read_review_packet_payload(text);
  return r ? std::string("<ok>") : r.error().message;
}

// std::get throws std::bad_variant_access if the proposal holds another kind, so call this only on
// payloads known to hold a patch set.
const PersistedPatchSetProposal& patch_set(const Payload& p) { return std::get<PersistedPatchSetProposal>(p.proposal); }

// Absent keys take defaults, explicit null for a required value is refused, and null for an
// optional value reads as empty.
TEST(ReviewPacketPayloadReader, DefaultsAndNulls) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const Payload&)> check;  // empty: the text must be refused with `error`
    // Read only when `check` is empty; the empty default keeps the accepted cases short.
    const char* error = "";
  };
  // A patch without beforeHash, to observe the default the reader fills in.
  const std::string one_patch = R"({"kind":"patchSet","patches":[{"path":"a.md","newText":"x"}]})";
  const Case cases[] = {
      {"only proposal and groups", payload_text(kPatchSetProposal),
       [](const Payload& p) {
         // With only the two required keys, the optional fields stay empty and a patch set without
         // structured_writes reads as having none.
         EXPECT_FALSE(p.base_checkpoint_id);
         EXPECT_TRUE(p.checks.empty());
         EXPECT_TRUE(p.conflicts.empty());
         EXPECT_TRUE(p.approvals.empty());
         EXPECT_FALSE(p.last_apply);
         EXPECT_TRUE(patch_set(p).patches.empty());
         EXPECT_TRUE(patch_set(p).structured_writes.empty());
       }},
      {"missing beforeHash", payload_text(one_patch),
       [](const Payload& p) { EXPECT_EQ(patch_set(p).patches.at(0).before_hash, "sha256:unrecorded"); }},
      {"null beforeHash", payload_text(R"({"kind":"patchSet","patches":[{"path":"a.md","beforeHash":null,"newText":"x"}]})"),
       nullptr, "invalid type: null, expected a string at line 1 column 74"},
      {"default changeCount", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","targets":[]}])"),
       [](const Payload& p) { EXPECT_EQ(p.grouped_changes.at(0).change_count, 1u); }},
      {"changeCount zero is kept", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","changeCount":0,"targets":[]}])"),
       [](const Payload& p) { EXPECT_EQ(p.grouped_changes.at(0).change_count, 0u); }},
      {"changeCount largest", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","changeCount":4294967295,"targets":[]}])"),
       [](const Payload& p) { EXPECT_EQ(p.grouped_changes.at(0).change_count, 4294967295u); }},
      {"changeCount negative", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","changeCount":-1,"targets":[]}])"),
       nullptr, "invalid value: integer `-1`, expected u32 at line 1 column 115"},
      {"changeCount fraction", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","changeCount":1.5,"targets":[]}])"),
       nullptr, "invalid type: floating point `1.5`, expected u32 at line 1 column 116"},
      {"changeCount too large", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","changeCount":4294967296,"targets":[]}])"),
       nullptr, "invalid value: integer `4294967296`, expected u32 at line 1 column 123"},
      {"changeCount null", payload_text(kPatchSetProposal, R"([{"id":"g","title":"T","summary":"S","changeCount":null,"targets":[]}])"),
       nullptr, "invalid type: null, expected u32 at line 1 column 117"},
      {"null check status parses", payload_text(kPatchSetProposal, "[]", R"(,"checks":[{"name":"lint","status":null}])"),
       [](const Payload& p) {
         // Null status reads the same as an absent one, and an absent detail reads as the empty
         // string.
         EXPECT_FALSE(p.checks.at(0).status);
         EXPECT_EQ(p.checks.at(0).detail, "");
       }},
      {"missing check status", payload_text(kPatchSetProposal, "[]", R"(,"checks":[{"detail":"d","name":"lint"}])"),
       [](const Payload& p) {
         // Without status the other keys of the check are still read; detail is kept as given.
         EXPECT_FALSE(p.checks.at(0).status);
         EXPECT_EQ(p.checks.at(0).detail, "d");
       }},
      {"null checks list", payload_text(kPatchSetProposal, "[]", R"(,"checks":null)"), nullptr,
       "invalid type: null, expected a sequence at line 1 column 78"},
      {"null base and last apply", payload_text(kPatchSetProposal, "[]", R"(,"baseCheckpointId":null,"lastApply":null)"),
       [](const Payload& p) {
         EXPECT_FALSE(p.base_checkpoint_id);
         EXPECT_FALSE(p.last_apply);
       }},
      {"last apply without post checkpoint",
       payload_text(kPatchSetProposal, "[]", R"(,"lastApply":{"preCheckpointId":"c1","appliedGroupIds":["g"]})"),
       [](const Payload& p) {
         // ASSERT leaves the lambda before last_apply is dereferenced when it is empty.
         ASSERT_TRUE(p.last_apply);
         EXPECT_EQ(p.last_apply->pre_checkpoint_id, "c1");
         EXPECT_FALSE(p.last_apply->post_checkpoint_id);
       }},
      {"last apply without applied groups", payload_text(kPatchSetProposal, "[]", R"(,"lastApply":{"preCheckpointId":"c1"})"),
       nullptr, "missing field `appliedGroupIds` at line 1 column 101"},
      {"structured write citation null",
       payload_text(R"({"kind":"patchSet","patches":[],"structured_writes":[{"kind":"task","rendered":"r","citation":null}]})"),
       [](const Payload& p) { EXPECT_FALSE(patch_set(p).structured_writes.at(0).citation); }},
      {"surenessPermille above 1000 still reads",
       payload_text(R"({"kind":"tabularGrid","grid":"g","base_checkpoint":"c","changes":[{"group":"g","row":"r","column":"c","evidence":[],"sourceHash":"h","surenessPermille":1500,"citations":[],"gateStatus":"x","sourceHashCurrent":true}],"gate_report":{"unconfirmedCritical":0,"unconfirmedIncludedMaterial":0,"staleOrError":0,"sourceMismatch":0}})"),
       [](const Payload& p) {
         // std::get throws unless the proposal read as a tabular grid.
         const auto& change = std::get<PersistedTabularGridProposal>(p.proposal).changes.at(0);
         // The reader keeps 1500 although it is above 1000; only the 16-bit range bounds it, as
         // the 70000 case shows.
         EXPECT_EQ(change.sureness_permille, std::optional<std::uint16_t>(1500));
         // A change without a value key reads with no value.
         EXPECT_FALSE(change.value);
         EXPECT_EQ(change.gate_status, "x");  // judged when turned into a contract record
       }},
      {"surenessPermille beyond 16 bits",
       payload_text(R"({"kind":"tabularGrid","grid":"g","base_checkpoint":"c","changes":[{"group":"g","row":"r","column":"c","evidence":[],"sourceHash":"h","surenessPermille":70000,"citations":[],"gateStatus":"x","sourceHashCurrent":true}],"gate_report":{"unconfirmedCritical":0,"unconfirmedIncludedMaterial":0,"staleOrError":0,"sourceMismatch":0}})"),
       nullptr, "invalid value: integer `70000`, expected u16 at line 1 column 169"},
  };
  // Each case either must be accepted and pass its check, or must be refused with exactly its
  // message.
  for (const auto& c : cases) {
    // All cases share one test, so the trace names the failing case.
    SCOPED_TRACE(c.name);
    auto r = read_review_packet_payload(c.text);
    if (c.check) {
      // Stops at an unexpected refusal and prints its message, so *r is only used on success.
      ASSERT_TRUE(r) << r.error().message;
      c.check(*r);
    } else {
      // Stops if the text was accepted, so error() is read only from a refusal.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
}

// Refusals caused by structure: a kind tag differing only in case, missing or repeated keys at any
// depth, values of the wrong JSON type, and records in array form with the wrong length. Unlike
// the generic conflict values tested further down, typed records refuse duplicate keys instead of
// keeping one.
TEST(ReviewPacketPayloadReader, StructureErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"tag is case-sensitive", payload_text(R"({"kind":"PatchSet","patches":[]})"),
       "unknown variant `PatchSet`, expected one of `patchSet`, `tabularGrid`, `packageLifecycle` at line 1 column 30"},
      {"tag missing", payload_text(R"({"patches":[]})"), "missing field `kind` at line 1 column 26"},
      {"tag not a string", payload_text(R"({"kind":1,"patches":[]})"), "invalid type: integer `1`, expected variant identifier at line 1 column 21"},
      {"tag twice", payload_text(R"({"kind":"patchSet","patches":[],"kind":"patchSet"})"), "duplicate field `kind` at line 1 column 50"},
      {"proposal twice", R"({"proposal":{"kind":"patchSet","patches":[]},"groupedChanges":[],"proposal":{"kind":"patchSet","patches":[]}})",
       "duplicate field `proposal` at line 1 column 75"},
      {"key twice in a nested record",
       payload_text(R"({"kind":"patchSet","patches":[{"path":"a","newText":"x","path":"b"}]})"), "duplicate field `path` at line 1 column 74"},
      {"missing proposal", R"({"groupedChanges":[]})", "missing field `proposal` at line 1 column 21"},
      {"missing groups", R"({"proposal":{"kind":"patchSet","patches":[]}})", "missing field `groupedChanges` at line 1 column 45"},
      {"variant key missing", payload_text(R"({"kind":"patchSet"})"), "missing field `patches` at line 1 column 31"},
      {"proposal of the wrong type", payload_text(R"("patchSet")"),
       "invalid type: string \"patchSet\", expected internally tagged enum PersistedProposal at line 1 column 22"},
      {"patch of the wrong type", payload_text(R"({"kind":"patchSet","patches":["a.md"]})"),
       "invalid type: string \"a.md\", expected struct PersistedFilePatch at line 1 column 48"},
      {"payload in array form, short", "[null]", "invalid length 1, expected struct PersistedReviewPacketPayload with 7 elements at line 1 column 6"},
      {"payload not an object", "7", "invalid type: integer `7`, expected struct PersistedReviewPacketPayload at line 1 column 1"},
      {"array form, a required value missing", payload_text(R"({"kind":"patchSet","patches":[["a.md"]]})"),
       "invalid length 1, expected struct PersistedFilePatch with 3 elements at line 1 column 50"},
      {"array form, surplus value", payload_text(kPatchSetProposal, R"([["g","T","S",1,[],"extra"]])"),
       "invalid length 6, expected fewer elements in array at line 1 column 89"},
      {"cell value with an unknown tag",
       payload_text(R"({"kind":"tabularGrid","grid":"g","base_checkpoint":"c","changes":[{"group":"g","row":"r","column":"c","value":{"Text":"x"},"evidence":[],"sourceHash":"h","citations":[],"gateStatus":"gap","sourceHashCurrent":true}],"gate_report":{"unconfirmedCritical":0,"unconfirmedIncludedMaterial":0,"staleOrError":0,"sourceMismatch":0}})"),
       "unknown variant `Text`, expected one of `text`, `enum`, `date`, `currency`, `boolean`, `list` at line 1 column 129"},
      {"currency without its code",
       payload_text(R"({"kind":"tabularGrid","grid":"g","base_checkpoint":"c","changes":[{"group":"g","row":"r","column":"c","value":{"currency":{"amountMinor":"1"}},"evidence":[],"sourceHash":"h","citations":[],"gateStatus":"gap","sourceHashCurrent":true}],"gate_report":{"unconfirmedCritical":0,"unconfirmedIncludedMaterial":0,"staleOrError":0,"sourceMismatch":0}})"),
       "missing field `currencyCode` at line 1 column 153"},
      {"citation without charStart",
       payload_text(R"({"kind":"tabularGrid","grid":"g","base_checkpoint":"c","changes":[{"group":"g","row":"r","column":"c","evidence":[],"sourceHash":"h","citations":[{"citation":"c","vaultDoc":"d","charEnd":2,"verbatimQuote":"q","locator":"l"}],"gateStatus":"gap","sourceHashCurrent":true}],"gate_report":{"unconfirmedCritical":0,"unconfirmedIncludedMaterial":0,"staleOrError":0,"sourceMismatch":0}})"),
       "missing field `charStart` at line 1 column 235"},
  };
  // read_error makes an accepted text show as "<ok>" against the expected message, labelled with
  // the case name.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.name;

  // Text that is not one JSON document is refused too.
  for (std::string text : {payload_text(kPatchSetProposal) + " x", std::string(R"({"proposal":)"), std::string()})
    EXPECT_FALSE(read_review_packet_payload(text)) << text;
  // parse_review_packet_payload reports the same message as the reader, with "parse review packet
  // payload: " in front of it in internal_message().
  auto parsed = parse_review_packet_payload(R"({"groupedChanges":[]})");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().internal_message(), "parse review packet payload: missing field `proposal` at line 1 column 21");
}

// Unknown keys are skipped at the top level and inside nested records. The kind tag may come after
// the variant's other keys. Records may be given as positional arrays.
TEST(ReviewPacketPayloadReader, LenientWhereTheFormatAllowsIt) {
  // Unknown keys at every level, the tag last, and records in array form.
  const std::string text =
      R"({"x":{"deep":[1,{"y":null}]},"groupedChanges":[["g","T","S",2,["a.md"]]],)"
      R"("proposal":{"patches":[{"newText":"n","zzz":[],"path":"a.md"}],"extra":1,"kind":"patchSet"},)"
      R"("checks":[{"name":"lint","status":"passed","unknown":{"a":1}}],"x":2})";
  auto r = read_review_packet_payload(text);
  ASSERT_TRUE(r) << r.error().message;
  // The group array ["g","T","S",2,["a.md"]] maps by position to id, title, summary, changeCount
  // and targets.
  EXPECT_EQ(r->grouped_changes.at(0).change_count, 2u);
  EXPECT_EQ(r->grouped_changes.at(0).targets, std::vector<std::string>{"a.md"});
  EXPECT_EQ(patch_set(*r).patches.at(0).path, "a.md");
  EXPECT_EQ(r->checks.at(0).status, std::optional<std::string>("passed"));
  // The same patch with the tag first and no unknown keys compares equal, so skipped keys and tag
  // position leave no trace in the record.
  auto tag_first = read_review_packet_payload(payload_text(R"({"kind":"patchSet","patches":[{"path":"a.md","newText":"n"}]})"));
  ASSERT_TRUE(tag_first);
  EXPECT_EQ(tag_first->proposal, r->proposal);
  // A record in array form may leave out trailing values that have defaults.
  auto short_group = read_review_packet_payload(payload_text(kPatchSetProposal, R"([["g","T","S"]])"));
  EXPECT_FALSE(short_group);  // `targets` has no default
  // A patch array is path, beforeHash, newText by position, so "h" lands in before_hash.
  auto short_patch = read_review_packet_payload(payload_text(R"({"kind":"patchSet","patches":[["a.md","h","n"]]})"));
  ASSERT_TRUE(short_patch) << short_patch.error().message;
  EXPECT_EQ(patch_set(*short_patch).patches.at(0).before_hash, "h");
}

// Every stored form must read equal to the fully spelled object. It must also write back as
// exactly that object text, so the writer always emits the object form with every key.
TEST(ReviewPacketPayloadReader, ArrayFormsReadLikeTheObject) {
  // One payload in every form a stored row may hold it; each reads back as the same record.
  const std::string object =
      R"({"baseCheckpointId":null,"proposal":{"kind":"patchSet","patches":[{"path":"a.md","beforeHash":"sha256:unrecorded","newText":"x"}],"structured_writes":[]},)"
      R"("groupedChanges":[{"id":"g","title":"T","summary":"S","changeCount":1,"targets":["a.md"]}],)"
      R"("checks":[{"name":"lint","status":null,"detail":""}],"conflicts":[],"approvals":[],"lastApply":null})";
  const struct {
    const char* name;
    std::string text;
  } forms[] = {
      {"object, only the required keys",
       R"({"proposal":{"kind":"patchSet","patches":[{"path":"a.md","newText":"x"}]},"groupedChanges":[{"id":"g","title":"T","summary":"S","targets":["a.md"]}],"checks":[{"name":"lint"}]})"},
      {"full array",
       R"([null,{"kind":"patchSet","patches":[{"path":"a.md","newText":"x"}]},[{"id":"g","title":"T","summary":"S","targets":["a.md"]}],[{"name":"lint"}],[],[],null])"},
      {"payload array without its defaulted tail",
       R"([null,{"kind":"patchSet","patches":[{"path":"a.md","newText":"x"}]},[{"id":"g","title":"T","summary":"S","targets":["a.md"]}],[{"name":"lint"}]])"},
      {"short check arrays", R"([null,{"kind":"patchSet","patches":[{"path":"a.md","newText":"x"}]},[{"id":"g","title":"T","summary":"S","targets":["a.md"]}],[["lint"]]])"},
      {"check array with its status", R"([null,{"kind":"patchSet","patches":[{"path":"a.md","newText":"x"}]},[{"id":"g","title":"T","summary":"S","targets":["a.md"]}],[["lint",null]]])"},
      {"proposal array", payload_text(R"(["patchSet",[{"path":"a.md","newText":"x"}]])", R"([{"id":"g","title":"T","summary":"S","targets":["a.md"]}])", R"(,"checks":[{"name":"lint"}])")},
      {"proposal array with its writes", payload_text(R"(["patchSet",[{"path":"a.md","newText":"x"}],[]])", R"([{"id":"g","title":"T","summary":"S","targets":["a.md"]}])", R"(,"checks":[["lint",null,""]])")},
      {"arrays all the way down", R"([null,["patchSet",[["a.md","sha256:unrecorded","x"]]],[["g","T","S",1,["a.md"]]],[["lint"]]])"},
  };
  // The reference record, read from the object with all keys present and defaults written out.
  auto expected = read_review_packet_payload(object);
  ASSERT_TRUE(expected) << expected.error().message;
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    auto r = read_review_packet_payload(form.text);
    ASSERT_TRUE(r) << r.error().message;
    // The array forms map positions to keys as baseCheckpointId, proposal, groupedChanges, checks,
    // conflicts, approvals, lastApply; a check array is name, status, detail.
    EXPECT_EQ(*r, *expected);
    // Writing any of the forms gives the same object text, so readers of stored rows only ever see
    // new rows in object form.
    EXPECT_EQ(write_review_packet_payload(*r), object);
  }

  // The optional tails of the other records.
  auto write = read_review_packet_payload(payload_text(R"(["patchSet",[],[["task","Do it"]]])"));
  ASSERT_TRUE(write) << write.error().message;
  EXPECT_EQ(patch_set(*write).structured_writes.at(0), (PersistedStructuredWrite{"task", "Do it", std::nullopt}));
  // A package-lifecycle array is action, package_id, target_version, previous_version (null here),
  // publisher, publisher_verification, content_hash, affected_members, capability_requirements,
  // retention_requirements, changelog. Its verification array leaves out reason.
  auto package = read_review_packet_payload(payload_text(
      R"(["packageLifecycle","install","pkg","1.0.0",null,"ACME",["verified"],"sha256:ff",["vocabulary"],[],[],"notes"])"));
  ASSERT_TRUE(package) << package.error().message;
  const auto& lifecycle = std::get<PersistedPackageLifecycleProposal>(package->proposal);
  EXPECT_EQ(lifecycle.publisher_verification.status, "verified");
  EXPECT_FALSE(lifecycle.publisher_verification.reason);
  EXPECT_FALSE(lifecycle.previous_version);
  // A lastApply array is preCheckpointId, postCheckpointId, appliedGroupIds; null reads as an
  // absent post checkpoint.
  auto applied = read_review_packet_payload(payload_text(kPatchSetProposal, "[]", R"(,"lastApply":["pre",null,["g"]])"));
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->last_apply, (PersistedApplyRecord{"pre", std::nullopt, {"g"}}));
}

// Array forms are refused when shorter than the values without defaults or longer than the record.
// An empty proposal array reports the missing kind tag, because the tag comes first.
TEST(ReviewPacketPayloadReader, ArrayFormRefusals) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"empty payload array", "[]", "invalid length 0, expected struct PersistedReviewPacketPayload with 7 elements at line 1 column 2"},
      {"payload array without its groups", R"([null,{"kind":"patchSet","patches":[]}])",
       "invalid length 2, expected struct PersistedReviewPacketPayload with 7 elements at line 1 column 39"},
      {"payload array with a surplus value", R"([null,{"kind":"patchSet","patches":[]},[],[],[],[],null,1])",
       "invalid length 8, expected fewer elements in array at line 1 column 58"},
      {"empty proposal array", payload_text("[]"), "missing field `kind` at line 1 column 14"},
      {"proposal array with an unknown kind", payload_text(R"(["PatchSet",[]])"),
       "unknown variant `PatchSet`, expected one of `patchSet`, `tabularGrid`, `packageLifecycle` at line 1 column 23"},
      {"proposal array without its patches", payload_text(R"(["patchSet"])"),
       "invalid length 0, expected struct variant PersistedProposal::PatchSet with 2 elements at line 1 column 24"},
      {"proposal array with a surplus value", payload_text(R"(["patchSet",[],[],0])"),
       "invalid length 3, expected fewer elements in array at line 1 column 32"},
      {"check array without its name", payload_text(kPatchSetProposal, "[]", R"(,"checks":[[]])"),
       "invalid length 0, expected struct PersistedCheckResult with 3 elements at line 1 column 77"},
      {"check array with a surplus value", payload_text(kPatchSetProposal, "[]", R"(,"checks":[["lint",null,"",1]])"),
       "invalid length 4, expected fewer elements in array at line 1 column 93"},
  };
  // Each refusal is compared word for word, with the case name on mismatch.
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.error) << c.name;
}

// Guards against input nested far deeper than any real payload.
TEST(ReviewPacketPayloadReader, NestingDepthIsBounded) {
  // Wraps `depth` nested empty arrays in one conflict entry, so nested(2) adds ,"conflicts":[[[]]]
  // after the groups.
  auto nested = [](std::size_t depth) {
    return payload_text(kPatchSetProposal, "[]", R"(,"conflicts":[)" + std::string(depth, '[') + std::string(depth, ']') + "]");
  };
  // One hundred levels, plus the few levels of the payload around them, stays within the limit.
  EXPECT_TRUE(read_review_packet_payload(nested(100)));
  // One hundred thousand levels is refused, with a message naming the bound of 128.
  auto deep = read_review_packet_payload(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nesting deeper than 128"), std::string::npos) << deep.error().message;
}

// ---- the writer ----------------------------------------------------------------------------------

Payload patch_set_payload() {
  // A patch set whose new text needs JSON escaping (a non-ASCII letter, newline, quotes and a
  // tab), one write with a citation and one without, and one check with a status and one without.
  // Together they show how the writer escapes strings and writes absent optionals as null.
  Payload p;
  PersistedPatchSetProposal set;
  set.patches.push_back({"docs/a.md", "sha256:ab", "é\n\"q\"\t"});
  set.structured_writes.push_back({"task", "Do it", std::nullopt});
  set.structured_writes.push_back({"finding", "Seen", "cite-1"});
  p.proposal = set;
  p.grouped_changes.push_back({"g1", "Docs", "One file", 1, {"docs/a.md", "artifact:a-1"}});
  p.checks.push_back({"lint", "passed", ""});
  p.checks.push_back({"review", std::nullopt, "pending"});
  return p;
}

// A package with no previous_version, no retention_requirements, and a last apply without a post
// checkpoint. The expected text shows that the writer drops absent previous_version and
// postCheckpointId keys, but writes the empty retention list as [].
Payload package_payload() {
  Payload p;
  p.base_checkpoint_id = "cp-1";
  PersistedPackageLifecycleProposal pkg;
  pkg.action = "upgrade";
  pkg.package_id = "pkg";
  pkg.target_version = "1.2.3";
  pkg.publisher = "ACME";
  pkg.publisher_verification = {"quarantined", "revoked key"};
  pkg.content_hash = "sha256:ff";
  pkg.affected_members = {"vocabulary", "connector"};
  pkg.capability_requirements = {"net"};
  pkg.changelog = "Fixes";
  p.proposal = pkg;
  p.last_apply = PersistedApplyRecord{"pre", std::nullopt, {"g1"}};
  return p;
}

// A tabular grid whose cell value is a list holding a currency and a boolean, with a citation
// carrying a page and a conflict given as a generic JSON object.
Payload tabular_payload() {
  Payload p;
  PersistedTabularGridProposal grid;
  grid.grid = "grid-1";
  grid.base_checkpoint = "cp-0";
  // In the written text these are unconfirmedCritical, unconfirmedIncludedMaterial, staleOrError
  // and sourceMismatch. The last is the largest 32-bit unsigned value, to show it is written
  // whole.
  grid.gate_report = {1, 2, 3, 4294967295u};
  PersistedTabularCellChange change;
  change.group = "group-r-c";
  change.row = "r";
  change.column = "c";
  cell_value_dto::List list;
  // The currency amount is a string in minor units, so a negative amount such as "-1200" passes
  // through as text.
  list.value.push_back(cell_value_dto::Currency{"-1200", "EUR"});
  list.value.push_back(cell_value_dto::Boolean{true});
  change.value = ReconciliationCellValueDto(list);
  change.evidence.push_back({"cit-1", "p. 2"});
  change.source_hash = "sha256:0011";
  // The expected text shows page 2, then charStart 0 and charEnd 10, with no key for the empty
  // fourth value, so this absent optional is left out rather than written as null.
  change.citations.push_back({"cit-1", "doc-1", 2, std::nullopt, 0, 10, "quoted", "p. 2"});
  change.gate_status = "confirmed";
  change.verdict_ref = "verdict:r:c";
  change.source_hash_current = true;
  grid.changes.push_back(change);
  p.proposal = grid;
  // Conflicts hold arbitrary JSON values and are written as given.
  p.conflicts.push_back(base::Json::object({{"id", "c-1"}}));
  return p;
}

// Each payload must write as exactly the expected text, read back equal to itself, and write again
// unchanged. The expected texts fix the key order: for a grid, gate_report is written before
// changes.
TEST(ReviewPacketPayloadWriter, KeyOrderAbsentValuesAndRoundTrip) {
  struct Case {
    const char* name;
    Payload payload;
    const char* text;
  };
  const Case cases[] = {
      {"patch set", patch_set_payload(),
       R"({"baseCheckpointId":null,"proposal":{"kind":"patchSet","patches":[{"path":"docs/a.md","beforeHash":"sha256:ab","newText":"é\n\"q\"\t"}],)"
       R"("structured_writes":[{"kind":"task","rendered":"Do it","citation":null},{"kind":"finding","rendered":"Seen","citation":"cite-1"}]},)"
       R"("groupedChanges":[{"id":"g1","title":"Docs","summary":"One file","changeCount":1,"targets":["docs/a.md","artifact:a-1"]}],)"
       R"("checks":[{"name":"lint","status":"passed","detail":""},{"name":"review","status":null,"detail":"pending"}],)"
       R"("conflicts":[],"approvals":[],"lastApply":null})"},
      {"package lifecycle without previous version", package_payload(),
       R"({"baseCheckpointId":"cp-1","proposal":{"kind":"packageLifecycle","action":"upgrade","package_id":"pkg","target_version":"1.2.3",)"
       R"("publisher":"ACME","publisher_verification":{"status":"quarantined","reason":"revoked key"},"content_hash":"sha256:ff",)"
       R"("affected_members":["vocabulary","connector"],"capability_requirements":["net"],"retention_requirements":[],"changelog":"Fixes"},)"
       R"("groupedChanges":[],"checks":[],"conflicts":[],"approvals":[],"lastApply":{"preCheckpointId":"pre","appliedGroupIds":["g1"]}})"},
      {"tabular grid", tabular_payload(),
       R"({"baseCheckpointId":null,"proposal":{"kind":"tabularGrid","grid":"grid-1","base_checkpoint":"cp-0",)"
       R"("gate_report":{"unconfirmedCritical":1,"unconfirmedIncludedMaterial":2,"staleOrError":3,"sourceMismatch":4294967295},)"
       R"("changes":[{"group":"group-r-c","row":"r","column":"c","value":{"list":[{"currency":{"amountMinor":"-1200","currencyCode":"EUR"}},{"boolean":true}]},)"
       R"("evidence":[{"citation":"cit-1","locator":"p. 2"}],"sourceHash":"sha256:0011",)"
       R"("citations":[{"citation":"cit-1","vaultDoc":"doc-1","page":2,"charStart":0,"charEnd":10,"verbatimQuote":"quoted","locator":"p. 2"}],)"
       R"("gateStatus":"confirmed","verdictRef":"verdict:r:c","sourceHashCurrent":true}]},)"
       R"("groupedChanges":[],"checks":[],"conflicts":[{"id":"c-1"}],"approvals":[],"lastApply":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exact text matters because stored rows are compared and reread as written.
    const std::string written = write_review_packet_payload(c.payload);
    EXPECT_EQ(written, c.text);
    auto back = read_review_packet_payload(written);
    ASSERT_TRUE(back) << back.error().message;
    // Reading what was written gives back an equal record, so nothing is lost or defaulted
    // differently.
    EXPECT_EQ(*back, c.payload);
    // A second write matches the first, so the written form is stable.
    EXPECT_EQ(write_review_packet_payload(*back), written);
  }
}

TEST(ReviewPacketPayloadWriter, GenericValuesComeBackInCanonicalForm) {
  // A producer elsewhere wrote conflict and approval objects with keys out of order, one key
  // twice, and nested objects; the rewrite sorts every object and keeps the last value.
  const std::string stored = payload_text(
      kPatchSetProposal, "[]",
      R"(,"conflicts":[{"path":"a.md","id":"c-1","resolution":{"rendered":"x","kind":"autoResolved"},"id":"c-2"},7,null],)"
      R"("approvals":[{"z":[{"b":1,"a":2}],"a":1.0}])");
  // Duplicate keys inside these generic values are accepted, unlike in typed records, where they
  // are refused.
  auto payload = read_review_packet_payload(stored);
  ASSERT_TRUE(payload) << payload.error().message;
  // Object keys come out sorted and the last of the duplicate ids ("c-2") wins. Non-object entries
  // such as 7 and null stay in place, and 1.0 is written as 1.0, not 1.
  EXPECT_EQ(write_review_packet_payload(*payload),
            R"({"baseCheckpointId":null,"proposal":{"kind":"patchSet","patches":[],"structured_writes":[]},"groupedChanges":[],"checks":[],)"
            R"("conflicts":[{"id":"c-2","path":"a.md","resolution":{"kind":"autoResolved","rendered":"x"}},7,null],)"
            R"("approvals":[{"a":1.0,"z":[{"a":2,"b":1}]}],"lastApply":null})");
  // Values made in code are written in the same form.
  Payload made;
  // A conflict built in code with keys b before a and d before c, to show the writer sorts it the
  // same way.
  made.conflicts.push_back(base::Json::object({{"b", 1}, {"a", base::Json::object({{"d", 1}, {"c", 2}})}}));
  // Only the conflicts part is matched; nested keys are sorted too.
  EXPECT_NE(write_review_packet_payload(made).find(R"("conflicts":[{"a":{"c":2,"d":1},"b":1}])"), std::string::npos);
}

}  // namespace
}  // namespace vandrels::desktop::ipc
