// DOCX re-import reader: the paragraph scan and character references, the archive's structure
// against a corpus of hostile archives (also replayed by the fuzz entry), and real peers: our
// own export, the same part deflated, and a document written by python3-docx.

#include "vandrels/drafting/docx_import.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "drafting_test_support.hpp"
#include "docx_zip_builder.hpp"
#include "vandrels/base/process.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/drafting/docx_export.hpp"
#include "vandrels/test_support/files.hpp"
#include "vandrels/test_support/temp_dir.hpp"

namespace vandrels::drafting {
namespace {

using testing::run;

namespace fs = std::filesystem;
using testing::build_zip;
using testing::document_xml;
using testing::ZipEntry;
using Kind = DocxImportErrorKind;

std::vector<std::string> paragraphs_of_xml(const std::string& body) {
  auto view = scan_document_paragraphs(document_xml(body));
  EXPECT_TRUE(view.has_value());
  return view ? view->paragraphs : std::vector<std::string>{"<refused>"};
}

TEST(DocxScan, ParagraphsAndRuns) {
  struct Case {
    std::string body;
    std::vector<std::string> paragraphs;
  };
  const std::vector<Case> cases = {
      {"<w:p><w:r><w:t>a</w:t></w:r><w:r><w:t xml:space=\"preserve\"> b </w:t></w:r><w:r><w:t>c</w:t></w:r></w:p>", {"a b c"}},
      {"<w:p/><w:p w:rsidR=\"1\"/><w:p></w:p>", {"", "", ""}},
      {"<w:p><w:r><w:t/></w:r></w:p>", {""}},
      {"<w:p><w:pPr><w:pStyle w:val=\"x\"/></w:pPr><w:proofErr w:type=\"spellStart\"/><w:r><w:t>Te</w:t></w:r>"
       "<w:proofErr w:type=\"spellEnd\"/><w:r><w:tab/><w:t>xt</w:t></w:r></w:p>",
       {"Text"}},
      {"<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>", {"cell"}},
      {"<w:p><w:r><w:t>one</w:t></w:r></w:p><w:p><w:r><w:t>unterminated</w:t></w:r>", {"one"}},
      {"<w:p\n><w:r><w:t\t>x</w:t></w:r></w:p>", {"x"}},
      // The runs are joined before references are decoded.
      {"<w:p><w:r><w:t>&am</w:t></w:r><w:r><w:t>p;</w:t></w:r><w:r><w:t>&#2</w:t><w:t>28;</w:t></w:r></w:p>", {"&ä"}},
  };
  for (const Case& c : cases) EXPECT_EQ(paragraphs_of_xml(c.body), c.paragraphs) << c.body;
}

TEST(DocxScan, DocumentEndingInsideATagEndsTheScan) {
  auto view = scan_document_paragraphs("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->paragraphs, std::vector<std::string>{"a"});
  view = scan_document_paragraphs("<w:p><w:r><w:t>a</w:t></w:r></w:p><w:p <w:p ");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->paragraphs.size(), 1u);
}

TEST(DocxReferences, DecodeTable) {
  struct Case {
    std::string raw;
    std::string decoded;
  };
  const std::vector<Case> cases = {
      {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
      {"&#228;|&#xE4;|&#XE4;|&#xe4;|&#+228;|&#x+e4;", "ä|ä|ä|ä|ä|ä"},
      {"&#0000228;", "ä"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999999999999;", "&#99999999999999999999;"},
      {"&;", "&;"},
      {"&nbsp;", "&nbsp;"},
      {"&LT;", "&LT;"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#+;", "&#+;"},
      {"&#12a;", "&#12a;"},
      {"a & b", "a & b"},
      {"&amp;lt;", "&lt;"},
      {"&&amp;", "&&"},
      {"&lt", "&lt"},
      {"&#x41;&#65;", "AA"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_character_references(c.raw);
    ASSERT_TRUE(decoded) << c.raw;
    EXPECT_EQ(*decoded, c.decoded) << c.raw;
  }
}

TEST(DocxReferences, NulIsRefusedFromAReferenceOrLiterally) {
  for (const std::string raw : {"&#0;", "&#x0;", "&#x00000;", "a&#+0;b"})
    EXPECT_EQ(decode_character_references(raw), std::unexpected(DocxImportError{Kind::NulCharacter})) << raw;
  EXPECT_EQ(scan_document_paragraphs(std::string("<w:p><w:r><w:t>a\0b</w:t></w:r></w:p>", 36)),
            std::unexpected(DocxImportError{Kind::NulCharacter}));
  // Outside any paragraph a NUL contributes nothing and is not looked at.
  auto view = scan_document_paragraphs(std::string("\0<w:p/>", 7));
  ASSERT_TRUE(view);
  EXPECT_EQ(view->paragraphs.size(), 1u);
}

// The scan and the reference decoding written the slow, obvious way, one search at a time,
// against which the reader's block-wise searches are compared. nullopt: refused (U+0000).
std::optional<std::string> plain_decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t semicolon = raw[i] == '&' ? raw.find(';', i + 1) : std::string_view::npos;
    if (semicolon == std::string_view::npos) {
      out.push_back(raw[i++]);
      continue;
    }
    std::string name(raw.substr(i + 1, semicolon - i - 1));
    std::optional<std::string> decoded;
    if (name == "lt") decoded = "<";
    else if (name == "gt") decoded = ">";
    else if (name == "amp") decoded = "&";
    else if (name == "quot") decoded = "\"";
    else if (name == "apos") decoded = "'";
    else if (name.size() > 1 && name[0] == '#') {
      std::string digits = name.substr(1);
      const bool hex = digits[0] == 'x' || digits[0] == 'X';
      if (hex) digits.erase(0, 1);
      if (!digits.empty() && digits[0] == '+') digits.erase(0, 1);
      const std::string allowed = hex ? "0123456789abcdefABCDEF" : "0123456789";
      if (!digits.empty() && digits.find_first_not_of(allowed) == std::string::npos) {
        const std::size_t significant = std::min(digits.find_first_not_of('0'), digits.size());
        if (digits.size() - significant <= 7) {
          const unsigned long value = std::stoul(digits, nullptr, hex ? 16 : 10);
          if (value == 0) return std::nullopt;
          if (value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF)) {
            decoded.emplace();
            base::append_utf8(*decoded, static_cast<char32_t>(value));
          }
        }
      }
    }
    if (decoded) {
      out += *decoded;
      i = semicolon + 1;
    } else {
      out.push_back(raw[i++]);
    }
  }
  return out;
}

bool plain_marker(char c) { return std::string_view("\t\n\r />").find(c) != std::string_view::npos; }

std::optional<std::vector<std::string>> plain_scan(std::string_view xml) {
  std::vector<std::string> paragraphs;
  for (std::size_t at = 0;;) {
    const std::size_t open = xml.find("<w:p", at);
    if (open == std::string_view::npos || open + 4 >= xml.size()) break;
    if (!plain_marker(xml[open + 4])) {
      at = open + 4;
      continue;
    }
    const std::size_t close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    if (xml[close - 1] == '/') {
      paragraphs.emplace_back();
      at = close + 1;
      continue;
    }
    const std::size_t end = xml.find("</w:p>", close);
    if (end == std::string_view::npos) break;
    const std::string_view content = xml.substr(close + 1, end - close - 1);
    std::string raw;
    for (std::size_t pos = 0;;) {
      const std::size_t run = content.find("<w:t", pos);
      if (run == std::string_view::npos || run + 4 >= content.size()) break;
      if (!plain_marker(content[run + 4])) {
        pos = run + 4;
        continue;
      }
      const std::size_t run_close = content.find('>', run);
      if (run_close == std::string_view::npos) break;
      if (content[run_close - 1] == '/') {
        pos = run_close + 1;
        continue;
      }
      const std::size_t run_end = content.find("</w:t>", run_close + 1);
      if (run_end == std::string_view::npos) break;
      raw += content.substr(run_close + 1, run_end - run_close - 1);
      pos = run_end + 6;
    }
    auto text = plain_decode(raw);
    if (!text || raw.find('\0') != std::string::npos) return std::nullopt;
    paragraphs.push_back(std::move(*text));
    at = end + 6;
  }
  return paragraphs;
}

// Fewer than `most` pieces drawn at random, joined.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& pieces, std::size_t most) {
  std::string text;
  const std::size_t count = rng() % most;
  for (std::size_t k = 0; k < count; ++k) text += pieces[rng() % pieces.size()];
  return text;
}

// Texts made of the pieces that matter to the scan, at every length and alignment, read the same
// by the reader as by the slow scan above.
TEST(DocxScan, BlockwiseSearchesReadAsTheOneByOneScan) {
  const std::vector<std::string> pieces = {
      "<w:p>", "<w:p ", "<w:p/>", "<w:p", "</w:p>", "<w:pPr>", "<w:proofErr/>", "<w:t>", "<w:t xml:space=\"preserve\">",
      "<w:t", "</w:t>", "<w:t/>", "<w:tab/>", "<w:tbl>", "<w:r>", ">", "/", "\t", "\n", " ", "<", "w", ":", "p", "t",
      "&", ";", "&amp;", "&lt;", "&#228;", "&#x+E4;", "&#", "x", "12", "&#xD800;", "&#0;", "ä", "text", "&am", "p;",
      "&#2", "28;", "<w:t>&l", "t;</w:t>", "0", "00000000", "&#000", "&#x00", "&qu", "ot;"};
  std::mt19937 rng(20261216);
  std::size_t read = 0;
  for (int round = 0; round < 3000; ++round) {
    const std::string xml = random_text(rng, pieces, 80);
    const auto expected = plain_scan(xml);
    const auto got = scan_document_paragraphs(xml);
    if (!expected) {
      EXPECT_EQ(got, std::unexpected(DocxImportError{Kind::NulCharacter})) << xml;
      continue;
    }
    ASSERT_TRUE(got) << xml;
    EXPECT_EQ(got->paragraphs, *expected) << xml;
    read += expected->size();
  }
  EXPECT_GT(read, 1000u) << "the generated texts hold paragraphs";
}

// The reader's window hands the scan an inflated part in pieces, so every token, attribute and
// reference can be cut at any byte: fed in small pieces, the same texts read the same.
TEST(DocxScan, TextInPiecesReadsAsTheWholeText) {
  const std::vector<std::string> pieces = {
      "<w:p>", "<w:p ", "<w:p/>", "</w:p>", "<w:pPr>", "<w:t>", "<w:t xml:space=\"preserve\">", "<w:t", "</w:t>",
      "<w:t/>", "<w:tab/>", ">", "/", " ", "<", "&", ";", "&amp;", "&lt;", "&#228;", "&#x+E4;", "&#", "x", "+", "12",
      "0000", "&#000228;", "&#xD800;", "&#0;", std::string(1, '\0'), "ä", "€", "text", "&am", "p;", "&apos;", "&q"};
  std::mt19937 rng(4242);
  std::size_t compared = 0;
  for (int round = 0; round < 800; ++round) {
    const std::string xml = random_text(rng, pieces, 60);
    const auto whole = plain_scan(xml);
    for (const std::size_t piece : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 13u}) {
      const auto got = scan_document_paragraphs(xml, piece);
      if (!whole) {
        EXPECT_EQ(got, std::unexpected(DocxImportError{Kind::NulCharacter})) << piece << ": " << xml;
        continue;
      }
      ASSERT_TRUE(got) << piece << ": " << xml;
      EXPECT_EQ(got->paragraphs, *whole) << piece << ": " << xml;
      ++compared;
    }
  }
  EXPECT_GT(compared, 3000u);
  // A reference whose leading zeros span many pieces still decodes, and one that turns out
  // invalid after them is copied as written.
  const std::string zeros(5000, '0');
  auto view = scan_document_paragraphs("<w:p><w:t>&#" + zeros + "228;|&#x" + zeros + "g;</w:t></w:p>", 7);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->paragraphs, std::vector<std::string>{"ä|&#x" + zeros + "g;"});
}

