// Runs the DOCX reader's fuzz entry over its corpus of hostile archives and deterministic
// mutations of them, so every build reads them under the sanitizers.

#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "vandrels/base/fuzz_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzReplay, DocxReaderHostileArchivesAndMutations) {
  constexpr std::array<std::string_view, 6> tokens = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "<w:p>", "</w:t>", "&#"};
  const std::size_t seeds = vandrels::base::replay_corpus(VANDRELS_DOCX_READER_CORPUS, LLVMFuzzerTestOneInput, 20261216, 40, tokens);
  ASSERT_GE(seeds, 16u);
}

}  // namespace
