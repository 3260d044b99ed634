// The strict record reader against the plain JSON parser it builds on (the outside reference):
// parsing and decoding a request-sized record, and a large stored payload.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "vandrels/base/record.hpp"

namespace vb = vandrels::base;

namespace bench {

// One hunk of a generated patch; make_payload gives hunk h the starts h*10 and h*10+1, so the four
// hunks read 0/1, 10/11, 20/21 and 30/31.
struct Hunk {
  std::uint32_t old_start = 0;
  std::uint32_t new_start = 0;
  std::vector<std::string> lines;
};
// The strings given to vb::field are the JSON keys that to_json_text writes and the decoders look
// for, so renaming one changes the text that both sides of every pair parse.
constexpr auto describe(vb::Tag<Hunk>) {
  return vb::record<Hunk>("Hunk", vb::field("old_start", &Hunk::old_start), vb::field("new_start", &Hunk::new_start),
                          vb::field("lines", &Hunk::lines));
}
struct Patch {
  std::string path;
  // make_payload sets this on every patch, so the absent case never appears in the timed text.
  std::optional<std::string> base_hash;
  // Filled with 1024 times the patch index, so the third patch carries 2048.
  double size_bytes = 0;
  std::vector<Hunk> hunks;
};
constexpr auto describe(vb::Tag<Patch>) {
  return vb::record<Patch>("Patch", vb::field("path", &Patch::path), vb::field("base_hash", &Patch::base_hash),
                           vb::field("size_bytes", &Patch::size_bytes), vb::field("hunks", &Patch::hunks));
}
struct Payload {
  std::string packet_id;
  std::vector<Patch> patches;
};
constexpr auto describe(vb::Tag<Payload>) {
  return vb::record<Payload>("Payload", vb::field("packet_id", &Payload::packet_id), vb::field("patches", &Payload::patches));
}

// Builds `files` patches of four hunks with three lines each and writes them with our own writer,
// so the reference parser and our decoder read byte-identical text; the lines hold non-ASCII
// characters, so UTF-8 handling is part of the work.
std::string make_payload(int files) {
  Payload p;
  p.packet_id = "rp-vandrel-run-1700000000000-1";
  for (int i = 0; i < files; ++i) {
    Patch patch;
    patch.path = "docs/schriftsatz-" + std::to_string(i) + ".md";
    patch.base_hash = std::string(40, 'a');
    patch.size_bytes = 1024.0 * i;
    for (int h = 0; h < 4; ++h)
      patch.hunks.push_back(Hunk{static_cast<std::uint32_t>(h * 10), static_cast<std::uint32_t>(h * 10 + 1),
                                 {"-alte Zeile", "+neue Zeile mit Umlauten: äöü", " Kontext"}});
    p.patches.push_back(std::move(patch));
  }
  return vb::to_json_text(p);
}

// Built on first call and kept for the life of the process, so every benchmark after that reads
// the same string.
const std::string& small() {
  static const std::string s = make_payload(1);
  return s;
}
const std::string& large() {
  static const std::string s = make_payload(2000);
  return s;
}

// Setting bytes processed lets the console report throughput beside the time, with the same byte
// count on both sides of the pair.
void Reference_Parse_Small(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(small()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * small().size()));
}
// The small record goes through the request decoder and the large one through the stored decoder,
// matching the request-sized and stored cases the pairs compare.
void Ours_Decode_Small(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(vb::from_request_text<Payload>(small()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * small().size()));
}
void Reference_Parse_Large(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(large()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * large().size()));
}
void Ours_Decode_Large(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(vb::from_stored_text<Payload>(large()));
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * large().size()));
}
// The tree is parsed once before the loop, so only the dump is timed.
void Reference_Dump_Large(benchmark::State& st) {
  auto tree = nlohmann::json::parse(large());
  for (auto _ : st) benchmark::DoNotOptimize(tree.dump());
}
void Ours_Write_Large(benchmark::State& st) {
  // Decoded once outside the loop and unwrapped with value(), so only the writing is timed.
  auto p = vb::from_stored_text<Payload>(large()).value();
  for (auto _ : st) benchmark::DoNotOptimize(vb::to_json_text(p));
}

// These names are the keys Finalize looks up, so renaming a benchmark drops its ratio line without
// any error.
BENCHMARK(Reference_Parse_Small);
BENCHMARK(Ours_Decode_Small);
BENCHMARK(Reference_Parse_Large);
BENCHMARK(Ours_Decode_Large);
BENCHMARK(Reference_Dump_Large);
BENCHMARK(Ours_Write_Large);

}  // namespace bench

// Prints each of ours against its reference as a ratio of real time.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Lets the console print as usual, then keeps each run's real time by benchmark name; a later
  // run under the same name replaces the earlier one.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  // A ratio is printed only when both names were run and the reference took more than zero time,
  // so a filter that leaves out one side simply skips that line.
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto ratio = [&](const char* ours, const char* ref) {
      if (times_.count(ours) && times_.count(ref) && times_[ref] > 0)
        std::printf("ratio %-20s / %-22s = %.2f\n", ours, ref, times_[ours] / times_[ref]);
    };
    ratio("Ours_Decode_Small", "Reference_Parse_Small");
    ratio("Ours_Decode_Large", "Reference_Parse_Large");
    ratio("Ours_Write_Large", "Reference_Dump_Large");
  }

 private:
  std::map<std::string, double> times_;
};

// Passing our reporter takes the place of the default console output, which it still prints
// through its base class.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}
