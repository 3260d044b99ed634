/*
 * Declares the records for one crossing, each with a describe function beside it that names its
 * fields for the debug form. A caller builds a DlpBoundaryRequest naming the adapter, the flow
 * kind and the chunks. evaluate_dlp_boundary answers with a DlpBoundaryDecision whose action and
 * reason sum up the whole set. Each audit record has room for the request's flow and adapter next
 * to one chunk's reference, classification and rule, plus a raw-content flag, so the trail can be
 * read without the chunks.
 */
#pragma once
// The data-loss-prevention boundary: whether a set of content chunks may cross to a harness
// backend, with one audit record per chunk. Records carry references to chunks, never their
// content.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/contracts/common.hpp"

namespace vandrels::contracts {

enum class DlpFlowKind : std::uint8_t { Agent, Vandrel, Forge, Tool, TabularExtraction, MemoryRecall, ConnectorEgress };
// The names here are matched to enumerators by position, so adding or reordering a flow kind means
// editing both lists the same way.
constexpr auto describe(b::Tag<DlpFlowKind>) {
  return b::enumeration<DlpFlowKind>("DlpFlowKind", "Agent", "Vandrel", "Forge", "Tool", "TabularExtraction", "MemoryRecall",
                                     "ConnectorEgress");
}

enum class DlpDataClass : std::uint8_t { Public, Internal, Confidential, Secret, Privileged };
// Same positional pairing as the flow kinds: a new data class needs its name at the same place in
// this list.
constexpr auto describe(b::Tag<DlpDataClass>) {
  return b::enumeration<DlpDataClass>("DlpDataClass", "Public", "Internal", "Confidential", "Secret", "Privileged");
}

enum class DlpBoundaryAction : std::uint8_t { Allow, Deny, Redact };
constexpr auto describe(b::Tag<DlpBoundaryAction>) {
  return b::enumeration<DlpBoundaryAction>("DlpBoundaryAction", "Allow", "Deny", "Redact");
}

enum class DlpBoundaryReason : std::uint8_t { NoExcludedChunks, ExcludedChunk };
// Two reasons for the two outcomes evaluate_dlp_boundary gives: Allow when no chunk is excluded,
// Deny as soon as one is.
constexpr auto describe(b::Tag<DlpBoundaryReason>) {
  return b::enumeration<DlpBoundaryReason>("DlpBoundaryReason", "NoExcludedChunks", "ExcludedChunk");
}

struct DlpChunk {
  std::string chunk_ref;
  std::optional<std::string> rule_ref;
  // This flag alone decides a denial; a Privileged chunk with excluded left false does not block
  // the crossing.
  bool excluded = false;
  DlpDataClass classification = DlpDataClass::Public;
  friend bool operator==(const DlpChunk&, const DlpChunk&) = default;
};
constexpr auto describe(b::Tag<DlpChunk>) {
  return b::record<DlpChunk>("DlpChunk", b::field("chunk_ref", &DlpChunk::chunk_ref), b::field("rule_ref", &DlpChunk::rule_ref),
                             b::field("excluded", &DlpChunk::excluded), b::field("classification", &DlpChunk::classification));
}

struct DlpBoundaryRequest {
  AdapterId adapter;
  std::vector<DlpChunk> chunks;
  DlpFlowKind flow = DlpFlowKind::Agent;
  friend bool operator==(const DlpBoundaryRequest&, const DlpBoundaryRequest&) = default;
};
constexpr auto describe(b::Tag<DlpBoundaryRequest>) {
  return b::record<DlpBoundaryRequest>("DlpBoundaryRequest", b::field("adapter", &DlpBoundaryRequest::adapter),
                                       b::field("chunks", &DlpBoundaryRequest::chunks), b::field("flow", &DlpBoundaryRequest::flow));
}

struct DlpBoundaryAuditRecord {
  DlpFlowKind flow = DlpFlowKind::Agent;
  AdapterId adapter;
  std::string chunk_ref;
  DlpDataClass classification = DlpDataClass::Public;
  std::optional<std::string> rule_ref;
  // Defaults to false, in line with records carrying chunk references only.
  bool contains_raw_content = false;
  friend bool operator==(const DlpBoundaryAuditRecord&, const DlpBoundaryAuditRecord&) = default;
};
constexpr auto describe(b::Tag<DlpBoundaryAuditRecord>) {
  using R = DlpBoundaryAuditRecord;
  return b::record<R>("DlpBoundaryAuditRecord", b::field("flow", &R::flow), b::field("adapter", &R::adapter),
                      b::field("chunk_ref", &R::chunk_ref), b::field("classification", &R::classification),
                      b::field("rule_ref", &R::rule_ref), b::field("contains_raw_content", &R::contains_raw_content));
}

struct DlpBoundaryDecision {
  // A default-constructed decision reads as Allow with NoExcludedChunks and no audit records.
  DlpBoundaryAction action = DlpBoundaryAction::Allow;
  DlpBoundaryReason reason = DlpBoundaryReason::NoExcludedChunks;
  std::vector<DlpBoundaryAuditRecord> audit_records;
  friend bool operator==(const DlpBoundaryDecision&, const DlpBoundaryDecision&) = default;
};
constexpr auto describe(b::Tag<DlpBoundaryDecision>) {
  using R = DlpBoundaryDecision;
  return b::record<R>("DlpBoundaryDecision", b::field("action", &R::action), b::field("reason", &R::reason),
                      b::field("audit_records", &R::audit_records));
}

// Denies as soon as one chunk is excluded; the classification does not decide, and `Redact` is
// never produced. Every chunk gets its audit record, also when the answer is a denial.
DlpBoundaryDecision evaluate_dlp_boundary(const DlpBoundaryRequest& request);

}  // namespace vandrels::contracts
