#pragma once
// A draft leaves the program as a minimal Word document: the section texts rendered into the
// three parts of a WordprocessingML package, packed into a ZIP of stored entries. The same draft
// always gives the same bytes: fixed templates, skeleton order, the fixed date 1980-01-01 and no
// optional ZIP field.
//
// The paragraph rules are also the ones the re-import rebuilds the expected paragraphs with, so
// a document that comes back unedited compares equal paragraph for paragraph.

#include <string>
#include <string_view>
#include <vector>

#include "vandrels/drafting/draft.hpp"
#include "vandrels/drafting/skeleton.hpp"

namespace vandrels::drafting {

inline constexpr std::string_view kContentTypesPartName = "[Content_Types].xml";
inline constexpr std::string_view kRelationshipsPartName = "_rels/.rels";
inline constexpr std::string_view kDocumentPartName = "word/document.xml";

struct DocxPart {
  std::string path;   // the ZIP entry name, no leading slash
  std::string bytes;  // UTF-8 XML
  friend bool operator==(const DocxPart&, const DocxPart&) = default;
};

struct DocxExport {
  std::vector<DocxPart> parts;  // content types, relationships, document, in that order
  bool review_packet_required = true;
  bool canonical_write_attempted = false;
  bool local_only = true;

  // The stored ZIP archive of the parts: local headers with names and data, the central
  // directory, the end record; no data descriptors, extra fields or comments. Sizes and offsets
  // are the 32-bit fields of the plain format: the command's request limit keeps every part far
  // below 4 GiB.
  std::string to_zip_bytes() const;
};

// The paragraph texts one section contributes. Lines end at LF, CR LF or a lone CR; each is
// trimmed of White_Space and skipped when empty; then every code point XML 1.0 does not allow
// in text is dropped (controls other than tab, U+FFFE, U+FFFF, malformed bytes), so a line of
// only such characters stays as an empty paragraph. Lines of "beweis" get the prefix "Beweis: ",
// lines of "antraege" are numbered "1. ", "2. ", ... (section ids compared exactly).
std::vector<std::string> section_plain_paragraphs(const DraftSection& section);

// The artifact's sections in skeleton order (and artifact order within one id); sections whose
// id is not in the skeleton are not written, nor is anything but the paragraph texts.
DocxExport render_draft_docx(const DraftArtifact& artifact, const DraftVandrelFormSpec& skeleton);

}  // namespace vandrels::drafting
