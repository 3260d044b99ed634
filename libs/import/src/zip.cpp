/*
 * Imports the stored members of a ZIP archive into an Accumulator, from bytes in memory or from a
 * file descriptor, with both reading through an ArchiveSource so they share one parser.
 * import_archive has read_members parse the end record and central directory, sorts the members by
 * name, and passes each one to import_member. import_member stages the member, records it as
 * skipped with a reason, or recurses into a nested archive held as bytes. Each data-bearing
 * member's CRC-32 is checked as its bytes pass, and a mismatch among the parsed members outranks
 * any other error as GateBlocked. On any refusal the accumulator rolls back to the mark taken
 * before the first member, so a refused archive leaves nothing staged.
 */
#include "vandrels/import/zip.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "vandrels/base/text.hpp"
#include "vandrels/base/zip_layout.hpp"

namespace vandrels::import {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Compared with the first four bytes of each central entry and each local header; any other value
// refuses the archive.
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
// Fixed lengths of those headers before their variable name, extra and comment fields; every
// bounds check and header read uses them.
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;

constexpr auto u16 = base::zip_u16;
constexpr auto u32 = base::zip_u32;

// Structural errors, limits and CRC mismatches all answer this kind, which unless_a_crc_fails
// treats as final.
std::unexpected<ImportError> blocked() { return std::unexpected(ImportError::gate_blocked()); }

// Windows-1252 for 0x80..0x9F; its unassigned bytes keep their own number.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string decode_cp1252(std::string_view raw) {
  std::string out;
  for (unsigned char c : raw) base::append_utf8(out, c >= 0x80 && c <= 0x9F ? kCp1252High[c - 0x80] : char32_t{c});
  return out;
}

// The largest single read stream_member requests, so streaming a member never needs more than this
// much buffer at once.
constexpr std::size_t kPiece = 1 << 20;

// errno text appended to the caller's read_error prefix.
std::string os_text(int err) { return std::generic_category().message(err); }

// Bytes held for a nested archive: a view into the bytes of the archive holding it, or a private
// anonymous mapping filled from a descriptor and released when this goes.
class HeldBytes {
 public:
  // Borrows without owning, so nothing is unmapped; the enclosing archive's bytes must outlive it.
  static HeldBytes view(Bytes bytes) { return HeldBytes(bytes, false); }
  // Anonymous pages arrive zero-filled and writable for read_into to fill. A size of 0 returns an
  // empty, unowned span instead, because mmap rejects a zero length.
  static ImportResult<HeldBytes> allocate(std::size_t size, std::string_view read_error) {
    if (size == 0) return HeldBytes({}, false);
    void* at = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return std::unexpected(ImportError::internal(std::string(read_error) + os_text(errno)));
    return HeldBytes({static_cast<const std::uint8_t*>(at), size}, true);
  }
  // The moved-from object is left empty and unowned, so a mapping is unmapped exactly once.
  HeldBytes(HeldBytes&& other) noexcept : bytes_(std::exchange(other.bytes_, {})), owned_(std::exchange(other.owned_, false)) {}
  HeldBytes& operator=(HeldBytes&&) = delete;
  ~HeldBytes() {
    if (owned_) ::munmap(const_cast<std::uint8_t*>(bytes_.data()), bytes_.size());
  }
  Bytes bytes() const { return bytes_; }
  // DescriptorSource::hold writes through this only into a mapping that allocate has just made.
  std::uint8_t* writable() const { return const_cast<std::uint8_t*>(bytes_.data()); }

 private:
  HeldBytes(Bytes bytes, bool owned) : bytes_(bytes), owned_(owned) {}
  Bytes bytes_;
  bool owned_ = false;
};

// The bytes of one archive, read a piece at a time.
class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  // Total archive length; read_members checks every offset against it before reading.
  virtual std::uint64_t size() const = 0;
  // The `length` bytes at `at`, which the caller has checked lie inside; valid until the next call.
  virtual ImportResult<Bytes> read(std::uint64_t at, std::size_t length) = 0;
  // The bytes of a nested archive, held as long as the answer lives.
  virtual ImportResult<HeldBytes> hold(std::uint64_t at, std::size_t length) = 0;
};

