#pragma once
// Interfaces that the contracts name and other libraries implement.

#include <cstdint>
#include <expected>

#include "vandrels/contracts/common.hpp"
#include "vandrels/contracts/review_packet.hpp"

namespace vandrels::contracts {

// What the admission check of one file of an apply batch receives.
struct CanonicalWriteRequest {
  WorkspaceRelPath rel_path;
  std::uint64_t byte_len = 0;  // length of the new content in bytes
  friend bool operator==(const CanonicalWriteRequest&, const CanonicalWriteRequest&) = default;
};
constexpr auto describe(b::Tag<CanonicalWriteRequest>) {
  return b::record<CanonicalWriteRequest>("CanonicalWriteRequest", b::field("rel_path", &CanonicalWriteRequest::rel_path),
                                          b::field("byte_len", &CanonicalWriteRequest::byte_len));
}

// The managed writeback of one workspace. A refusal is `WritebackRefused`; a failure of the
// file system or store travels as `Store`.
class WorkspaceWritebackService {
 public:
  virtual ~WorkspaceWritebackService() = default;
  // Admits one file of the batch under the token.
  virtual std::expected<void, ReviewPacketError> write(const ApplyToken& token, const CanonicalWriteRequest& request) = 0;
  // Marks the token finished; a finished token is never admitted again.
  virtual std::expected<void, ReviewPacketError> finish(const ApplyToken& token) = 0;
};

}  // namespace vandrels::contracts
