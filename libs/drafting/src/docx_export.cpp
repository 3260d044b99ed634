/*
 * Turns a draft into three XML parts and packs them into a ZIP of stored entries.
 * render_draft_docx walks the skeleton rows and, for each row, every artifact section with that
 * id, turning each section into paragraph texts and wrapping each text in one paragraph, run and
 * text element. The same filter runs twice: without escaping when the paragraph texts are built,
 * so they stay comparable with re-imported text, and with escaping when they are written into the
 * part. to_zip_bytes writes a local header and data per part, keeps each CRC and offset, and
 * reuses them for the central directory and the end record.
 */
#include "vandrels/drafting/docx_export.hpp"

#include <array>
#include <cstdint>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::drafting {

namespace {

constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kContentTypesNamespace = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr std::string_view kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kOfficeDocumentRelationship =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr std::string_view kWordprocessingNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Each paragraph is one run with one text element; preserve keeps inner runs of spaces as written.
constexpr std::string_view kParagraphOpen = R"(<w:p><w:r><w:t xml:space="preserve">)";
constexpr std::string_view kParagraphClose = "</w:t></w:r></w:p>";
constexpr std::string_view kBodyClose = "<w:sectPr/></w:body></w:document>";

// 1980-01-01 00:00 in the DOS date and time fields.
constexpr std::uint16_t kZipDate = 0x0021;
// Time 0 is 00:00:00; the date 0x0021 above packs month 1 (bits 5-8, 0x20) and day 1 with year
// offset 0.
constexpr std::uint16_t kZipTime = 0;
// Version 2.0, written as both made-by and needed-to-extract.
constexpr std::uint16_t kZipVersion = 20;

// XML 1.0 text allows tab, LF, CR, U+0020..U+D7FF, U+E000..U+FFFD and U+10000..U+10FFFF.
bool xml_allows(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  // Only code points decoded from valid UTF-8 reach this, so nothing past U+10FFFF arrives.
  return c != 0xFFFE && c != 0xFFFF;  // surrogates never decode from valid UTF-8
}

// Bytes that need a look: controls, the markup characters and every byte of a multi-byte
// sequence. Everything else is copied in runs.
constexpr auto kNeedsLook = [] {
  std::array<bool, 256> table{};
  // Tab is the only control byte copied in a run; LF and CR still take the slow path, where
  // xml_allows keeps them.
  for (int b = 0; b < 0x20; ++b) table[b] = b != 0x09;
  // Lead and continuation bytes are all flagged so a multi-byte sequence is decoded and judged as
  // a whole.
  for (int b = 0x80; b < 0x100; ++b) table[b] = true;
  return table;
}();
constexpr auto kNeedsLookEscaping = [] {
  std::array<bool, 256> table = kNeedsLook;
  table['&'] = table['<'] = table['>'] = true;
  return table;
}();

// Appends `text` without the code points XML forbids (and without malformed bytes), escaping
// "&", "<" and ">" when asked.
void append_xml_text(std::string& out, std::string_view text, bool escape_markup) {
  const auto& needs_look = escape_markup ? kNeedsLookEscaping : kNeedsLook;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t run = i;
    while (i < n && !needs_look[static_cast<unsigned char>(text[i])]) ++i;
    out.append(text.data() + run, i - run);
    if (i == n) break;
    const auto byte = static_cast<unsigned char>(text[i]);
    // Reachable only with the escaping table; without it these bytes are never flagged and stay in
    // runs.
    if (byte == '&' || byte == '<' || byte == '>') {
      out.append(byte == '&' ? "&amp;" : byte == '<' ? "&lt;" : "&gt;");
      ++i;
    } else if (byte < 0x80) {
      if (xml_allows(byte)) out.push_back(static_cast<char>(byte));
      ++i;
    } else {
      const auto decoded = base::decode_utf8_at(text, i);
      // A malformed byte is dropped alone and the scan resumes at the next byte: a lone 0xC3
      // before "a" loses 0xC3 and keeps "a". A decoded U+FFFE drops all three of its bytes.
      const std::size_t length = decoded ? decoded->length : 1;
      if (decoded && xml_allows(decoded->code_point)) out.append(text.data() + i, length);
      i += length;
    }
  }
}


// ZIP fields are little-endian: 0x0021 goes out as 0x21, 0x00.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

std::uint32_t size32(std::size_t n) { return static_cast<std::uint32_t>(n); }

std::string content_types_part() {
  std::string xml(kXmlDeclaration);
  xml += R"(<Types xmlns=")";
  xml += kContentTypesNamespace;
  xml += R"("><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
         R"(<Default Extension="xml" ContentType="application/xml"/>)"
         R"(<Override PartName="/word/document.xml" )"
         R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
  return xml;
}

std::string relationships_part() {
  std::string xml(kXmlDeclaration);
  xml += R"(<Relationships xmlns=")";
  xml += kRelationshipsNamespace;
  xml += R"("><Relationship Id="rId1" Type=")";
  xml += kOfficeDocumentRelationship;
  xml += R"(" Target="word/document.xml"/></Relationships>)";
  return xml;
}

}  // namespace

