// Runs the stored-payload fuzz entry over its seed corpus and deterministic mutations of it, so
// that every build exercises it under the sanitizers even where no coverage-guided fuzzer runs.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::string> load_corpus(const std::filesystem::path& dir) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    seeds.push_back(buf.str());
  }
  return seeds;
}

std::string mutate(std::string s, std::mt19937& rng) {
  static const std::string tokens[] = {"{", "}", "[", "]", ",", ":", "\"", "null", "-1", "1.5", "4294967296", "\\u0000", "\"kind\"", "\"patchSet\"", "\"groupedChanges\""};
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 1: s.insert(pos, tokens[rng() % std::size(tokens)]); break;
      case 2:
        if (pos < s.size()) s[pos] = static_cast<char>(rng() % 256);
        break;
      default:
        if (!s.empty()) {
          std::size_t from = rng() % s.size();
          s.insert(pos, s.substr(from, 1 + rng() % 8));
        }
    }
  }
  return s;
}

TEST(FuzzReplay, ReviewPacketPayloadCorpusAndMutations) {
  auto seeds = load_corpus(VANDRELS_REVIEW_PACKET_PAYLOAD_CORPUS);
  ASSERT_FALSE(seeds.empty());
  std::mt19937 rng(20261215);
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size());
    for (int i = 0; i < 2000; ++i) {
      std::string m = mutate(seed, rng);
      LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
  }
}

}  // namespace
