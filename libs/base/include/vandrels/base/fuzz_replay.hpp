#pragma once

// Replays a fuzz entry over its seed corpus and over deterministic mutations of every seed, so
// that each build runs the entry under the sanitizers even where no coverage-guided fuzzer does.
// Header-only and free of any test framework: the caller asserts on what comes back.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::base {

namespace fuzz_replay_detail {

inline std::vector<std::string> load_corpus(const std::filesystem::path& dir) {
  std::vector<std::string> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    seeds.push_back(buf.str());
  }
  return seeds;
}

// A few edits of 1 to 4 steps: drop bytes, splice in a token, flip a byte, repeat a slice.
inline std::string mutate(std::string s, std::mt19937& rng, const std::vector<std::string_view>& tokens) {
  int steps = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < steps; ++i) {
    std::size_t pos = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (!s.empty() && pos < s.size()) s.erase(pos, 1 + rng() % 3);
        break;
      case 1: s.insert(pos, tokens[rng() % tokens.size()]); break;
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

}  // namespace fuzz_replay_detail

// Feeds `entry` every file of `dir`, each followed by `mutations_per_seed` mutations of it drawn
// from one generator seeded with `seed`. The splice tokens are JSON punctuation and awkward
// numbers, then `extra_tokens` (the keys a particular reader cares about). Returns the number of
// seed files, so the caller can insist that the corpus is not empty.
inline std::size_t replay_corpus(const std::filesystem::path& dir, int (*entry)(const std::uint8_t*, std::size_t),
                                 std::uint32_t seed, int mutations_per_seed,
                                 std::span<const std::string_view> extra_tokens = {}) {
  std::vector<std::string_view> tokens = {"{",    "}",  "[",   "]",          ",",        ":",      "\"",
                                          "null", "-1", "1.5", "4294967296", "\\u0000", "\"kind\""};
  tokens.insert(tokens.end(), extra_tokens.begin(), extra_tokens.end());
  const std::vector<std::string> seeds = fuzz_replay_detail::load_corpus(dir);
  std::mt19937 rng(seed);
  for (const std::string& input : seeds) {
    entry(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
    for (int i = 0; i < mutations_per_seed; ++i) {
      const std::string m = fuzz_replay_detail::mutate(input, rng, tokens);
      entry(reinterpret_cast<const std::uint8_t*>(m.data()), m.size());
    }
  }
  return seeds.size();
}

}  // namespace vandrels::base
