// Runs the fuzz entries over their seed corpus and over deterministic mutations of it, so that
// every build exercises them under the sanitizers even where no coverage-guided fuzzer runs.

#include "vandrels/base/fuzz_replay.hpp"

#include <cstdint>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

TEST(FuzzReplay, JsonReaderCorpusAndMutations) {
  const std::size_t seeds = vandrels::base::replay_corpus(VANDRELS_JSON_READER_CORPUS, LLVMFuzzerTestOneInput, 20261215, 2000);
  ASSERT_GT(seeds, 0u);
}

}  // namespace
