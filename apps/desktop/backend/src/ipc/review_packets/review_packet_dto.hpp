#pragma once
// What the page sees of Review packets: the requests and responses of the Review packet
// commands, and the summary of a packet (its identity and status, why Apply is blocked, and
// its groups, checks, conflicts and file differences in display form).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/review_packets/review_packet_diff.hpp"
#include "vandrels/base/record.hpp"
#include "vandrels/desktop/ipc/common.hpp"

namespace vandrels::desktop::ipc {

// ---- summaries (written only) ----------------------------------------------------------------

// A copy of a stored change group; `group_id` is its stored `id`.
struct ReviewPacketChangeGroupDto {
  std::string group_id;
  std::string title;
  std::string summary;
  std::uint32_t change_count = 0;
  std::vector<std::string> targets;
  friend bool operator==(const ReviewPacketChangeGroupDto&, const ReviewPacketChangeGroupDto&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketChangeGroupDto>) {
  using R = ReviewPacketChangeGroupDto;
  return b::record<R>("ReviewPacketChangeGroupDto", b::field("group_id", &R::group_id), b::field("title", &R::title),
                      b::field("summary", &R::summary), b::field("change_count", &R::change_count),
                      b::field("targets", &R::targets));
}

// `requires_checkoff` is true exactly when `status` is "needs_human_checkoff".
struct ReviewPacketCheckDto {
  std::string name;
  std::string status;
  std::string detail;
  bool requires_checkoff = false;
  friend bool operator==(const ReviewPacketCheckDto&, const ReviewPacketCheckDto&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketCheckDto>) {
  using R = ReviewPacketCheckDto;
  return b::record<R>("ReviewPacketCheckDto", b::field("name", &R::name), b::field("status", &R::status),
                      b::field("detail", &R::detail), b::field("requires_checkoff", &R::requires_checkoff));
}

struct ReviewPacketConflictDto {
  std::string conflict_id;
  std::string class_label;
  std::string path;
  bool resolved = false;
  std::uint32_t choices_count = 0;
  friend bool operator==(const ReviewPacketConflictDto&, const ReviewPacketConflictDto&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketConflictDto>) {
  using R = ReviewPacketConflictDto;
  return b::record<R>("ReviewPacketConflictDto", b::field("conflict_id", &R::conflict_id),
                      b::field("class_label", &R::class_label), b::field("path", &R::path),
                      b::field("resolved", &R::resolved), b::field("choices_count", &R::choices_count));
}

// `base_checkpoint_id` is the empty text for a packet without a base; `current_checkpoint_id`
// is null when the workspace is missing; the blocked code is null exactly when the reason is.
struct ReviewPacketSummaryDto {
  std::string packet_id;
  std::string status;
  std::string source_kind;
  std::string workspace_id;
  std::string base_checkpoint_id;
  std::optional<std::string> current_checkpoint_id;
  bool stale = false;
  std::optional<std::string> apply_blocked_reason;
  std::optional<std::string> apply_blocked_code;
  std::vector<std::string> applied_group_ids;
  std::vector<ReviewPacketChangeGroupDto> grouped_changes;
  std::vector<ReviewPacketCheckDto> checks;
  std::vector<ReviewPacketConflictDto> conflicts;
  std::vector<ReviewPacketFileDiffDto> file_diffs;
  friend bool operator==(const ReviewPacketSummaryDto&, const ReviewPacketSummaryDto&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketSummaryDto>) {
  using R = ReviewPacketSummaryDto;
  return b::record<R>("ReviewPacketSummaryDto", b::field("packet_id", &R::packet_id), b::field("status", &R::status),
                      b::field("source_kind", &R::source_kind), b::field("workspace_id", &R::workspace_id),
                      b::field("base_checkpoint_id", &R::base_checkpoint_id),
                      b::field("current_checkpoint_id", &R::current_checkpoint_id), b::field("stale", &R::stale),
                      b::field("apply_blocked_reason", &R::apply_blocked_reason),
                      b::field("apply_blocked_code", &R::apply_blocked_code),
                      b::field("applied_group_ids", &R::applied_group_ids),
                      b::field("grouped_changes", &R::grouped_changes), b::field("checks", &R::checks),
                      b::field("conflicts", &R::conflicts), b::field("file_diffs", &R::file_diffs));
}

// ---- requests --------------------------------------------------------------------------------

struct PacketReq {
  std::string packet_id;
  friend bool operator==(const PacketReq&, const PacketReq&) = default;
};
constexpr auto describe(b::Tag<PacketReq>) { return b::record<PacketReq>("PacketReq", b::field("packet_id", &PacketReq::packet_id)); }

// Both filters are optional; `unit_of_work` is a workspace id, `status` a stored status text.
struct ReviewPacketListReq {
  std::optional<std::string> unit_of_work;
  std::optional<std::string> status;
  friend bool operator==(const ReviewPacketListReq&, const ReviewPacketListReq&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketListReq>) {
  using R = ReviewPacketListReq;
  return b::record<R>("ReviewPacketListReq", b::field("unit_of_work", &R::unit_of_work), b::field("status", &R::status));
}

// `group_ids` must be given, also as an empty list: the selection of apply selected; apply
// reads it and applies every remaining group.
struct ReviewPacketApplyReq {
  std::string packet_id;
  std::vector<std::string> group_ids;
  friend bool operator==(const ReviewPacketApplyReq&, const ReviewPacketApplyReq&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketApplyReq>) {
  using R = ReviewPacketApplyReq;
  return b::record<R>("ReviewPacketApplyReq", b::field("packet_id", &R::packet_id), b::field("group_ids", &R::group_ids));
}

struct ReviewPacketTransitionReq {
  std::string packet_id;
  std::string action;
  friend bool operator==(const ReviewPacketTransitionReq&, const ReviewPacketTransitionReq&) = default;
};
constexpr auto describe(b::Tag<ReviewPacketTransitionReq>) {
  using R = ReviewPacketTransitionReq;
  return b::record<R>("ReviewPacketTransitionReq", b::field("packet_id", &R::packet_id), b::field("action", &R::action));
}

// ---- responses -------------------------------------------------------------------------------

struct ReviewPacketListResp {
  std::vector<ReviewPacketSummaryDto> packets;
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<ReviewPacketListResp>) {
  using R = ReviewPacketListResp;
  return b::record<R>("ReviewPacketListResp", b::field("packets", &R::packets), b::field("ui_state", &R::ui_state));
}

// `packet` is null, never left out, for an unknown id.
struct ReviewPacketGetResp {
  std::optional<ReviewPacketSummaryDto> packet;
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<ReviewPacketGetResp>) {
  using R = ReviewPacketGetResp;
  return b::record<R>("ReviewPacketGetResp", b::field("packet", &R::packet), b::field("ui_state", &R::ui_state));
}

// The cumulative ids of every group applied so far.
struct ReviewPacketApplyResp {
  std::string packet_id;
  std::vector<std::string> applied_group_ids;
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<ReviewPacketApplyResp>) {
  using R = ReviewPacketApplyResp;
  return b::record<R>("ReviewPacketApplyResp", b::field("packet_id", &R::packet_id),
                      b::field("applied_group_ids", &R::applied_group_ids), b::field("ui_state", &R::ui_state));
}

struct ReviewPacketTransitionResp {
  std::string packet_id;
  std::string status;
  UiStateDto ui_state = UiStateDto::Idle;
};
constexpr auto describe(b::Tag<ReviewPacketTransitionResp>) {
  using R = ReviewPacketTransitionResp;
  return b::record<R>("ReviewPacketTransitionResp", b::field("packet_id", &R::packet_id), b::field("status", &R::status),
                      b::field("ui_state", &R::ui_state));
}

// The lifecycle transition is reserved: it changes nothing and answers the packet id as given,
// the status "draft" and success.
ReviewPacketTransitionResp review_packet_transition(const ReviewPacketTransitionReq& req);

}  // namespace vandrels::desktop::ipc
