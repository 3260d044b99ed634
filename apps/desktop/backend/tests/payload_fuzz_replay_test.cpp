// Runs the stored-payload fuzz entry over its seed corpus and deterministic mutations of it, so
// that every build exercises it under the sanitizers even where no coverage-guided fuzzer runs.

#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "vandrels/base/fuzz_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzReplay, ReviewPacketPayloadCorpusAndMutations) {
  // The payload's own keys join the splice tokens, so mutations keep landing on fields it reads.
  constexpr std::array<std::string_view, 2> payload_keys = {"\"patchSet\"", "\"groupedChanges\""};
  const std::size_t seeds = vandrels::base::replay_corpus(VANDRELS_REVIEW_PACKET_PAYLOAD_CORPUS, LLVMFuzzerTestOneInput,
                                                          20261215, 2000, payload_keys);
  ASSERT_GT(seeds, 0u);
}

}  // namespace
