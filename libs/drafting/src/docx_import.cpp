#include "vandrels/drafting/docx_import.hpp"

#include <zlib.h>

#include <string.h>  // memrchr
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/base/zip_layout.hpp"

namespace vandrels::drafting {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Kind = DocxImportErrorKind;

constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::string_view kDocumentEntry = "word/document.xml";

std::unexpected<DocxImportError> fail(Kind kind, std::uint16_t method = 0) {
  return std::unexpected(DocxImportError{kind, method});
}

// Fields are read only after the caller has checked that [at, at + width) lies in the input.
bool inside(Bytes data, std::uint64_t at, std::uint64_t width) { return at <= data.size() && width <= data.size() - at; }
constexpr auto u16 = base::zip_u16;
constexpr auto u32 = base::zip_u32;

// Asks the kernel to back a large, not yet touched buffer with huge pages, so filling it takes
// a few page faults instead of one per 4 KiB; fresh memory is otherwise the dearest part of
// reading a large document. Only a hint: nothing depends on it being taken.
void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  if (size < 2 * kHuge) return;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Inflates `in` into `out`, which has room for the declared size and one byte more; output past
// that room is only counted, in a small scratch buffer, up to the cap, so a bomb never grows
// memory past the declared size. Answers the number of bytes produced (possibly more than the
// room), or the refusal.
DocxImportResult<std::uint64_t> inflate_into(z_stream& stream, Bytes in, unsigned char* out, std::size_t room) {
  std::array<unsigned char, 1 << 16> scratch{};
  std::uint64_t produced = 0;
  std::uint64_t consumed = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    if (stream.avail_in == 0 && consumed < in.size()) {
      const std::uint64_t n = std::min<std::uint64_t>(in.size() - consumed, std::numeric_limits<uInt>::max());
      stream.next_in = const_cast<Bytef*>(in.data() + consumed);
      stream.avail_in = static_cast<uInt>(n);
      consumed += n;
    }
    const bool into_out = produced < room;
    stream.next_out = into_out ? out + produced : scratch.data();
    const std::uint64_t space = into_out ? room - produced : scratch.size();
    stream.avail_out = static_cast<uInt>(std::min<std::uint64_t>(space, std::numeric_limits<uInt>::max()));
    const uInt before_out = stream.avail_out;
    const uInt before_in = stream.avail_in;
    status = inflate(&stream, Z_NO_FLUSH);
    produced += before_out - stream.avail_out;
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) break;
    if (produced > kMaxDocumentPartBytes) return fail(Kind::EntryTooLarge);
    // No progress with all input handed over: the stream is truncated.
    if (status == Z_BUF_ERROR || (before_out == stream.avail_out && before_in == stream.avail_in)) {
      if (consumed >= in.size() && stream.avail_in == 0) break;
    }
  }
  // Bytes after the end of the stream inside the entry's compressed size are refused too.
  const bool trailing = stream.avail_in != 0 || consumed < in.size();
  if (status != Z_STREAM_END || trailing) return fail(Kind::MalformedArchive);
  return produced;
}

DocxImportResult<std::string> inflate_raw(Bytes in, std::uint32_t declared) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return fail(Kind::MalformedArchive);
  DocxImportResult<std::uint64_t> produced = 0;
  std::string out;
  // The buffer is not zero-filled first: inflate writes every byte that is kept.
  out.resize_and_overwrite(std::size_t{declared} + 1, [&](char* buffer, std::size_t room) {
    advise_huge_pages(buffer, room);
    produced = inflate_into(stream, in, reinterpret_cast<unsigned char*>(buffer), room);
    return produced ? static_cast<std::size_t>(std::min<std::uint64_t>(*produced, room)) : std::size_t{0};
  });
  inflateEnd(&stream);
  if (!produced) return std::unexpected(produced.error());
  if (*produced != declared) return fail(Kind::MalformedArchive);
  return out;
}

bool is_marker(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '/' || c == '>'; }

std::optional<std::uint32_t> digit_value(char c, bool hex) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
  if (!hex) return std::nullopt;
  if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
  return std::nullopt;
}

// A numeric reference's name after its "#": an optional "x" or "X", an optional "+", then one
// or more digits naming a Unicode scalar value.
std::optional<char32_t> numeric_reference(std::string_view name) {
  const bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
  if (hex) name.remove_prefix(1);
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : name) {
    const auto digit = digit_value(c, hex);
    if (!digit) return std::nullopt;
    value = value * (hex ? 16 : 10) + *digit;
    if (value > 0x10FFFF) return std::nullopt;  // checked per digit, so it never wraps
  }
  if (value >= 0xD800 && value <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(value);
}

