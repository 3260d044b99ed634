// DOCX export: the paragraph rules, the fixed package and its stored archive, and what real
// readers make of it: unzip -t, xmllint, python3-docx and pandoc.

#include "vandrels/drafting/docx_export.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "drafting_test_support.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::drafting {
namespace {

using testing::run;
using testing::artifact_of;

namespace fs = std::filesystem;

// Test sections differ only in id and text; the other fields are empty and the state is Generated.
DraftSection section(std::string id, std::string text) {
  return DraftSection{std::move(id), std::move(text), {}, "", DraftSectionState::Generated};
}


// Reads two bytes as a little-endian value. Each byte is cast to unsigned char first, so bytes of
// 0x80 and up are not sign-extended into the high bits. at + 1 must lie inside b.
std::uint16_t le16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
// Joins two 16-bit halves, low half first: bytes 0x50 0x4b 0x03 0x04 read as 0x04034b50.
std::uint32_t le32(const std::string& b, std::size_t at) { return le16(b, at) | static_cast<std::uint32_t>(le16(b, at + 2)) << 16; }

TEST(DocxParagraphs, LinesTrimmedSkippedPrefixedAndCleaned) {
  struct Case {
    const char* id;
    const char* text;
    std::vector<std::string> paragraphs;
  };
  // The expected lists show the rules. Ends are trimmed of ASCII and Unicode spaces, and blank
  // lines vanish. Only the lowercase id antraege gets 1., 2., 3., counted over kept lines, and
  // beweis gets a Beweis: prefix. Markup characters come back unescaped. A line emptied by dropped
  // characters still yields an empty paragraph, while a text of only whitespace yields none.
  const std::vector<Case> cases = {
      {"sachverhalt", "  first line \r\n\n\t  second line\n", {"first line", "second line"}},
      {"antraege", "eins\n\n  \nzwei\ndrei", {"1. eins", "2. zwei", "3. drei"}},
      {"Antraege", "eins", {"eins"}},
      {"beweis", "Zeugnis A\n\nSachverständigengutachten", {"Beweis: Zeugnis A", "Beweis: Sachverständigengutachten"}},
      {"rubrum", "a <b> & \"c\" 'd'", {"a <b> & \"c\" 'd'"}},
      {"rubrum", "\x01", {""}},
      {"rubrum", "tab\tinside", {"tab\tinside"}},
      // A lone CR breaks the line as LF does; XML-forbidden code points are dropped.
      {"rubrum", "one\rtwo\r\rthree", {"one", "two", "three"}},
      {"rubrum", "a\xef\xbf\xbe" "b\xef\xbf\xbf" "c\x0b" "d\x1f", {"abcd"}},
      {"rubrum", "\xef\xbf\xbf", {""}},
      {"rubrum", "bad \xff\xc3 bytes", {"bad  bytes"}},
      {"rubrum", "\xc2\xa0\xe2\x80\x83 § 253 ZPO \xe3\x80\x80", {"§ 253 ZPO"}},
      {"rubrum", " \n\t\r\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(section_plain_paragraphs(section(c.id, c.text)), c.paragraphs) << c.id << ": " << c.text;
}

// Sections come in as unterschrift, klage, rubrum, antraege, rubrum. The body follows spec order
// instead, and the two rubrum sections keep their input order. klage has no spec row, so it writes
// nothing.
TEST(DocxRender, SkeletonOrderAndOnlyParagraphsAreWritten) {
  const DraftArtifact a = artifact_of({section("unterschrift", "RA Muster"), section("klage", "not written"),
                                       section("rubrum", "R1"), section("antraege", "A"), section("rubrum", "R2 <&>")});
  const DocxExport docx = render_draft_docx(a, canonical_zpo_section_spec());
  ASSERT_EQ(docx.parts.size(), 3u);
  // Each paragraph is one run with xml:space preserve, and escaping happens here, so R2 <&>
  // becomes R2 &lt;&amp;&gt;.
  const std::string body = R"(<w:p><w:r><w:t xml:space="preserve">R1</w:t></w:r></w:p>)"
                           R"(<w:p><w:r><w:t xml:space="preserve">R2 &lt;&amp;&gt;</w:t></w:r></w:p>)"
                           R"(<w:p><w:r><w:t xml:space="preserve">1. A</w:t></w:r></w:p>)"
                           R"(<w:p><w:r><w:t xml:space="preserve">RA Muster</w:t></w:r></w:p>)";
  EXPECT_EQ(docx.parts[2].bytes,
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)" +
                body + "<w:sectPr/></w:body></w:document>");
  EXPECT_TRUE(docx.review_packet_required);
  EXPECT_FALSE(docx.canonical_write_attempted);
  EXPECT_TRUE(docx.local_only);
}

TEST(DocxArchive, EmptyExportIsTheFixedStoredArchive) {
  // Neither section yields a paragraph, so the body holds only sectPr and every size below is
  // fixed.
  const DocxExport docx = render_draft_docx(artifact_of({section("rubrum", " \n "), section("klage", "x")}), canonical_zpo_section_spec());
  ASSERT_EQ(docx.parts.size(), 3u);
  EXPECT_EQ(docx.parts[0].path, "[Content_Types].xml");
  EXPECT_EQ(docx.parts[1].path, "_rels/.rels");
  EXPECT_EQ(docx.parts[2].path, "word/document.xml");
  EXPECT_EQ(docx.parts[0].bytes.size(), 429u);
  EXPECT_EQ(docx.parts[1].bytes.size(), 297u);
  EXPECT_EQ(docx.parts[2].bytes.size(), 179u);
  EXPECT_NE(docx.parts[1].bytes.find(
                R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument")"),
            std::string::npos);

  const std::string zip = docx.to_zip_bytes();
  // The three local headers of 30 bytes, their names (19 + 11 + 17) and their data (429 + 297 +
  // 179) come to 1042. The three directory entries of 46 bytes plus names add 185, and the end
  // record adds 22, giving 1249.
  ASSERT_EQ(zip.size(), 1249u);
  // Walk the local headers: fixed date, stored, no extras, CRC over the part.
  std::size_t at = 0;
  for (const DocxPart& part : docx.parts) {
    EXPECT_EQ(le32(zip, at), 0x04034b50u);
    EXPECT_EQ(le16(zip, at + 4), 20);
    EXPECT_EQ(le16(zip, at + 8), 0) << "stored";
    EXPECT_EQ(le16(zip, at + 10), 0);
    EXPECT_EQ(le16(zip, at + 12), 0x0021) << "1980-01-01";
    EXPECT_EQ(le32(zip, at + 14), base::crc32(part.bytes));
    EXPECT_EQ(le32(zip, at + 18), part.bytes.size());
    EXPECT_EQ(le16(zip, at + 28), 0) << "no extra field";
    EXPECT_EQ(zip.substr(at + 30, part.path.size()), part.path);
    // Stepping by header, name and data is right only because the extra field is empty and stored
    // data is as long as the part.
    at += 30 + part.path.size() + part.bytes.size();
  }
  // The end record is taken as the last 22 bytes, which holds only with an empty archive comment.
  // Its offset 10 is the total entry count.
  const std::size_t end = zip.size() - 22;
  EXPECT_EQ(le32(zip, end), 0x06054b50u);
  EXPECT_EQ(le16(zip, end + 10), 3);
  EXPECT_EQ(le32(zip, end + 16), at) << "the directory follows the data";
  // Directory size: 1249 - 22 - 1042 = 185.
  EXPECT_EQ(le32(zip, end + 12), end - at);
  EXPECT_EQ(le32(zip, at + 42), 0u);
  // The second directory entry starts 46 + 19 bytes in, after the first entry's fixed fields and
  // name. Its local header offset is 30 + 19 + 429, just past the first part.
  EXPECT_EQ(le32(zip, at + 46 + 19 + 42), 30u + 19 + 429);
}

// ---- real readers ----------------------------------------------------------------------------


DraftArtifact rich_artifact() {
  // Sections arrive out of spec order and mix CRLF, a lone CR, runs of blank lines, surrounding
  // spaces, markup characters and bytes the paragraph rules drop.
  return artifact_of({
      section("beweis", "Zeugnis der Frau Müller, zu laden über die Klägerin\r\n\r\nAugenschein"),
      section("rubrum", "In dem Rechtsstreit\r\nMüller GmbH ./. Schröder & Söhne KG\n  Aktenzeichen: 3 Ca 12/25  "),
      section("antraege", "Die Beklagte wird verurteilt, 1.250,00 € zu zahlen.\n\n\nDie Kosten <trägt> die Beklagte.\rVorläufig vollstreckbar."),
      section("sachverhalt", "Kündigung gemäß § 4 KSchG \"fristgerecht\" angegriffen; 'Zugang' am 3.\xef\xbf\xbe" "2.\x01"),
      section("unterschrift", "Rechtsanwältin Weiß"),
  });
}

// The paragraph texts every reader must give back, in document order.
std::vector<std::string> expected_paragraphs(const DraftArtifact& a) {
  // Looping over spec rows outside and sections inside gives spec order, with input order among
  // equal ids. Ids with no spec row add nothing.
  std::vector<std::string> out;
  for (const SectionSpec& row : canonical_zpo_section_spec().sections)
    for (const DraftSection& s : a.sections)
      if (s.section_id == row.id)
        for (std::string& p : section_plain_paragraphs(s)) out.push_back(std::move(p));
  return out;
}

TEST(DocxPeers, RichExportReadsBackTheSameParagraphsEverywhere) {
  test_support::TempDir temp;
  const DraftArtifact a = rich_artifact();
  const std::string zip = render_draft_docx(a, canonical_zpo_section_spec()).to_zip_bytes();
  // A second render must give the same bytes, so nothing that varies between calls may enter the
  // archive.
  EXPECT_EQ(render_draft_docx(a, canonical_zpo_section_spec()).to_zip_bytes(), zip) << "two exports are byte-identical";
  const fs::path docx = temp.path() / "draft.docx";
  test_support::write_file(docx, zip);

  const std::vector<std::string> paragraphs = expected_paragraphs(a);
  // The counts are rubrum 3, antraege 3, sachverhalt 1, beweis 2, unterschrift 1. So index 2 is
  // the trimmed third rubrum line, and index 6 shows the dropped bytes gone.
  ASSERT_EQ(paragraphs.size(), 10u);
  EXPECT_EQ(paragraphs[2], "Aktenzeichen: 3 Ca 12/25");
  EXPECT_EQ(paragraphs[3], "1. Die Beklagte wird verurteilt, 1.250,00 € zu zahlen.");
  EXPECT_EQ(paragraphs[5], "3. Vorläufig vollstreckbar.");
  EXPECT_EQ(paragraphs[6], "Kündigung gemäß § 4 KSchG \"fristgerecht\" angegriffen; 'Zugang' am 3.2.");
  EXPECT_EQ(paragraphs[7], "Beweis: Zeugnis der Frau Müller, zu laden über die Klägerin");

  const base::Captured tested = run({"unzip", "-t", docx.string()});
  EXPECT_EQ(tested.status.code, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;

  const fs::path unpacked = temp.path() / "unpacked";
  const base::Captured extracted = run({"unzip", "-q", docx.string(), "-d", unpacked.string()});
  ASSERT_EQ(extracted.status.code, 0) << extracted.err;
  for (const char* part : {"[Content_Types].xml", "_rels/.rels", "word/document.xml"}) {
    const base::Captured lint = run({"xmllint", "--noout", (unpacked / part).string()});
    EXPECT_EQ(lint.status.code, 0) << part << ": " << lint.err;
  }

  std::string joined;
  for (const std::string& p : paragraphs) joined += p + "\n";
  // Writing encoded bytes sidesteps the interpreter's output encoding. Comparing the whole output
  // also rules out extra paragraphs.
  const base::Captured docx_read =
      run({"/usr/bin/python3", "-c",
           "import sys, docx\n"
           "for p in docx.Document(sys.argv[1]).paragraphs: sys.stdout.buffer.write(p.text.encode() + b'\\n')\n",
           docx.string()});
  EXPECT_EQ(docx_read.status.code, 0) << docx_read.err;
  EXPECT_EQ(docx_read.out, joined) << "python3-docx";

  std::string plain;
  // Pandoc's plain output puts a blank line between paragraphs: for a and b the expected text is
  // a, newline, newline, b, newline. --wrap=none keeps a long paragraph on one line.
  for (const std::string& p : paragraphs) plain += (plain.empty() ? "" : "\n") + p + "\n";
  const base::Captured pandoc = run({"pandoc", "-f", "docx", "-t", "plain", "--wrap=none", docx.string()});
  EXPECT_EQ(pandoc.status.code, 0) << pandoc.err;
  EXPECT_EQ(pandoc.out, plain) << "pandoc";
}

}  // namespace
}  // namespace vandrels::drafting
