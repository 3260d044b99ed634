#pragma once
// Reads the paragraph texts back out of an edited Word document: the ZIP end record, the central
// directory up to the first entry "word/document.xml", that entry stored or DEFLATE-compressed
// within 64 MiB and its CRC-32 checked, strict UTF-8, then a plain-text scan for paragraphs and
// their text runs with XML character references decoded. Every other part of the package is
// ignored; nothing is parsed as XML in general.
//
// This is not the RA-Micro reader of the import library: that one reads every member of a
// stored-only archive, validates all names as import paths and refuses with one gate error.
// Here one member is read, it may be deflated, and the caller needs to know why a file failed.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::drafting {

// Bounds only the document entry's uncompressed size.
inline constexpr std::uint64_t kMaxDocumentPartBytes = 64ull << 20;

struct ImportedDraftView {
  std::vector<std::string> paragraphs;  // document order; the decoded text of each paragraph's runs
  friend bool operator==(const ImportedDraftView&, const ImportedDraftView&) = default;
};

enum class DocxImportErrorKind : std::uint8_t {
  MalformedArchive,
  MissingDocumentPart,
  UnsupportedCompression,
  EntryTooLarge,
  CrcMismatch,
  NotUtf8,
  Zip64Unsupported,  // a ZIP64 sentinel in the end record or the document entry's record
  NulCharacter,      // a paragraph would carry U+0000 (literal or from a numeric reference)
};

struct DocxImportError {
  DocxImportErrorKind kind = DocxImportErrorKind::MalformedArchive;
  std::uint16_t method = 0;  // the refused compression method, for UnsupportedCompression
  friend bool operator==(const DocxImportError&, const DocxImportError&) = default;
};

// A short English reason for logs and the command's refusal.
std::string describe_docx_import_error(const DocxImportError& error);

template <class T>
using DocxImportResult = std::expected<T, DocxImportError>;

DocxImportResult<ImportedDraftView> import_draft_docx(std::span<const std::uint8_t> bytes);
inline DocxImportResult<ImportedDraftView> import_draft_docx(std::string_view bytes) {
  return import_draft_docx(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The decoded bytes of one entry, from the local header at `local_offset` and the central
// directory's method, sizes and CRC-32. Every offset-plus-size check is done in 64 bits.
DocxImportResult<std::string> read_local_entry(std::span<const std::uint8_t> input, std::uint64_t local_offset,
                                               std::uint16_t method, std::uint32_t compressed_size,
                                               std::uint32_t uncompressed_size, std::uint32_t crc);

// The paragraph scan over a valid UTF-8 document part (no archive).
DocxImportResult<ImportedDraftView> scan_document_paragraphs(std::string_view xml);
// The same scan handed the text in pieces of `piece_size` bytes (at least 1), as the reader's
// window hands over an inflated part; it answers what the scan of the whole text answers.
DocxImportResult<ImportedDraftView> scan_document_paragraphs(std::string_view xml, std::size_t piece_size);

// Character references of one run's raw text: the five named ones and decimal or hexadecimal
// numbers naming a Unicode scalar value. Anything else is copied as written.
DocxImportResult<std::string> decode_character_references(std::string_view raw);

}  // namespace vandrels::drafting
