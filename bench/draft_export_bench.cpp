// DOCX export of a large draft (10,000 paragraphs, about 5 MB) against python's zipfile writing
// the same three parts as a stored archive in memory. Ours renders the parts from the draft and
// archives them; the reference only archives parts it was handed. Goal: at most 1.5x.
//
// VANDRELS_BENCH_PARAGRAPHS (default 10000) and VANDRELS_BENCH_REPEAT (default 15).

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/drafting/docx_export.hpp"

namespace d = vandrels::drafting;

namespace {

// The reference reads part0 to part2 from the folder given as argv[1], pairs them by index with
// the three names, and on each repeat writes a stored archive into memory with a fixed 1980
// timestamp, printing one elapsed time per line for main to read.
constexpr const char* kReference = R"(
import io, sys, time, zipfile
folder, repeat = sys.argv[1], int(sys.argv[2])
names = ["[Content_Types].xml", "_rels/.rels", "word/document.xml"]
parts = [(n, open(folder + "/part" + str(i), "rb").read()) for i, n in enumerate(names)]
for _ in range(repeat):
    start = time.perf_counter()
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
        for name, data in parts:
            z.writestr(zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0)), data)
    archive = buf.getvalue()
    print(time.perf_counter() - start)
)";

// Sections of a pleading with umlauts, markup characters to escape and CR LF line ends.
d::DraftArtifact large_draft(std::uint64_t paragraphs) {
  d::DraftArtifact a;
  a.artifact_id = "draft:bench:p1";
  a.workspace_id = vandrels::contracts::WorkspaceId("ws-bench");
  a.provenance = d::DraftProvenance{"bench", vandrels::contracts::Semver{1, 0, 0}, "p1", "m"};
  const std::vector<std::string> ids = {"rubrum", "antraege", "sachverhalt", "wuerdigung", "beweis"};
  const std::string line =
      "Die Klägerin hat am 3. März die Kündigung gemäß § 4 KSchG erhalten; Zugang & Frist <streitig>, "
      "die Beklagte trägt die Kosten des Rechtsstreits, Vorläufige Vollstreckbarkeit wird beantragt. "
      "Der Sachverhalt ergibt sich aus den Anlagen K1 bis K12, auf die Bezug genommen wird; Beweis wird "
      "angeboten durch Zeugnis der Frau Müller und Vorlage der Lohnabrechnungen für Januar bis März. ";
  for (std::size_t s = 0; s < ids.size(); ++s) {
    std::string text;
    // Paragraph indices go round robin to the five sections, section s taking s, s+5, s+10 and so
    // on; 10,000 paragraphs give 2,000 each, every one indented by two spaces, numbered and
    // followed by a blank CR LF line.
    for (std::uint64_t i = s; i < paragraphs; i += ids.size()) text += "  " + line + std::to_string(i) + "\r\n\r\n";
    a.sections.push_back(d::DraftSection{ids[s], std::move(text), {}, "", d::DraftSectionState::Generated});
  }
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv, "DOCX export of a large draft against python's zipfile writing the same stored parts.");
  const std::uint64_t paragraphs = bench::env_number("VANDRELS_BENCH_PARAGRAPHS", 10000);
  const std::uint64_t repeat = bench::env_number("VANDRELS_BENCH_REPEAT", 15);
  // The draft and skeleton are built once, outside the timing.
  const d::DraftArtifact draft = large_draft(paragraphs);
  const d::DraftVandrelFormSpec skeleton = d::canonical_zpo_section_spec();

  std::vector<double> ours;
  std::string zip;
  d::DocxExport docx;
  // Each timed repetition renders and archives; docx and zip keep the last result for the size
  // line and for the parts handed to python.
  for (std::uint64_t i = 0; i < repeat; ++i)
    ours.push_back(bench::seconds([&] {
      docx = d::render_draft_docx(draft, skeleton);
      zip = docx.to_zip_bytes();
    }));
  // parts[2] is reported as the document part, the third name the reference gives to part2.
  std::printf("draft: %llu paragraphs, document part %.2f MB, archive %.2f MB\n", static_cast<unsigned long long>(paragraphs),
              static_cast<double>(docx.parts[2].bytes.size()) / 1e6, static_cast<double>(zip.size()) / 1e6);

  const bench::fs::path root = bench::make_temp_root("draft-export-bench");
  // Part files are named by index, the way the reference script looks them up.
  for (std::size_t i = 0; i < docx.parts.size(); ++i) bench::write_bytes(root / ("part" + std::to_string(i)), docx.parts[i].bytes);
  const auto done = bench::capture({"python3", "-c", kReference, root.string(), std::to_string(repeat)},
                                   vandrels::base::Env::current().entries());
  if (!done.status.success()) bench::die("python3 zipfile failed: " + done.err);
  std::vector<double> reference;
  std::istringstream lines(done.out);
  // One timing per output line; any count other than `repeat` ends the benchmark.
  for (double s; lines >> s;) reference.push_back(s);
  if (reference.size() != repeat) bench::die("python3 printed " + std::to_string(reference.size()) + " timings");
  bench::remove_all_of(root);

  // The goal is a ratio of at most 1.5.
  bench::report("draft_export_docx_10k_paragraphs", ours, reference, 1.5);
  return 0;
}
