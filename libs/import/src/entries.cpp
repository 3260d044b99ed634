/*
 * Records every file an import meets and stages the accepted ones below a staging folder held open
 * as a descriptor. `Accumulator::open` takes that descriptor, and `create_target` validates each
 * path, claims it in `imported_paths_` and `claims_`, then builds its folders and creates the
 * file. `StagedFile` counts and hashes bytes as they are written, and `finish_import` turns it
 * into an imported entry, while `skip` records files that were not taken. `mark` and `roll_back`
 * let a caller undo everything after a point: staged files are unlinked, their paths released and
 * later entries dropped.
 */
#include "vandrels/import/entries.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vandrels/base/hash.hpp"

namespace vandrels::import {

namespace {

// The system's text for an errno value, taken from the generic category.
std::string os_text(int err) { return std::generic_category().message(err); }

// Only A to Z are lowered and every other byte stays as it is, UTF-8 included, so "Akte.PDF"
// becomes "akte.pdf".
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A write may take fewer bytes than offered, so the loop writes again from the first unwritten
// byte; an interrupted call is simply retried.
ImportResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ImportError::internal("write RA-Micro import file: " + os_text(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

// The length is printed in decimal and the hash as 16 zero-padded hex digits: length 3 and hash
// 0xab give "vandrels-s01:3:00000000000000ab".
std::string content_hash(std::uint64_t length, std::uint64_t fnv) { return fmt::format("vandrels-s01:{}:{:016x}", length, fnv); }

std::string content_hash_of(std::string_view bytes) { return content_hash(bytes.size(), base::fnv1a64(bytes)); }

// An extension counts only when a dot stands right before it, compared without case: "x.PDF" is
// taken, while "pdf" alone (too short) and "apdf" are not. Taken extensions are checked first,
// then ".mdb" names a sidecar, and every other name is unrecognized.
std::optional<std::string_view> skip_reason(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kTaken = {"pdf", "txt", "doc", "docx", "rtf",  "eml",
                                                              "msg", "tif", "tiff", "jpg", "jpeg", "png"};
  const std::string lowered = lower_ascii(name);
  for (std::string_view extension : kTaken)
    if (lowered.size() >= extension.size() + 1 && lowered.ends_with(extension) &&
        lowered[lowered.size() - extension.size() - 1] == '.')
      return std::nullopt;
  if (lowered.ends_with(".mdb")) return "unsupported_sidecar";
  return "unrecognized_file";
}

// The dot is part of the suffix, so "a.ZIP" matches but a name that is just "zip" does not.
bool is_zip_path(std::string_view name) { return lower_ascii(name).ends_with(".zip"); }

// Splits at each "/" and checks every piece: "a/b.pdf" passes, while "a//b" and "a/" have an empty
// piece, "a/./b" has ".", and "C:x" has a colon, so all of these are forbidden.
ImportResult<void> validate_import_relative_path(std::string_view text) {
  if (text.empty() || text.front() == '/') return std::unexpected(ImportError::forbidden());
  if (text.find('\\') != std::string_view::npos || text.find('\0') != std::string_view::npos)
    return std::unexpected(ImportError::forbidden());
  std::size_t start = 0;
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (piece.empty() || piece == "." || piece == ".." || piece.find(':') != std::string_view::npos)
      return std::unexpected(ImportError::forbidden());
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

// O_DIRECTORY and O_NOFOLLOW make opening fail when the path is not a folder or its last component
// is a link.
ImportResult<Accumulator> Accumulator::open(const std::filesystem::path& staging) {
  base::Fd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(ImportError::internal("create RA-Micro import directory: " + os_text(errno)));
  return Accumulator(std::move(fd));
}

// The path is claimed before anything is created, so a second import of the same path is a
// conflict even when the first attempt failed partway; its claim stays unstaged until `roll_back`
// releases it.
ImportResult<base::Fd> Accumulator::create_target(std::string_view path) {
  if (auto valid = validate_import_relative_path(path); !valid) return std::unexpected(valid.error());
  if (!imported_paths_.insert(std::string(path)).second) return std::unexpected(ImportError::conflict());
  claims_.push_back({std::string(path), false});
  // Every level is opened without following links, below the staging folder's descriptor, so
  // nothing planted in the staging folder can redirect a write.
  base::Fd dir(::dup(staging_.get()));
  std::size_t start = 0;
  // For "a/b/c.pdf" this makes and opens "a", then "b" inside it, leaving `start` at "c.pdf";
  // EEXIST is accepted, so folders made for earlier files are reused.
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', start)) {
    const std::string piece(path.substr(start, slash - start));
    if (::mkdirat(dir.get(), piece.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(ImportError::internal("create RA-Micro import directory: " + os_text(errno)));
    base::Fd next(::openat(dir.get(), piece.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(ImportError::internal("create RA-Micro import directory: " + os_text(errno)));
    dir = std::move(next);
    start = slash + 1;
  }
  const std::string name(path.substr(start));
  // O_EXCL refuses a name that already exists, so a file is never written over.
  base::Fd file(::openat(dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file) return std::unexpected(ImportError::internal("write RA-Micro import file: " + os_text(errno)));
  // Set only once the file exists, so `roll_back` unlinks only files this accumulator created; the
  // folders made for the file are not removed.
  claims_.back().staged = true;
  return file;
}

// The hash starts at the FNV offset basis and is carried from one `write` call to the next, so it
// covers every byte in the order it arrived.
StagedFile::StagedFile(std::string path, base::Fd fd) : path_(std::move(path)), fd_(std::move(fd)), fnv_(base::kFnv1a64OffsetBasis) {}

// Length and hash are updated before the bytes are written, and no entry is recorded when the
// write fails.
ImportResult<void> StagedFile::write(std::string_view bytes) {
  fnv_ = base::fnv1a64(bytes, fnv_);
  length_ += bytes.size();
  return write_all(fd_.get(), bytes);
}

// Any error from `create_target`, such as an invalid path or a conflict, is returned before a
// `StagedFile` exists.
ImportResult<StagedFile> Accumulator::begin_import(std::string_view path) {
  base::Fd file = TRY(create_target(path));
  return StagedFile(std::string(path), std::move(file));
}

// The original and imported paths are the same, there is no reason, and the length and content
// hash come from what the staged file counted.
void Accumulator::finish_import(StagedFile file) {
  entries_.push_back(ImportEntry{file.path_, file.path_, std::string(kStatusImported), std::nullopt, file.length_,
                                 content_hash(file.length_, file.fnv_)});
}

// When the write fails the file is already staged and claimed but has no entry; a caller's
// `roll_back` to an earlier mark removes it.
ImportResult<void> Accumulator::import_bytes(std::string_view path, std::string_view bytes) {
  StagedFile file = TRY(begin_import(path));
  TRYV(file.write(bytes));
  finish_import(std::move(file));
  return {};
}

// Copies in 1 MiB pieces until `read` returns 0; retries interrupted reads, and any other read
// error leaves the staged file without an entry.
ImportResult<void> Accumulator::import_stream(std::string_view path, int fd) {
  StagedFile file = TRY(begin_import(path));
  std::string buffer(1 << 20, '\0');
  while (true) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ImportError::internal("read source file: " + os_text(errno)));
    if (n == 0) break;
    TRYV(file.write(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
  }
  finish_import(std::move(file));
  return {};
}

// Goes from the newest claim back to the mark, unlinking each staged file relative to the staging
// descriptor and releasing its path so it can be claimed again. Taking the minimum keeps a mark
// beyond the current sizes from changing anything.
void Accumulator::roll_back(Mark mark) {
  for (std::size_t i = claims_.size(); i > mark.claims; --i) {
    const Claim& claim = claims_[i - 1];
    if (claim.staged) (void)::unlinkat(staging_.get(), claim.path.c_str(), 0);
    imported_paths_.erase(claim.path);
  }
  claims_.resize(std::min(claims_.size(), mark.claims));
  entries_.resize(std::min(entries_.size(), mark.entries));
}

// A skipped path is neither validated nor claimed, so the same path can be skipped more than once,
// and it gets no imported path and no hash.
void Accumulator::skip(std::string_view path, std::string_view reason, std::uint64_t byte_length) {
  entries_.push_back(ImportEntry{std::string(path), std::nullopt, std::string(kStatusSkipped), std::string(reason), byte_length,
                                 std::nullopt});
}

// Counted by status string, so the count includes only entries recorded by `finish_import`.
std::uint32_t Accumulator::document_count() const {
  return static_cast<std::uint32_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const ImportEntry& e) { return e.status == kStatusImported; }));
}

std::uint32_t Accumulator::skipped_count() const {
  return static_cast<std::uint32_t>(
      std::count_if(entries_.begin(), entries_.end(), [](const ImportEntry& e) { return e.status == kStatusSkipped; }));
}

}  // namespace vandrels::import