class ViewSource final : public ArchiveSource {
 public:
  explicit ViewSource(Bytes data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  // No copy is made, and subspan relies on the caller having checked the bounds.
  ImportResult<Bytes> read(std::uint64_t at, std::size_t length) override { return data_.subspan(at, length); }
  ImportResult<HeldBytes> hold(std::uint64_t at, std::size_t length) override {
    // A nested archive in memory is only a sub-view, so nesting costs no extra allocation here.
    return HeldBytes::view(data_.subspan(at, length));
  }

 private:
  Bytes data_;
};

// Reads with pread into one reused buffer, so the archive's pages never become resident here.
class DescriptorSource final : public ArchiveSource {
 public:
  DescriptorSource(int fd, std::uint64_t size, std::string_view read_error) : fd_(fd), size_(size), read_error_(read_error) {}
  std::uint64_t size() const override { return size_; }
  // The buffer only grows and is reused, so each answer is overwritten by the next read. Callers
  // such as read_members and stream_member therefore take what they need from one piece before
  // reading again.
  ImportResult<Bytes> read(std::uint64_t at, std::size_t length) override {
    if (buffer_.size() < length) buffer_.resize(length);
    TRYV(read_into(at, buffer_.data(), length));
    return Bytes(buffer_.data(), length);
  }
  // A nested archive needs its own mapping because it is read as a view while this source's shared
  // buffer keeps being reused.
  ImportResult<HeldBytes> hold(std::uint64_t at, std::size_t length) override {
    HeldBytes held = TRY(HeldBytes::allocate(length, read_error_));
    TRYV(read_into(at, held.writable(), length));
    return held;
  }

 private:
  // Loops because pread may return fewer bytes than requested; EINTR retries the same offset. A
  // zero return means end of file came early: asking for 10 bytes at 95 from a file cut to 100
  // bytes reads 5, then gets 0.
  ImportResult<void> read_into(std::uint64_t at, std::uint8_t* out, std::size_t length) {
    while (length > 0) {
      const ssize_t n = ::pread(fd_, out, length, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(ImportError::internal(read_error_ + os_text(errno)));
      // The file was shorter than when it was measured.
      if (n == 0) return std::unexpected(ImportError::internal("RA-Micro import source changed during import"));
      out += n;
      at += static_cast<std::uint64_t>(n);
      length -= static_cast<std::size_t>(n);
    }
    return {};
  }

  // Never closed here; the caller keeps ownership of the descriptor.
  int fd_;
  std::uint64_t size_;
  std::string read_error_;
  std::vector<std::uint8_t> buffer_;
};

// One central directory entry as read_members accepted it; directories keep data_at and size at 0.
struct Member {
  std::string name;
  // Absolute offset of the first data byte, located through the local header rather than the
  // central entry.
  std::uint64_t data_at = 0;
  std::uint32_t size = 0;
  std::uint32_t crc = 0;
  // The high 16 bits carry the Unix mode, and import_member tests its top nibble to find a
  // symlink.
  std::uint32_t external_attributes = 0;
  bool is_dir = false;
};

// Parses the end record and the central directory, checking everything but the members' CRCs,
// which need their data; `members` holds what was parsed when a fault is found.
ImportResult<void> read_members(ArchiveSource& source, std::vector<Member>& members) {
  const std::uint64_t length = source.size();
  // A source shorter than an end record cannot contain one.
  if (length < base::kZipEndSize) return blocked();
  const std::uint64_t highest = length - base::kZipEndSize;
  // The end record sits at most a full comment's length before the last possible position, so only
  // that window is searched. In a 100-byte file lowest is 0, so the whole file is searched.
  const std::uint64_t lowest = highest > base::kZipMaxComment ? highest - base::kZipMaxComment : 0;
  // Offsets found in tail are relative to lowest. The piece can be overwritten by the next read,
  // so count and the directory offset are taken from it before the loop reads anything else.
  const Bytes tail = TRY(source.read(lowest, static_cast<std::size_t>(length - lowest)));
  const std::optional<std::size_t> end = base::find_zip_end_record(tail);
  if (!end) return blocked();
  // Checked against the cap before any memory is reserved.
  const std::uint16_t count = u16(tail, *end + 10);
  if (count > kMaxZipRecords) return blocked();
  if (count == 0) return {};
  members.reserve(count);
  // Widened to 64 bits so that adding header lengths cannot wrap around before the bounds checks.
  std::uint64_t at = u32(tail, *end + 16);
  std::uint64_t total = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Each fixed part must lie inside the file before it is read, as read requires.
    if (at + kCentralSize > length) return blocked();
    const Bytes header = TRY(source.read(at, kCentralSize));
    if (u32(header, 0) != kCentralSignature) return blocked();
    const std::uint16_t flags = u16(header, 8);
    const std::uint16_t method = u16(header, 10);
    const std::uint32_t crc = u32(header, 16);
    const std::uint32_t compressed = u32(header, 20);
    const std::uint32_t size = u32(header, 24);
    const std::uint16_t name_len = u16(header, 28);
    const std::uint16_t extra_len = u16(header, 30);
    const std::uint16_t comment_len = u16(header, 32);
    const std::uint32_t attributes = u32(header, 38);
    const std::uint32_t local = u32(header, 42);
    // The name is bounds-checked separately; the extra field and comment are only skipped, never
    // read.
    if (at + kCentralSize + name_len > length) return blocked();
    const Bytes raw_bytes = TRY(source.read(at + kCentralSize, name_len));
    const std::string_view raw(reinterpret_cast<const char*>(raw_bytes.data()), raw_bytes.size());
    std::string name;
    // Bit 11 declares the name UTF-8, so invalid UTF-8 then refuses the archive. Without the bit,
    // valid UTF-8 is kept and anything else is decoded as Windows-1252.
    if (flags & (1u << 11)) {
      if (!base::is_valid_utf8(raw)) return blocked();
      name = std::string(raw);
    } else {
      name = base::is_valid_utf8(raw) ? std::string(raw) : decode_cp1252(raw);
    }
    // A name made only of slashes strips to empty, and the path check below handles that like any
    // other name.
    const bool is_dir = name.ends_with('/');
    while (name.ends_with('/')) name.pop_back();
    // Directory names are validated too, so an unsafe folder refuses the archive with the path
    // check's own error.
    if (auto valid = validate_import_relative_path(name); !valid) return std::unexpected(valid.error());
    // Declared sizes are summed over all entries, folders included, so a size counts against the
    // total even when it has no data behind it.
    total += size;
    if (total > kMaxZipTotal) return blocked();
    Member member{std::move(name), 0, 0, crc, attributes, is_dir};
    if (!is_dir) {
      // Only stored members (method 0) are read; a compressed member or one over the per-member
      // cap refuses the whole archive.
      if (method != 0 || size > kMaxZipMember) return blocked();
      if (std::uint64_t{local} + kLocalSize > length) return blocked();
      const Bytes local_header = TRY(source.read(local, kLocalSize));
      if (u32(local_header, 0) != kLocalSignature) return blocked();
      // The local header's own name and extra lengths, at offsets 26 and 28, may differ from the
      // central entry's, so the data start is computed from them.
      const std::uint64_t start = std::uint64_t{local} + kLocalSize + u16(local_header, 26) + u16(local_header, 28);
      // For stored data the compressed and uncompressed sizes must be equal, and the data must end
      // inside the file.
      if (start + compressed > length || compressed != size) return blocked();
      member.data_at = start;
      member.size = size;
    }
    members.push_back(std::move(member));
    // Steps past this entry's variable fields to the next central entry.
    at += kCentralSize + name_len + extra_len + comment_len;
  }
  return {};
}

// Reads a member's data piece by piece, handing each piece to `sink`; answers the data's CRC-32.
template <class Sink>
ImportResult<std::uint32_t> stream_member(ArchiveSource& source, const Member& member, Sink&& sink) {
  // zlib's starting value; each piece extends the running CRC, so the result equals the CRC of the
  // whole member. A member of 3 MiB plus 5 bytes takes four reads: three of kPiece and one of 5.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (std::uint64_t done = 0; done < member.size;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(member.size - done, kPiece));
    const Bytes piece = TRY(source.read(member.data_at + done, n));
    crc = ::crc32(crc, piece.data(), static_cast<uInt>(piece.size()));
    // A sink error stops the stream before any CRC comparison, so the caller receives the sink's
    // error.
    TRYV(sink(piece));
    done += n;
  }
  return static_cast<std::uint32_t>(crc);
}

