// DOCX re-import reading, against the tools and the plain byte pass it stands beside:
//   reimport_docx_64mib        reading an edited file whose "word/document.xml" is 64 MiB of
//                              paragraphs deflated at level 9 (file read, inflate, CRC-32, UTF-8
//                              check and paragraph scan)
//                              vs  unzip -p f.docx word/document.xml >/dev/null
//                              goal: at most 1.5x
//   reimport_scan_ampersands   the paragraph scan of a document part that is 64 MiB of "&" and
//                              nothing else (no paragraph)
//   reimport_scan_open_tags    the paragraph scan of 64 MiB of "<w:p" without any ">"
//                              each vs  one memchr pass over the same bytes; goal: at most 2x
//   reimport_scan_ampersands_in_run
//                              the paragraph scan of one paragraph whose run text is 64 MiB of
//                              "&": the search for the run's end, the reference decoding and the
//                              64 MiB paragraph text handed back
//                              vs  the same memchr pass; no goal (the output alone costs more
//                              than twice that pass: it is fresh memory)
//   ..._in_run_floor_fresh_copy
//                              the best any scan could do there: one copy of the "&" text into a
//                              fresh string reserved as the scan reserves a large paragraph's
//                              text (huge pages asked for); vs the same memchr pass, no goal
//
// VANDRELS_BENCH_REIMPORT_MIB (64) sizes the document part and the hostile texts;
// VANDRELS_BENCH_REPS (5) runs of each, medians reported.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "vandrels/base/large_text.hpp"
#include "vandrels/drafting/docx_import.hpp"

namespace d = vandrels::drafting;

namespace {

// Packs the document part (read from argv[1]) with the two other parts a word processor writes,
// deflated at level 9, into argv[2].
constexpr const char* kPack = R"(
import sys, zipfile
doc = open(sys.argv[1], "rb").read()
types = b'<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
    z.writestr("[Content_Types].xml", types)
    z.writestr("_rels/.rels", b'<?xml version="1.0"?><Relationships/>')
    z.writestr("word/document.xml", doc)
)";

// Paragraphs as a word processor saves them: properties, several runs with their own properties,
// spell-check marks, tabs and references, German text with umlauts; up to `bytes` in all.
std::string document_part(std::size_t bytes) {
  const std::string head =
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
  const std::string tail = "</w:body></w:document>";
  std::string out = head;
  out.reserve(bytes);
  for (std::size_t i = 0;; ++i) {
    std::string p = R"(<w:p w:rsidR="00A1B2C3"><w:pPr><w:pStyle w:val="Standard"/><w:spacing w:after="120"/></w:pPr>)"
                    R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">)" +
                    std::to_string(i) +
                    R"(. Die Klägerin hat am 3. März die Kündigung gemäß § 4 KSchG erhalten; </w:t></w:r>)"
                    R"(<w:proofErr w:type="spellStart"/><w:r><w:t>Zugang &amp; Frist &lt;streitig&gt;</w:t></w:r>)"
                    R"(<w:proofErr w:type="spellEnd"/><w:r><w:tab/><w:t xml:space="preserve"> die Beklagte trägt )"
                    R"(die Kosten des Rechtsstreits &#8211; Beweis: Zeugnis der Frau M&#252;ller.</w:t></w:r></w:p>)";
    if (out.size() + p.size() + tail.size() > bytes) break;
    out += p;
  }
  return out + tail;
}

std::string read_file(const bench::fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (!in && !in.eof()) bench::die("read " + path.string());
  return buffer.str();
}

// The same bytes passed once by memchr for a byte none of them holds.
double memchr_pass(const std::string& text) {
  const void* found = nullptr;
  const double taken = bench::seconds([&] { found = std::memchr(text.data(), '\0', text.size()); });
  if (found != nullptr) bench::die("memchr found a NUL in the hostile text");
  return taken;
}

