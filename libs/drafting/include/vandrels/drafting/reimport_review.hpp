#pragma once
// The Review packet of a DOCX re-import: one change group per edited, added or removed
// paragraph, a human check-off for every edited or added one (it no longer anchors to a draft
// section), evidence from the citations of the unchanged ones, and a patch set that writes no
// file but carries the re-imported text as one artifact write.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/drafting/reimport_diff.hpp"

namespace vandrels::drafting {

struct ReimportPacketContext {
  std::string packet_id;
  std::string artifact_id;
  std::string base_checkpoint_id;
  std::string audit_ref;
  contracts::PacketSource source;
  std::int64_t created_at_unix_millis = 0;
};

// The first 60 code points, with "..." when there were more.
std::string snippet(std::string_view text);

contracts::PacketProducerOutput render_reimport_producer_output(const DraftReimportDiff& diff,
                                                                const ReimportPacketContext& context);

// Refused by the packet constructor when no paragraph changed (no change group).
std::expected<contracts::ReviewPacket, contracts::ReviewPacketError> render_reimport_review_packet(
    const DraftReimportDiff& diff, const ReimportPacketContext& context);

}  // namespace vandrels::drafting