ImportResult<void> check_crc(ArchiveSource& source, const Member& member) {
  // The sink discards every piece; this serves members that are skipped rather than staged but
  // must still match their CRC.
  const std::uint32_t crc = TRY(stream_member(source, member, [](Bytes) -> ImportResult<void> { return {}; }));
  if (crc != member.crc) return blocked();
  return {};
}

// A CRC mismatch anywhere in an archive refuses it before anything else it holds can: after
// `error`, the members not yet checked are, and a mismatch among them answers GateBlocked.
std::unexpected<ImportError> unless_a_crc_fails(ArchiveSource& source, std::span<const Member> unchecked, ImportError error) {
  // A GateBlocked error cannot be outranked, so the remaining members are not read.
  if (error.kind == ImportError::Kind::gate_blocked) return std::unexpected(std::move(error));
  // The span includes the member that failed; directories have no data to check.
  for (const Member& member : unchecked) {
    if (member.is_dir) continue;
    auto checked = check_crc(source, member);
    // Other errors from checking, such as read failures, are ignored so that the original error is
    // returned.
    if (!checked && checked.error().kind == ImportError::Kind::gate_blocked) return blocked();
  }
  return std::unexpected(std::move(error));
}

// Declared first because import_member recurses into it for nested archives.
ImportResult<void> import_archive(ArchiveSource& source, std::string_view prefix, Accumulator& accumulator, int level);

