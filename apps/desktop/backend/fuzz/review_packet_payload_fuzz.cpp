// Fuzz entry for the stored Review packet payload: any bytes must be refused with an error or
// read into a payload whose written form reads back and writes again unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ipc/review_packets/review_packet_payload.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ipc = vandrels::desktop::ipc;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto first = ipc::read_review_packet_payload(text);
  if (!first) return 0;
  std::string written = ipc::write_review_packet_payload(*first);
  auto second = ipc::read_review_packet_payload(written);
  if (!second || ipc::write_review_packet_payload(*second) != written) std::abort();
  return 0;
}
