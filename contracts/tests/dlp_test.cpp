/*
 * Tests evaluate_dlp_boundary. A request names an adapter, a list of chunks and a flow kind. The
 * decision is Deny with ExcludedChunk when any chunk is marked excluded, and Allow with
 * NoExcludedChunks otherwise. Whatever the action, it carries one audit record for each chunk.
 */
#include "vandrels/contracts/dlp.hpp"

#include <gtest/gtest.h>

namespace vandrels::contracts {
namespace {

TEST(EvaluateDlpBoundary, NoChunksAllows) {
  // An empty chunk list allows and produces no audit records.
  const auto decision = evaluate_dlp_boundary(DlpBoundaryRequest{AdapterId{"claude-code"}, {}, DlpFlowKind::Agent});
  EXPECT_EQ(b::debug_string(decision), "DlpBoundaryDecision { action: Allow, reason: NoExcludedChunks, audit_records: [] }");
}

TEST(EvaluateDlpBoundary, OneExcludedChunkDeniesAndEveryChunkIsAudited) {
  DlpBoundaryRequest request{AdapterId{"hosted-1"},
                             {
                                 DlpChunk{"chunk-a", std::nullopt, false, DlpDataClass::Privileged},
                                 DlpChunk{"chunk-b", "rule-7", true, DlpDataClass::Public},
                                 DlpChunk{"chunk-c", "rule-2", false, DlpDataClass::Secret},
                             },
                             DlpFlowKind::TabularExtraction};
  const auto decision = evaluate_dlp_boundary(request);
  EXPECT_EQ(decision.action, DlpBoundaryAction::Deny);
  EXPECT_EQ(decision.reason, DlpBoundaryReason::ExcludedChunk);
  ASSERT_EQ(decision.audit_records.size(), 3u);
  // The record copies the flow, adapter, chunk ref, classification and rule ref from the request
  // and chunk, and reports contains_raw_content as false.
  EXPECT_EQ(b::debug_string(decision.audit_records[1]),
            R"(DlpBoundaryAuditRecord { flow: TabularExtraction, adapter: AdapterId("hosted-1"), chunk_ref: "chunk-b", )"
            R"(classification: Public, rule_ref: Some("rule-7"), contains_raw_content: false })");
  EXPECT_EQ(decision.audit_records[2].chunk_ref, "chunk-c");

  // The classification never decides: a Secret chunk that no rule excludes passes.
  request.chunks[1].excluded = false;
  const auto allowed = evaluate_dlp_boundary(request);
  EXPECT_EQ(allowed.action, DlpBoundaryAction::Allow);
  EXPECT_EQ(allowed.reason, DlpBoundaryReason::NoExcludedChunks);
  // Allowing does not thin the audit trail: all three chunks are still recorded.
  EXPECT_EQ(allowed.audit_records.size(), 3u);
}

}  // namespace
}  // namespace vandrels::contracts