// Appends the decoded `raw` to `out`. A reference's name is what lies between an "&" and the
// next ";"; a name holding an "&" is never valid, so for each ";" only the last "&" before it
// can start a reference. Searching for ";" and then back for "&" keeps the work to a few memchr
// passes whatever the text is, a run of "&" included.
DocxImportResult<void> append_decoded(std::string& out, std::string_view raw) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kNamed = {
      {{"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}}};
  std::size_t at = 0;
  while (at < raw.size()) {
    const auto* semicolon = static_cast<const char*>(std::memchr(raw.data() + at, ';', raw.size() - at));
    if (semicolon == nullptr) break;
    const std::size_t end = static_cast<std::size_t>(semicolon - raw.data());
    const auto* amp = static_cast<const char*>(::memrchr(raw.data() + at, '&', end - at));
    if (amp == nullptr) {
      out.append(raw.substr(at, end + 1 - at));
      at = end + 1;
      continue;
    }
    const std::size_t start = static_cast<std::size_t>(amp - raw.data());
    out.append(raw.substr(at, start - at));
    const std::string_view name = raw.substr(start + 1, end - start - 1);
    at = end + 1;
    if (name.starts_with('#')) {
      if (const auto code_point = numeric_reference(name.substr(1))) {
        if (*code_point == 0) return fail(Kind::NulCharacter);
        base::append_utf8(out, *code_point);
        continue;
      }
    } else if (const auto* named = std::ranges::find(kNamed, name, &std::pair<std::string_view, std::string_view>::first);
               named != kNamed.end()) {
      out.append(named->second);
      continue;
    }
    out.append(raw.substr(start, end + 1 - start));  // not a reference: copied as written
  }
  out.append(raw.substr(at));
  return {};
}

// The first position from `from` holding "<w:" + `letter` followed by a marker byte, or npos.
// Blocks of positions are tested at once: first whether any holds "<" with a byte below "<" or
// a ">" four bytes on (which rules out almost every position of any text, one made only of
// "<w:p" included), and only then the full test, so the search costs about a memchr pass.
std::size_t find_element_start(std::string_view text, std::size_t from, char letter) {
  constexpr std::size_t kWidth = 16;
  using Lanes = unsigned char __attribute__((vector_size(kWidth)));
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const auto lanes_at = [p](std::size_t at) {
    Lanes v;
    std::memcpy(&v, p + at, sizeof v);
    return v;
  };
  // The first set lane of a comparison mask, or kWidth when none is set.
  const auto first_set = [](const auto& mask) {
    for (std::size_t word = 0; word < kWidth / 8; ++word) {
      std::uint64_t bits = 0;
      std::memcpy(&bits, reinterpret_cast<const char*>(&mask) + 8 * word, 8);
      if (bits != 0) return 8 * word + static_cast<std::size_t>(__builtin_ctzll(bits)) / 8;
    }
    return kWidth;
  };
  const auto none_set = [](const auto& mask) {
    std::uint64_t bits = 0;
    for (std::size_t word = 0; word < kWidth / 8; ++word) {
      std::uint64_t w = 0;
      std::memcpy(&w, reinterpret_cast<const char*>(&mask) + 8 * word, 8);
      bits |= w;
    }
    return bits == 0;
  };
  std::size_t at = from;
  for (; at + 4 + kWidth <= n; at += kWidth) {
    const Lanes after = lanes_at(at + 4);
    auto mask = (lanes_at(at) == '<') & ((after < '<') | (after == '>'));
    if (none_set(mask)) continue;
    mask &= (lanes_at(at + 1) == 'w') & (lanes_at(at + 2) == ':') & (lanes_at(at + 3) == static_cast<unsigned char>(letter)) &
            ((after == '\t') | (after == '\n') | (after == '\r') | (after == ' ') | (after == '/') | (after == '>'));
    if (const std::size_t first = first_set(mask); first < kWidth) return at + first;
  }
  for (; at + 4 < n; ++at)
    if (p[at] == '<' && p[at + 1] == 'w' && p[at + 2] == ':' && p[at + 3] == static_cast<unsigned char>(letter) &&
        is_marker(text[at + 4]))
      return at;
  return std::string_view::npos;
}

}  // namespace

std::string describe_docx_import_error(const DocxImportError& error) {
  switch (error.kind) {
    case Kind::MalformedArchive: return "the file is not a readable ZIP archive";
    case Kind::MissingDocumentPart: return "the archive has no entry \"word/document.xml\"";
    case Kind::UnsupportedCompression: return "the document entry uses compression method " + std::to_string(error.method);
    case Kind::EntryTooLarge: return "the document entry is larger than 64 MiB";
    case Kind::CrcMismatch: return "the document entry's CRC-32 does not match";
    case Kind::NotUtf8: return "the document entry is not valid UTF-8";
    case Kind::Zip64Unsupported: return "ZIP64 archives are not supported";
    case Kind::NulCharacter: return "a paragraph contains the character U+0000";
  }
  return "unreadable document";
}

DocxImportResult<std::string> decode_character_references(std::string_view raw) {
  std::string out;
  TRYV(append_decoded(out, raw));
  return out;
}

DocxImportResult<ImportedDraftView> scan_document_paragraphs(std::string_view xml) {
  ImportedDraftView view;
  std::vector<std::string_view> runs;
  std::size_t at = 0;
  while (true) {
    // An element whose name only starts with "w:p" (w:pPr, w:proofErr) is not a paragraph.
    const std::size_t open = find_element_start(xml, at, 'p');
    if (open == std::string_view::npos) break;
    const std::size_t close = xml.find('>', open);
    if (close == std::string_view::npos) break;
    if (xml[close - 1] == '/') {
      view.paragraphs.emplace_back();
      at = close + 1;
      continue;
    }
    const std::size_t end = xml.find("</w:p>", close);
    if (end == std::string_view::npos) break;
    const std::string_view content = xml.substr(close + 1, end - close - 1);
    runs.clear();
    std::size_t size = 0;
    std::size_t pos = 0;
    while (true) {
      // w:tab and w:tbl are not text runs.
      const std::size_t run = find_element_start(content, pos, 't');
      if (run == std::string_view::npos) break;
      const std::size_t run_close = content.find('>', run);
      if (run_close == std::string_view::npos) break;
      if (content[run_close - 1] == '/') {
        pos = run_close + 1;
        continue;
      }
      const std::size_t run_end = content.find("</w:t>", run_close + 1);
      if (run_end == std::string_view::npos) break;
      runs.push_back(content.substr(run_close + 1, run_end - run_close - 1));
      size += runs.back().size();
      pos = run_end + 6;
    }
    // References are decoded over the runs joined (one may be split across two runs); a single
    // run, the usual case, is decoded where it stands.
    std::string joined;
    if (runs.size() > 1) {
      joined.reserve(size);
      for (const std::string_view raw : runs) joined.append(raw);
    }
    const std::string_view raw = runs.size() > 1 ? std::string_view(joined) : runs.empty() ? std::string_view() : runs.front();
    if (!raw.empty() && std::memchr(raw.data(), '\0', raw.size()) != nullptr) return fail(Kind::NulCharacter);
    std::string text;
    text.reserve(raw.size());  // decoding never lengthens the text
    advise_huge_pages(text.data(), text.capacity());
    TRYV(append_decoded(text, raw));
    view.paragraphs.push_back(std::move(text));
    at = end + 6;
  }
  return view;
}

DocxImportResult<std::string> read_local_entry(Bytes input, std::uint64_t local_offset, std::uint16_t method,
                                               std::uint32_t compressed_size, std::uint32_t uncompressed_size,
                                               std::uint32_t crc) {
  if (!inside(input, local_offset, kLocalSize) || u32(input, local_offset) != kLocalSignature)
    return fail(Kind::MalformedArchive);
  const std::uint64_t start =
      local_offset + kLocalSize + u16(input, local_offset + 26) + std::uint64_t{u16(input, local_offset + 28)};
  if (!inside(input, start, compressed_size)) return fail(Kind::MalformedArchive);
  if (uncompressed_size > kMaxDocumentPartBytes) return fail(Kind::EntryTooLarge);
  const Bytes data = input.subspan(start, compressed_size);
  std::string decoded;
  if (method == 0) {
    decoded.assign(reinterpret_cast<const char*>(data.data()), data.size());
  } else if (method == 8) {
    decoded = TRY(inflate_raw(data, uncompressed_size));
  } else {
    return fail(Kind::UnsupportedCompression, method);
  }
  if (decoded.size() != uncompressed_size) return fail(Kind::MalformedArchive);
  if (base::crc32(std::string_view(decoded)) != crc) return fail(Kind::CrcMismatch);
  return decoded;
}

DocxImportResult<ImportedDraftView> import_draft_docx(Bytes input) {
  const std::optional<std::size_t> end = base::find_zip_end_record(input);
  if (!end) return fail(Kind::MalformedArchive);
  const std::uint16_t count = u16(input, *end + 10);
  const std::uint32_t directory = u32(input, *end + 16);
  if (count == 0xFFFF || directory == 0xFFFFFFFF) return fail(Kind::Zip64Unsupported);
  if (count == 0) return fail(Kind::MissingDocumentPart);

  std::uint64_t at = directory;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!inside(input, at, 4) || u32(input, at) != kCentralSignature || !inside(input, at, kCentralSize))
      return fail(Kind::MalformedArchive);
    const std::uint16_t name_length = u16(input, at + 28);
    if (!inside(input, at + kCentralSize, name_length)) return fail(Kind::MalformedArchive);
    const std::string_view name(reinterpret_cast<const char*>(input.data() + at + kCentralSize), name_length);
    if (name == kDocumentEntry) {
      const std::uint32_t compressed = u32(input, at + 20);
      const std::uint32_t uncompressed = u32(input, at + 24);
      const std::uint32_t local = u32(input, at + 42);
      if (compressed == 0xFFFFFFFF || uncompressed == 0xFFFFFFFF || local == 0xFFFFFFFF)
        return fail(Kind::Zip64Unsupported);
      const std::string xml =
          TRY(read_local_entry(input, local, u16(input, at + 10), compressed, uncompressed, u32(input, at + 16)));
      if (!base::is_valid_utf8(xml)) return fail(Kind::NotUtf8);
      return scan_document_paragraphs(xml);
    }
    at += kCentralSize + name_length + std::uint64_t{u16(input, at + 30)} + u16(input, at + 32);
  }
  return fail(Kind::MissingDocumentPart);
}

}  // namespace vandrels::drafting