ImportResult<void> import_member(ArchiveSource& source, const Member& member, const std::string& base,
                                 Accumulator& accumulator, int level) {
  if (member.is_dir) return {};
  // For example, base sub/outer.zip and member inner.zip give sub/outer.zip/inner.zip.
  const std::string path = base.empty() ? member.name : base + "/" + member.name;
  // The joined path is validated as a whole, not only the member's own name.
  TRYV(validate_import_relative_path(path));
  // A file-type nibble of 0xA marks a symlink. Its bytes are CRC-checked but never staged, and its
  // entry records length 0.
  if ((member.external_attributes >> 28) == 0xA) {
    TRYV(check_crc(source, member));
    accumulator.skip(path, "unsafe_symlink", 0);
  } else if (is_zip_path(member.name)) {
    // Held whole so the nested archive can be read as a view, and its CRC is checked over those
    // bytes before any nested member is read.
    const HeldBytes held = TRY(source.hold(member.data_at, member.size));
    if (crc32(held.bytes()) != member.crc) return blocked();
    ViewSource nested(held.bytes());
    // level rises by one per nesting, and import_archive refuses once it passes kMaxZipNesting.
    TRYV(import_archive(nested, path, accumulator, level + 1));
  } else if (auto reason = skip_reason(member.name)) {
    TRYV(check_crc(source, member));
    // A skipped member's entry records its declared size.
    accumulator.skip(path, *reason, member.size);
  } else {
    StagedFile file = TRY(accumulator.begin_import(path));
    const std::uint32_t crc = TRY(stream_member(source, member, [&](Bytes piece) {
      return file.write(std::string_view(reinterpret_cast<const char*>(piece.data()), piece.size()));
    }));
    // On a mismatch the file never reaches finish_import, and import_archive rolls back to its
    // mark.
    if (crc != member.crc) return blocked();
    accumulator.finish_import(std::move(file));
  }
  return {};
}

// Members are staged as they are read and their CRCs checked on the way; a refusal rolls the
// accumulator back to where this archive began, so a refused archive stages nothing.
ImportResult<void> import_archive(ArchiveSource& source, std::string_view prefix, Accumulator& accumulator, int level) {
  // Checked before parsing, so depth alone refuses an archive.
  if (level > kMaxZipNesting) return blocked();
  std::vector<Member> members;
  if (auto parsed = read_members(source, members); !parsed)
    return unless_a_crc_fails(source, members, std::move(parsed.error()));
  // Byte order of names fixes the staging order: a-c/x.pdf sorts before a/b.pdf because '-' sorts
  // below '/'. The stable sort keeps equal names in directory order.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.name < b.name; });
  std::string base(prefix);
  while (base.ends_with('/')) base.pop_back();
  // Taken after parsing and before the first member, so a roll back removes exactly what this
  // archive staged, nested archives included.
  const Accumulator::Mark mark = accumulator.mark();
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (auto step = import_member(source, members[i], base, accumulator, level); !step) {
      // Checks members from i onward, the failed one included; the earlier ones already passed
      // their CRC checks in import_member.
      auto refused = unless_a_crc_fails(source, std::span(members).subspan(i), std::move(step.error()));
      // Rolls back after the CRC sweep, which only reads the source.
      accumulator.roll_back(mark);
      return refused;
    }
  }
  return {};
}

}  // namespace

// Each piece continues the running CRC, so the result equals that of one call over all the bytes;
// an empty span returns zlib's starting value.
std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
  uLong crc = ::crc32(0L, Z_NULL, 0);
  // zlib takes at most a uInt per call.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1u << 30);
    crc = ::crc32(crc, bytes.data(), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

// Reads the archive in place, so data must outlive the call; nested archives become sub-views of
// it.
ImportResult<void> import_zip_bytes(std::span<const std::uint8_t> data, std::string_view prefix, Accumulator& accumulator,
                                    int level) {
  ViewSource source(data);
  return import_archive(source, prefix, accumulator, level);
}

ImportResult<void> import_zip_descriptor(int fd, std::string_view prefix, Accumulator& accumulator, std::string_view read_error) {
  struct stat st {};
  // The size is measured once here; if the file later shrinks, read_into answers an error instead
  // of a short read.
  if (::fstat(fd, &st) != 0) return std::unexpected(ImportError::internal(std::string(read_error) + os_text(errno)));
  DescriptorSource source(fd, static_cast<std::uint64_t>(st.st_size), read_error);
  // A top-level archive starts at nesting level 1.
  return import_archive(source, prefix, accumulator, 1);
}

}  // namespace vandrels::import