// The searches test 64 bytes per step, then 16, then one at a time. Every token the scan looks
// for, placed at every offset of two steps behind filler that is plain or full of near misses,
// reads as the slow scan reads it, whole and in pieces that cut it at every place.
TEST(DocxScan, TokensAtEveryOffsetOfTheBlockSearches) {
  struct Case {
    std::string name;
    std::string before;  // the pad goes between these two
    std::string after;
  };
  const std::vector<Case> cases = {
      {"paragraph start", "", "<w:p><w:r><w:t>a</w:t></w:r></w:p>"},
      {"empty paragraph", "", "<w:p/><w:p><w:t>b</w:t></w:p>"},
      {"run start", "<w:p>", "<w:t xml:space=\"preserve\">a</w:t></w:p>"},
      {"paragraph end in content", "<w:p><w:t>a</w:t>", "</w:p><w:p><w:t>b</w:t></w:p>"},
      {"run end", "<w:p><w:r><w:t>", "</w:t></w:r></w:p>"},
      {"paragraph end in a run", "<w:p><w:t>a</w:t><w:t>", "</w:p>"},
      {"reference", "<w:p><w:t>", "&amp;&#228;&lt</w:t></w:p>"},
      {"NUL", "<w:p><w:t>", std::string("\0</w:t></w:p>", 13)},
  };
  // Plain text, and text in which every block holds candidates the exact checks must turn down.
  const std::vector<std::string> fillers = {"x", "<w:q <w:tab/></w:r<w:p<</w:&x;&#9"};
  std::size_t compared = 0;
  for (const Case& c : cases) {
    for (const std::string& filler : fillers) {
      for (std::size_t length = 0; length <= 140; ++length) {
        std::string pad;
        while (pad.size() < length) pad += filler;
        pad.resize(length);
        // The pad also follows the token, so the token lies inside a full step of the search.
        const std::string xml = c.before + pad + c.after + pad;
        const auto expected = plain_scan(xml);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{16}, std::size_t{63},
                                        std::size_t{64}, std::size_t{71}, std::size_t{100}, xml.size()}) {
          const auto got = scan_document_paragraphs(xml, std::max<std::size_t>(piece, 1));
          if (!expected) {
            EXPECT_EQ(got, std::unexpected(DocxImportError{Kind::NulCharacter})) << c.name << " " << piece << ": " << xml;
            continue;
          }
          ASSERT_TRUE(got) << c.name << " " << piece << ": " << xml;
          EXPECT_EQ(got->paragraphs, *expected) << c.name << " " << piece << ": " << xml;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 7000u);
  // With plain filler the texts are known: the run's text is the pad, its references decoded.
  const std::string pad(100, 'x');
  EXPECT_EQ(scan_document_paragraphs("<w:p><w:t>" + pad + "&amp;&#228;&lt</w:t></w:p>" + pad)->paragraphs,
            std::vector<std::string>{pad + "&ä&lt"});
}

// Paragraphs of several MiB get their room at once (on huge pages where the kernel gives them):
// they read whole, a run cut off by its paragraph's end still adds nothing, and the paragraph
// after a large one starts from an empty text.
TEST(DocxScan, ParagraphsOfSeveralMiBReadWhole) {
  const std::string big(3u << 20, 'x');
  const std::string refs = "&amp;&#228;&lt";
  const std::string xml = "<w:p><w:t>a</w:t><w:t>" + big + refs + big + "</w:t></w:p>" +  // two windows and more
                          "<w:p><w:t>b</w:t><w:t>" + big + "</w:p>" +                     // the long run never closes
                          "<w:p><w:t>c</w:t></w:p>" + "<w:p><w:t>" + big + "</w:t></w:p>";
  const auto expected = plain_scan(xml);
  ASSERT_TRUE(expected);
  const std::vector<std::string> known = {"a" + big + "&ä&lt" + big, "b", "c", big};
  EXPECT_EQ(*expected, known);
  for (const std::size_t piece : {std::size_t{256} << 10, std::size_t{1} << 20, xml.size()}) {
    const auto got = scan_document_paragraphs(xml, piece);
    ASSERT_TRUE(got) << piece;
    EXPECT_EQ(got->paragraphs, known) << piece;
  }
}

// ---- the archive -----------------------------------------------------------------------------

std::string simple_document() { return document_xml("<w:p><w:r><w:t>Hallo &amp; Welt</w:t></w:r></w:p><w:p/>"); }

ZipEntry doc(std::uint16_t method = 0) { return ZipEntry{"word/document.xml", simple_document(), method, {}, {}, {}, {}, {}}; }
ZipEntry other(std::string name) { return ZipEntry{std::move(name), "<x/>", 0, {}, {}, {}, {}, {}}; }

struct Hostile {
  std::string name;
  std::string bytes;
  std::optional<DocxImportError> error;  // none: reads
};

std::vector<Hostile> hostile_corpus() {
  std::vector<Hostile> out;
  const auto err = [](Kind kind, std::uint16_t method = 0) { return std::optional(DocxImportError{kind, method}); };
  out.push_back({"plain", build_zip({other("[Content_Types].xml"), doc()}).bytes, std::nullopt});
  out.push_back({"deflated", build_zip({doc(8)}).bytes, std::nullopt});
  out.push_back({"short", "PK\x05\x06" + std::string(17, '\0'), err(Kind::MalformedArchive)});
  out.push_back({"no-end-record", std::string(100, 'x'), err(Kind::MalformedArchive)});
  out.push_back({"comment-65535", build_zip({doc()}, std::string(65535, 'c')).bytes, std::nullopt});
  {
    // A comment one byte longer than the search leaves the end record out of reach.
    std::string z = build_zip({doc()}, std::string(65535, 'c')).bytes + "c";
    out.push_back({"end-record-out-of-reach", z, err(Kind::MalformedArchive)});
  }
  {
    auto z = build_zip({doc()});
    testing::set32(z.bytes, z.end_offset + 16, static_cast<std::uint32_t>(z.bytes.size() + 10));
    out.push_back({"directory-past-end", z.bytes, err(Kind::MalformedArchive)});
  }
  {
    auto z = build_zip({doc()});
    z.bytes[z.central_offsets[0] + 28] = '\xff';
    z.bytes[z.central_offsets[0] + 29] = '\x7f';
    out.push_back({"name-past-end", z.bytes, err(Kind::MalformedArchive)});
  }
  {
    auto z = build_zip({doc()});
    z.bytes[z.central_offsets[0]] = 'Q';
    out.push_back({"bad-central-signature", z.bytes, err(Kind::MalformedArchive)});
  }
  {
    ZipEntry e = doc();
    e.local_offset = 7;
    out.push_back({"bad-local-offset", build_zip({e}).bytes, err(Kind::MalformedArchive)});
  }
  {
    ZipEntry e = doc();
    e.compressed_size = 0xFFFFFFFE;
    out.push_back({"data-past-end", build_zip({e}).bytes, err(Kind::MalformedArchive)});
  }
  {
    ZipEntry e = doc();
    e.compressed_size = 0xFFFFFFFF;
    e.uncompressed_size = 0xFFFFFFFF;
    out.push_back({"sizes-ffffffff", build_zip({e}).bytes, err(Kind::Zip64Unsupported)});
  }
  {
    auto z = build_zip({doc()});
    testing::set32(z.bytes, z.end_offset + 16, 0xFFFFFFFF);
    out.push_back({"zip64-directory-offset", z.bytes, err(Kind::Zip64Unsupported)});
  }
  {
    ZipEntry e = doc();
    e.local_offset = 0xFFFFFFFF;
    out.push_back({"zip64-local-offset", build_zip({e}).bytes, err(Kind::Zip64Unsupported)});
  }
  out.push_back({"empty-archive", build_zip({}).bytes, err(Kind::MissingDocumentPart)});
  out.push_back({"name-in-another-case", build_zip({ZipEntry{"Word/Document.xml", simple_document(), 0, {}, {}, {}, {}, {}}}).bytes,
                 err(Kind::MissingDocumentPart)});
  out.push_back({"name-trailing-space", build_zip({ZipEntry{"word/document.xml ", simple_document(), 0, {}, {}, {}, {}, {}}}).bytes,
                 err(Kind::MissingDocumentPart)});
  out.push_back({"method-14", build_zip({ZipEntry{"word/document.xml", simple_document(), 14, {}, {}, {}, {}, {}}}).bytes,
                 err(Kind::UnsupportedCompression, 14)});
  {
    ZipEntry e{"word/document.xml", simple_document(), 14, {}, {}, 100000000u, {}, {}};
    out.push_back({"method-14-too-large", build_zip({e}).bytes, err(Kind::EntryTooLarge)});
  }
  {
    ZipEntry e = doc();
    e.uncompressed_size = static_cast<std::uint32_t>(simple_document().size() - 1);
    out.push_back({"stored-sizes-differ", build_zip({e}).bytes, err(Kind::MalformedArchive)});
  }
  {
    auto z = build_zip({doc()});
    const std::size_t at = z.bytes.find("Hallo");
    z.bytes[at] = 'h';
    out.push_back({"flipped-byte", z.bytes, err(Kind::CrcMismatch)});
  }
  {
    ZipEntry second{"word/document.xml", document_xml("<w:p><w:r><w:t>second</w:t></w:r></w:p>"), 0, {}, {}, {}, {}, {}};
    out.push_back({"two-documents", build_zip({doc(), second}).bytes, std::nullopt});
  }
  {
    const std::string deflated = testing::deflate_raw(simple_document());
    ZipEntry e = doc(8);
    e.payload = deflated.substr(0, deflated.size() / 2);
    out.push_back({"truncated-deflate", build_zip({e}).bytes, err(Kind::MalformedArchive)});
    e.payload = deflated + "trailing";
    out.push_back({"trailing-deflate", build_zip({e}).bytes, err(Kind::MalformedArchive)});
    e.payload = std::string("\xff\xff\xff\xff", 4);
    out.push_back({"corrupt-deflate", build_zip({e}).bytes, err(Kind::MalformedArchive)});
  }
  {
    // 80 MiB of zeros deflate to about 80 KiB; the entry claims 1 KiB.
    const std::string zeros(80u << 20, '\0');
    ZipEntry e{"word/document.xml", "", 8, 0, {}, 1024, {}, testing::deflate_raw(zeros)};
    out.push_back({"deflate-bomb", build_zip({e}).bytes, err(Kind::EntryTooLarge)});
  }
  out.push_back({"not-utf8", build_zip({ZipEntry{"word/document.xml", "<w:p/>\xC3(", 0, {}, {}, {}, {}, {}}}).bytes,
                 err(Kind::NotUtf8)});
  out.push_back({"nul-reference",
                 build_zip({ZipEntry{"word/document.xml", document_xml("<w:p><w:r><w:t>&#0;</w:t></w:r></w:p>"), 0, {}, {}, {}, {}, {}}}).bytes,
                 err(Kind::NulCharacter)});
  return out;
}

TEST(DocxArchive, HostileCorpusMapsToItsErrors) {
  for (const Hostile& h : hostile_corpus()) {
    const auto read = import_draft_docx(h.bytes);
    if (h.error) {
      EXPECT_EQ(read, std::unexpected(*h.error)) << h.name;
    } else {
      EXPECT_TRUE(read) << h.name << ": " << (read ? "" : describe_docx_import_error(read.error()));
    }
  }
  EXPECT_EQ(import_draft_docx(build_zip({doc()}).bytes)->paragraphs, (std::vector<std::string>{"Hallo & Welt", ""}));
  const auto two = hostile_corpus();
  const auto first = std::find_if(two.begin(), two.end(), [](const Hostile& h) { return h.name == "two-documents"; });
  EXPECT_EQ(import_draft_docx(first->bytes)->paragraphs, (std::vector<std::string>{"Hallo & Welt", ""})) << "the first wins";
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The fuzz replay reads the same archives from disk. VANDRELS_WRITE_DOCX_CORPUS=1 rewrites them.
TEST(DocxArchive, FuzzCorpusOnDiskIsTheHostileCorpus) {
  const fs::path dir = VANDRELS_DOCX_READER_CORPUS;
  for (const Hostile& h : hostile_corpus()) {
    const fs::path file = dir / (h.name + ".docx");
    if (std::getenv("VANDRELS_WRITE_DOCX_CORPUS")) test_support::write_file(file, h.bytes);
    EXPECT_EQ(read_file(file), h.bytes) << file;
  }
}

// Parts larger than the reader's window: characters of every UTF-8 length at every alignment to
// the window's edges, references and tags cut by them, read the same deflated as the slow scan
// reads the whole text; a bad byte right at an edge or a sequence cut off by the part's end is
// still NotUtf8.
TEST(DocxArchive, PartsLargerThanTheWindowReadWhole) {
  std::string body;
  for (int i = 0; body.size() < (900u << 10); ++i)
    body += "<w:p w:rsidR=\"" + std::to_string(i) + "\"><w:r><w:t>" + std::string(i % 4, 'a') +
            "ä€\xF0\x9F\x98\x80 &amp; &#228;&#x+E4; &#0000252;</w:t></w:r><w:r><w:tab/><w:t xml:space=\"preserve\"> " +
            std::to_string(i) + "&lt;</w:t></w:r></w:p>";
  const std::string xml = document_xml(body);
  const auto expected = plain_scan(xml);
  ASSERT_TRUE(expected);
  for (const std::uint16_t method : {0, 8}) {
    const auto read = import_draft_docx(build_zip({ZipEntry{"word/document.xml", xml, method, {}, {}, {}, {}, {}}}).bytes);
    ASSERT_TRUE(read) << method << ": " << describe_docx_import_error(read.error());
    EXPECT_EQ(read->paragraphs, *expected) << method;
  }
  // One long paragraph crosses many windows.
  const std::string long_run = document_xml("<w:p><w:r><w:t>" + std::string(700u << 10, '&') + "amp;&#" +
                                            std::string(300u << 10, '0') + "65;</w:t></w:r></w:p>");
  const auto long_read = import_draft_docx(build_zip({ZipEntry{"word/document.xml", long_run, 8, {}, {}, {}, {}, {}}}).bytes);
  ASSERT_TRUE(long_read);
  EXPECT_EQ(long_read->paragraphs, std::vector<std::string>{std::string((700u << 10) - 1, '&') + "&A"});

  // Spaces up to the bad bytes, then a paragraph unless the bytes end the part.
  constexpr std::size_t kEdge = 256u << 10;
  struct Broken {
    std::string what;
    std::size_t at;
    std::string bytes;
    bool ends_part;
  };
  const std::vector<Broken> broken = {
      {"invalid byte first after an edge", kEdge, "\xFF", false},
      {"invalid byte last before an edge", kEdge - 1, "\xFF", false},
      {"lone continuation byte at an edge", kEdge, "\x80", false},
      {"three-byte lead cut by an edge, then ASCII", kEdge - 1, "\xE2\x82", false},
      {"surrogate across an edge", kEdge - 1, "\xED\xA0\x80", false},
      {"overlong form across an edge", kEdge - 1, "\xE0\x80\x80", false},
      {"sequence cut off by the part's end", 3 * kEdge + 1, "\xE2\x82", true},
  };
  for (const Broken& b : broken) {
    const std::string bad = std::string(b.at, ' ') + b.bytes + (b.ends_part ? "" : " <w:p/>");
    for (const std::uint16_t method : {0, 8})
      EXPECT_EQ(import_draft_docx(build_zip({ZipEntry{"word/document.xml", bad, method, {}, {}, {}, {}, {}}}).bytes),
                std::unexpected(DocxImportError{Kind::NotUtf8}))
          << b.what << ", method " << method;
  }
  // The same places holding valid sequences read.
  for (const std::string good : {"\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
    for (const std::size_t at : {kEdge - 3, kEdge - 2, kEdge - 1, kEdge}) {
      const auto read = import_draft_docx(
          build_zip({ZipEntry{"word/document.xml", std::string(at, ' ') + "<w:p><w:t>" + good + "</w:t></w:p>", 8, {}, {}, {}, {}, {}}}).bytes);
      ASSERT_TRUE(read) << at;
      EXPECT_EQ(read->paragraphs, std::vector<std::string>{good}) << at;
    }
}

// The part is checked and scanned in one pass, yet the checks keep their order: a paragraph
// holding U+0000 is refused only once the length, the CRC-32 and the UTF-8 check have passed.
TEST(DocxArchive, ChecksDecideBeforeTheScanRefuses) {
  const std::string nul = document_xml("<w:p><w:r><w:t>a&#0;b</w:t></w:r></w:p>");
  const std::string nul_then_bad_utf8 = nul + std::string(400u << 10, ' ') + "\xC3(";
  struct Case {
    std::string what;
    ZipEntry entry;
    DocxImportError error;
  };
  std::vector<Case> cases = {
      {"nul alone", ZipEntry{"word/document.xml", nul, 8, {}, {}, {}, {}, {}}, {Kind::NulCharacter}},
      {"nul, wrong CRC", ZipEntry{"word/document.xml", nul, 8, 12345u, {}, {}, {}, {}}, {Kind::CrcMismatch}},
      {"nul, wrong CRC, stored", ZipEntry{"word/document.xml", nul, 0, 12345u, {}, {}, {}, {}}, {Kind::CrcMismatch}},
      {"nul, then bad UTF-8 windows later", ZipEntry{"word/document.xml", nul_then_bad_utf8, 8, {}, {}, {}, {}, {}},
       {Kind::NotUtf8}},
      {"nul, declared one byte short", ZipEntry{"word/document.xml", nul, 8, {}, {}, static_cast<std::uint32_t>(nul.size() - 1), {}, {}},
       {Kind::MalformedArchive}},
      {"nul, declared one byte long", ZipEntry{"word/document.xml", nul, 8, {}, {}, static_cast<std::uint32_t>(nul.size() + 1), {}, {}},
       {Kind::MalformedArchive}},
  };
  for (const Case& c : cases) EXPECT_EQ(import_draft_docx(build_zip({c.entry}).bytes), std::unexpected(c.error)) << c.what;
}

TEST(DocxArchive, ExportReadsBackAndDeflatedReadsTheSame) {
  DraftArtifact a;
  a.artifact_id = "draft:v:p";
  a.workspace_id = contracts::WorkspaceId("ws-a");
  a.sections = {DraftSection{"rubrum", "Müller <GmbH> & Co.\n\n  Zweite Zeile\t mit Tab  ", {}, "", DraftSectionState::Generated},
                DraftSection{"antraege", "Zahlen\nKosten", {}, "", DraftSectionState::Generated}};
  const DocxExport docx = render_draft_docx(a, canonical_zpo_section_spec());
  const auto read = import_draft_docx(docx.to_zip_bytes());
  ASSERT_TRUE(read);
  const std::vector<std::string> expected = {"Müller <GmbH> & Co.", "Zweite Zeile\t mit Tab", "1. Zahlen", "2. Kosten"};
  EXPECT_EQ(read->paragraphs, expected);

  std::vector<ZipEntry> entries;
  for (const DocxPart& part : docx.parts) entries.push_back(ZipEntry{part.path, part.bytes, 8, {}, {}, {}, {}, {}});
  EXPECT_EQ(import_draft_docx(build_zip(entries).bytes), read);
}

TEST(DocxPeers, WordProcessorDocumentFromPythonDocx) {
  test_support::TempDir temp;
  const fs::path file = temp.path() / "edited.docx";
  // python-docx writes pPr, rPr, tabs and several runs; the second step re-packs the part with
  // Python's zipfile (DEFLATE), adding proofErr marks and named and numeric references as a
  // word processor does.
  const base::Captured made = run(
      {"/usr/bin/python3", "-c",
       "import sys, zipfile, docx\n"
       "from docx.shared import Pt\n"
       "d = docx.Document()\n"
       "p = d.add_paragraph('Erste ', style='List Bullet')\n"
       "r = p.add_run('fett'); r.bold = True\n"
       "p.add_run(' und '); r = p.add_run('kursiv'); r.italic = True\n"
       "p = d.add_paragraph(); p.add_run('Spalte'); p.add_run().add_tab(); p.add_run('zwei')\n"
       "d.add_paragraph()\n"
       "d.add_paragraph('Kosten < 5 & > 3 REFS')\n"
       "d.save(sys.argv[1] + '.tmp')\n"
       "src = zipfile.ZipFile(sys.argv[1] + '.tmp')\n"
       "dst = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
       "for info in src.infolist():\n"
       "    data = src.read(info.filename)\n"
       "    if info.filename == 'word/document.xml':\n"
       "        data = data.replace(b'REFS', b'M&#252;ller &#xFC;ber &quot;x&quot; &apos;y&apos;')\n"
       "        data = data.replace(b'<w:r><w:t>Spalte', b'<w:proofErr w:type=\"spellStart\"/><w:r><w:t>Spalte')\n"
       "    dst.writestr(info, data, zipfile.ZIP_DEFLATED)\n"
       "dst.close()\n",
       file.string()});
  ASSERT_EQ(made.status.code, 0) << made.err;
  const base::Captured tested = run({"unzip", "-t", file.string()});
  EXPECT_EQ(tested.status.code, 0) << tested.out;
  const auto read = import_draft_docx(read_file(file));
  ASSERT_TRUE(read) << describe_docx_import_error(read.error());
  const std::vector<std::string> expected = {"Erste fett und kursiv", "Spaltezwei", "",
                                             "Kosten < 5 & > 3 Müller über \"x\" 'y'"};
  EXPECT_EQ(read->paragraphs, expected);
}

}  // namespace
}  // namespace vandrels::drafting
