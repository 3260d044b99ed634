#pragma once
// `draft_reimport_docx`: an edited Word file comes back, is read, diffed against what the export
// of the same draft wrote, and staged as a Review packet of the workspace. Nothing in the
// workspace changes; the packet waits for a person to apply or discard it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "ipc/drafting/drafting_dto.hpp"
#include "ipc/workspaces/workspace.hpp"
#include "vandrels/contracts/review_packet.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/drafting/reimport_diff.hpp"

namespace vandrels::desktop::ipc {

class AppRuntime;

inline constexpr std::string_view kDocxReimportSourceKind = "docx_reimport";
// The decoded file may be this large; its Base64 text is refused beyond the matching length
// before it is decoded. The document part inside is bounded again by the reader.
inline constexpr std::size_t kMaxReimportDocxBytes = 96u << 20;
inline constexpr std::size_t kMaxReimportDocxBase64 = (kMaxReimportDocxBytes + 2) / 3 * 4;

// Process-wide, from 1; every re-import takes the next number, so ids stay distinct even for
// the same artifact in the same millisecond.
std::uint64_t next_docx_reimport_sequence();

// "packet-docx-reimport-" + the artifact id's stable key + "-" + millis + "-" + sequence.
std::string docx_reimport_packet_id(std::string_view artifact_id, std::int64_t millis, std::uint64_t sequence);

DraftReimportDiffDto draft_reimport_diff_to_dto(const drafting::DraftReimportDiff& diff);

// The packet's row: proposal, groups and checks stored; evidence, source and audit reference not.
std::expected<void, IpcErrorDto> persist_reimport_review_packet(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                const contracts::ReviewPacket& packet);

std::expected<DraftReimportDocxResp, IpcErrorDto> draft_reimport_docx(AppRuntime& runtime, const DraftReimportDocxReq& req);

}  // namespace vandrels::desktop::ipc
