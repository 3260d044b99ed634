/*
 * Assembles ZIP archives byte by byte for the reader's tests: each entry's local header and data
 * are written first, then one central record per entry, then the end record. Every header field is
 * computed from the entry unless the entry's matching optional override is set, so a test can make
 * exactly one field wrong. The returned layout gives the offsets of the central records and the
 * end record. A test can then patch any single field afterwards with set32.
 */
#pragma once
// Builds small ZIP archives for the reader's tests, field by field, so each test can break
// exactly one thing: a size, an offset, a method, a signature, a byte of the data.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vandrels/base/hash.hpp"

namespace vandrels::drafting::testing {

// Writes the low 16 bits little-endian, so 0x0201 gives the bytes 01 02. Higher bits are dropped.
inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 becomes the bytes 50 4B 03 04 as they appear in the file.
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
// Overwrites the four bytes at `at` with v in little-endian order. The string keeps its size as
// long as at + 4 fits within it.
inline void set32(std::string& out, std::size_t at, std::uint32_t v) {
  std::string field;
  put32(field, v);
  out.replace(at, 4, field);
}

// Raw DEFLATE (no zlib header) at the given level.
inline std::string deflate_raw(const std::string& data, int level = 9) {
  z_stream s{};
  // A negative window size selects raw DEFLATE, with no zlib header or trailer, which is what ZIP
  // method 8 stores.
  if (deflateInit2(&s, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound sizes the buffer for the whole input, so the single Z_FINISH call below must
  // finish the stream. If it does not reach Z_STREAM_END, the function throws.
  std::string out(deflateBound(&s, data.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  // Shrinks the buffer from the bound to the bytes actually produced.
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

struct ZipEntry {
  std::string name;
  std::string data;         // the decoded content
  std::uint16_t method = 0; // 0 stored, 8 deflated, anything else is written as stored bytes
  // Each unset field is filled by build_zip. The crc is computed over `data`, the decoded content,
  // even when `payload` replaces the written bytes.
  std::optional<std::uint32_t> crc, compressed_size, uncompressed_size, local_offset;
  // When set, these bytes are written unchanged and `method` no longer picks the encoding. The
  // compressed size then defaults to the payload's length.
  std::optional<std::string> payload;  // the bytes written in place of the encoded data
};

struct ZipLayout {
  std::string bytes;
  std::vector<std::size_t> central_offsets;  // where each central record starts
  // Offset of the end-of-central-directory signature. Anything after it is the archive comment.
  std::size_t end_offset = 0;
};

inline ZipLayout build_zip(const std::vector<ZipEntry>& entries, const std::string& comment = "") {
  ZipLayout z;
  std::vector<std::uint32_t> locals;
  std::vector<std::string> encoded;
  for (const ZipEntry& e : entries) {
    // The bytes that go after the local header: the payload if given, deflated data for method 8,
    // and the raw data otherwise.
    std::string data = e.payload ? *e.payload : (e.method == 8 ? deflate_raw(e.data) : e.data);
    // Records the offset of this local header's signature; the central record points back to it
    // unless local_offset overrides it.
    locals.push_back(static_cast<std::uint32_t>(z.bytes.size()));
    put32(z.bytes, 0x04034b50);
    put16(z.bytes, 20);
    put16(z.bytes, 0);
    put16(z.bytes, e.method);
    put32(z.bytes, 0x00210000);
    put32(z.bytes, e.crc.value_or(base::crc32(e.data)));
    put32(z.bytes, e.compressed_size.value_or(static_cast<std::uint32_t>(data.size())));
    put32(z.bytes, e.uncompressed_size.value_or(static_cast<std::uint32_t>(e.data.size())));
    put16(z.bytes, static_cast<std::uint32_t>(e.name.size()));
    // The extra field length is zero, so the data starts right after the name.
    put16(z.bytes, 0);
    z.bytes += e.name;
    z.bytes += data;
    encoded.push_back(std::move(data));
  }
  // Start of the central directory, written into the end record.
  const std::size_t directory = z.bytes.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    z.central_offsets.push_back(z.bytes.size());
    put32(z.bytes, 0x02014b50);
    put16(z.bytes, 20);
    put16(z.bytes, 20);
    put16(z.bytes, 0);
    put16(z.bytes, e.method);
    put32(z.bytes, 0x00210000);
    put32(z.bytes, e.crc.value_or(base::crc32(e.data)));
    // Uses the same encoded bytes as the local header, so both headers agree unless
    // compressed_size is overridden.
    put32(z.bytes, e.compressed_size.value_or(static_cast<std::uint32_t>(encoded[i].size())));
    put32(z.bytes, e.uncompressed_size.value_or(static_cast<std::uint32_t>(e.data.size())));
    put16(z.bytes, static_cast<std::uint32_t>(e.name.size()));
    put16(z.bytes, 0);
    put16(z.bytes, 0);
    put16(z.bytes, 0);
    put16(z.bytes, 0);
    put32(z.bytes, 0);
    // Overriding this field lets a central record point at a different offset from where its local
    // header actually starts.
    put32(z.bytes, e.local_offset.value_or(locals[i]));
    z.bytes += e.name;
  }
  const std::size_t directory_size = z.bytes.size() - directory;
  z.end_offset = z.bytes.size();
  put32(z.bytes, 0x06054b50);
  put16(z.bytes, 0);
  put16(z.bytes, 0);
  put16(z.bytes, static_cast<std::uint32_t>(entries.size()));
  // Both entry counts equal entries.size(); put16 keeps only its low 16 bits.
  put16(z.bytes, static_cast<std::uint32_t>(entries.size()));
  put32(z.bytes, static_cast<std::uint32_t>(directory_size));
  put32(z.bytes, static_cast<std::uint32_t>(directory));
  // The comment comes last, so the end record stays at end_offset and the archive ends with the
  // comment bytes.
  put16(z.bytes, static_cast<std::uint32_t>(comment.size()));
  z.bytes += comment;
  return z;
}

// Wraps the body in a WordprocessingML document with the main namespace bound to the w prefix.
inline std::string document_xml(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         body + "</w:body></w:document>";
}

}  // namespace vandrels::drafting::testing