std::vector<std::string> section_plain_paragraphs(const DraftSection& section) {
  const std::string_view text = section.text;
  // Exact comparison: "Beweis" or " beweis" gets no prefix.
  const bool beweis = section.section_id == "beweis";
  const bool antraege = section.section_id == "antraege";
  std::vector<std::string> paragraphs;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start;
    while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
    const std::string_view line = base::trim(text.substr(start, end - start));
    // CR LF is one break; a lone CR or LF is one too.
    start = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
    if (line.empty()) continue;
    // Numbers count only kept lines, so blank lines leave no gaps. A line holding only U+0001 is
    // kept but filtered to nothing, giving "1. " under antraege.
    std::string kept = beweis ? "Beweis: " : antraege ? std::to_string(++number) + ". " : std::string();
    kept.reserve(kept.size() + line.size());
    append_xml_text(kept, line, false);
    paragraphs.push_back(std::move(kept));
  }
  return paragraphs;
}

DocxExport render_draft_docx(const DraftArtifact& artifact, const DraftVandrelFormSpec& skeleton) {
  std::vector<std::string> paragraphs;
  // Rows times sections comparisons; several sections sharing one id each contribute, in artifact
  // order.
  for (const SectionSpec& row : skeleton.sections)
    for (const DraftSection& section : artifact.sections)
      if (section.section_id == row.id)
        for (std::string& paragraph : section_plain_paragraphs(section)) paragraphs.push_back(std::move(paragraph));

  // One allocation for the whole part in the common case (escapes may still grow it).
  std::size_t size = kXmlDeclaration.size() + kWordprocessingNamespace.size() + 64 + kBodyClose.size();
  for (const std::string& paragraph : paragraphs) size += kParagraphOpen.size() + paragraph.size() + kParagraphClose.size();
  std::string document;
  // About 1.6% headroom for escapes: an estimate of 6400 bytes reserves 6500.
  document.reserve(size + size / 64);
  document += kXmlDeclaration;
  document += R"(<w:document xmlns:w=")";
  document += kWordprocessingNamespace;
  document += R"("><w:body>)";
  for (const std::string& paragraph : paragraphs) {
    document += kParagraphOpen;
    // Forbidden code points are already gone and the prefixes are ASCII, so this pass in effect
    // only escapes the markup characters.
    append_xml_text(document, paragraph, true);
    document += kParagraphClose;
  }
  document += kBodyClose;

  DocxExport out;
  out.parts = {DocxPart{std::string(kContentTypesPartName), content_types_part()},
               DocxPart{std::string(kRelationshipsPartName), relationships_part()},
               DocxPart{std::string(kDocumentPartName), std::move(document)}};
  // Only this flag is taken from the artifact; the other two are set to their constant values
  // whatever the artifact holds.
  out.review_packet_required = artifact.review_packet_required;
  out.canonical_write_attempted = false;
  out.local_only = true;
  return out;
}

std::string DocxExport::to_zip_bytes() const {
  // 22 bytes of end record, and per part a 30-byte local header plus a 46-byte central header,
  // with the path written in both. A part with an 11-byte path and 100 bytes of data adds
  // 30+46+22+100 = 198, so the reserve is exact.
  std::size_t total = 22;
  for (const DocxPart& part : parts) total += 30 + 46 + 2 * part.path.size() + part.bytes.size();
  std::string zip;
  zip.reserve(total);

  std::vector<std::uint32_t> crcs;
  std::vector<std::uint32_t> offsets;
  for (const DocxPart& part : parts) {
    crcs.push_back(base::crc32(part.bytes));
    // Taken before the header is written, so it points at the local signature the central record
    // refers to.
    offsets.push_back(size32(zip.size()));
    put32(zip, 0x04034b50);
    put16(zip, kZipVersion);
    put16(zip, 0);  // flags
    // Stored, so the compressed and uncompressed sizes below are the same number.
    put16(zip, 0);  // stored
    put16(zip, kZipTime);
    put16(zip, kZipDate);
    put32(zip, crcs.back());
    put32(zip, size32(part.bytes.size()));
    put32(zip, size32(part.bytes.size()));
    put16(zip, static_cast<std::uint16_t>(part.path.size()));
    put16(zip, 0);  // extra field length
    zip += part.path;
    zip += part.bytes;
  }

  // The directory starts directly after the last part's data.
  const std::uint32_t directory_offset = size32(zip.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const DocxPart& part = parts[i];
    put32(zip, 0x02014b50);
    put16(zip, kZipVersion);  // made by
    put16(zip, kZipVersion);  // needed to extract
    put16(zip, 0);            // flags
    put16(zip, 0);            // stored
    put16(zip, kZipTime);
    put16(zip, kZipDate);
    put32(zip, crcs[i]);
    put32(zip, size32(part.bytes.size()));
    put32(zip, size32(part.bytes.size()));
    put16(zip, static_cast<std::uint16_t>(part.path.size()));
    put16(zip, 0);  // extra field length
    put16(zip, 0);  // comment length
    put16(zip, 0);  // disk number start
    put16(zip, 0);  // internal attributes
    put32(zip, 0);  // external attributes
    put32(zip, offsets[i]);
    zip += part.path;
  }
  const std::uint32_t directory_size = size32(zip.size()) - directory_offset;

  put32(zip, 0x06054b50);
  // Disk numbers 0 and 0, then the entry counts on this disk and in total, which are equal in a
  // single-disk archive; the final 0 is the comment length.
  put16(zip, 0);
  put16(zip, 0);
  put16(zip, static_cast<std::uint16_t>(parts.size()));
  put16(zip, static_cast<std::uint16_t>(parts.size()));
  put32(zip, directory_size);
  put32(zip, directory_offset);
  put16(zip, 0);
  return zip;
}

}  // namespace vandrels::drafting