// `output_floor`: the paragraph texts hold about all of the text, so the scan must write that
// much fresh memory; one plain copy of the text into a fresh string, reserved the way the scan
// reserves a large paragraph, is then reported beside it (no goal), showing how much of the
// scan's time the output alone costs on this machine.
void scan_against_memchr(const std::string& name, const std::string& text, std::uint64_t reps,
                         std::size_t expected_paragraphs, double goal, bool output_floor) {
  std::vector<double> ours, reference, copies;
  for (std::uint64_t i = 0; i < reps; ++i) {
    reference.push_back(memchr_pass(text));
    if (output_floor) {
      std::size_t copied = 0;
      copies.push_back(bench::seconds([&] {
        std::string copy;
        vandrels::base::reserve_large_text(copy, text.size());
        copy.append(text);
        copied = copy.size();
      }));
      if (copied != text.size()) bench::die(name + ": copy");
    }
    std::size_t paragraphs = 0;
    ours.push_back(bench::seconds([&] {
      auto view = d::scan_document_paragraphs(text);
      if (!view) bench::die(name + ": " + d::describe_docx_import_error(view.error()));
      paragraphs = view->paragraphs.size();
    }));
    if (paragraphs != expected_paragraphs)
      bench::die(name + ": " + std::to_string(paragraphs) + " paragraphs, expected " + std::to_string(expected_paragraphs));
  }
  bench::report(name, ours, reference, goal);
  if (output_floor) bench::report(name + "_floor_fresh_copy", copies, reference, 0);
}

}  // namespace

int main(int argc, char** argv) {
  bench::start(argc, argv,
               "DOCX re-import of a 64 MiB document part deflated at level 9 against unzip -p, and the paragraph scan\n"
               "of hostile texts against one memchr pass.");
  const std::uint64_t mib = bench::env_number("VANDRELS_BENCH_REIMPORT_MIB", 64);
  const std::uint64_t reps = bench::env_number("VANDRELS_BENCH_REPS", 5);
  const std::size_t bytes = std::min<std::uint64_t>(mib << 20, d::kMaxDocumentPartBytes);

  const bench::fs::path root = bench::make_temp_root("draft-reimport-bench");
  const bench::fs::path part = root / "document.xml";
  const bench::fs::path docx = root / "edited.docx";
  const std::string xml = document_part(bytes);
  bench::write_bytes(part, xml);
  bench::run({"python3", "-c", kPack, part.string(), docx.string()});
  std::printf("document part %.2f MiB, archive %.2f MiB\n", static_cast<double>(xml.size()) / (1 << 20),
              static_cast<double>(bench::fs::file_size(docx)) / (1 << 20));
  std::fflush(stdout);

  std::vector<double> ours, reference;
  std::size_t paragraphs = 0;
  for (std::uint64_t i = 0; i < reps; ++i) {
    reference.push_back(bench::run_measured({"unzip", "-p", docx.string(), "word/document.xml"}, "/dev/null", false).seconds);
    ours.push_back(bench::seconds([&] {
      auto view = d::import_draft_docx(read_file(docx));
      if (!view) bench::die("import: " + d::describe_docx_import_error(view.error()));
      paragraphs = view->paragraphs.size();
    }));
  }
  std::printf("paragraphs read: %zu\n", paragraphs);
  bench::report("reimport_docx_" + std::to_string(mib) + "mib", ours, reference, 1.5);
  bench::remove_all_of(root);

  scan_against_memchr("reimport_scan_ampersands", std::string(bytes, '&'), reps, 0, 2.0, false);
  std::string tags;
  tags.reserve(bytes);
  while (tags.size() + 4 <= bytes) tags += "<w:p";
  scan_against_memchr("reimport_scan_open_tags", tags, reps, 0, 2.0, false);
  const std::string open = "<w:p><w:r><w:t>";
  const std::string close = "</w:t></w:r></w:p>";
  scan_against_memchr("reimport_scan_ampersands_in_run",
                      open + std::string(bytes - open.size() - close.size(), '&') + close, reps, 1, 0, true);
  return 0;
}
