/*
 * Decides whether a request's chunks may pass a DLP boundary. It writes one audit record per
 * chunk, each with the chunk's reference, classification and rule and marked as holding no raw
 * content, then gives a single verdict for the whole request.
 */
#include "vandrels/contracts/dlp.hpp"

#include <algorithm>

namespace vandrels::contracts {

DlpBoundaryDecision evaluate_dlp_boundary(const DlpBoundaryRequest& request) {
  DlpBoundaryDecision decision;
  decision.audit_records.reserve(request.chunks.size());
  for (const auto& chunk : request.chunks)
    decision.audit_records.push_back(DlpBoundaryAuditRecord{request.flow, request.adapter, chunk.chunk_ref, chunk.classification,
                                                            chunk.rule_ref, /*contains_raw_content=*/false});
  // One excluded chunk denies the whole request. An empty chunk list is allowed and produces no
  // audit records.
  const bool any_excluded = std::ranges::any_of(request.chunks, &DlpChunk::excluded);
  decision.action = any_excluded ? DlpBoundaryAction::Deny : DlpBoundaryAction::Allow;
  decision.reason = any_excluded ? DlpBoundaryReason::ExcludedChunk : DlpBoundaryReason::NoExcludedChunks;
  return decision;
}

}  // namespace vandrels::contracts
