// Runs the ZIP fuzz entry over its corpus of hostile archives and deterministic mutations of
// them, so every build reads them under the sanitizers.

#include <array>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

#include "vandrels/base/fuzz_replay.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzReplay, ZipReaderHostileArchivesAndMutations) {
  constexpr std::array<std::string_view, 3> signatures = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06"};
  const std::size_t seeds =
      vandrels::base::replay_corpus(VANDRELS_ZIP_READER_CORPUS, LLVMFuzzerTestOneInput, 20261216, 1000, signatures);
  ASSERT_GT(seeds, 0u);
}

}  // namespace
