#pragma once
// The record of each file an import meets, and the accumulator that stages the accepted ones.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "vandrels/base/files.hpp"

namespace vandrels::import {

struct ImportError {
  enum class Kind : std::uint8_t { gate_blocked, forbidden, not_found, conflict, internal };
  Kind kind = Kind::internal;
  std::string message;  // only for internal

  static ImportError gate_blocked() { return {Kind::gate_blocked, {}}; }
  static ImportError forbidden() { return {Kind::forbidden, {}}; }
  static ImportError not_found() { return {Kind::not_found, {}}; }
  static ImportError conflict() { return {Kind::conflict, {}}; }
  static ImportError internal(std::string message) { return {Kind::internal, std::move(message)}; }
};

template <class T>
using ImportResult = std::expected<T, ImportError>;

inline constexpr std::string_view kStatusImported = "imported";
inline constexpr std::string_view kStatusSkipped = "skipped";

struct ImportEntry {
  std::string original_path;
  std::optional<std::string> imported_path;
  std::string status;
  std::optional<std::string> reason;
  std::uint64_t byte_length = 0;
  std::optional<std::string> content_hash;

  friend bool operator==(const ImportEntry&, const ImportEntry&) = default;
};

// "vandrels-s01:<length>:<FNV-1a 64 as 16 hex digits>".
std::string content_hash(std::uint64_t length, std::uint64_t fnv);
std::string content_hash_of(std::string_view bytes);

// None: take the file; otherwise "unsupported_sidecar" or "unrecognized_file".
std::optional<std::string_view> skip_reason(std::string_view name);

// Whether the name, ASCII letters lowered, ends with ".zip".
bool is_zip_path(std::string_view name);

// A relative path with "/" as the only separator and no empty, ".", ".." or ":" piece, no "\\"
// and no NUL; Forbidden otherwise.
ImportResult<void> validate_import_relative_path(std::string_view text);

// One file being staged: its bytes are written and hashed as they come.
class StagedFile {
 public:
  ImportResult<void> write(std::string_view bytes);

 private:
  friend class Accumulator;
  StagedFile(std::string path, base::Fd fd);
  std::string path_;
  base::Fd fd_;
  std::uint64_t length_ = 0;
  std::uint64_t fnv_ = 0;
};

// Bytes to stage, as a whole, streamed from a descriptor, or piece by piece.
class Accumulator {
 public:
  // The staging folder must exist; files and folders are made below its descriptor.
  static ImportResult<Accumulator> open(const std::filesystem::path& staging);

  ImportResult<void> import_bytes(std::string_view path, std::string_view bytes);
  // Copies from `fd` (read from its current offset to its end), hashing on the way.
  ImportResult<void> import_stream(std::string_view path, int fd);
  // Creates the staged file; its entry is recorded by `finish_import` once every byte is in.
  ImportResult<StagedFile> begin_import(std::string_view path);
  void finish_import(StagedFile file);
  void skip(std::string_view path, std::string_view reason, std::uint64_t byte_length);

  // What has been recorded and claimed so far; `roll_back` forgets everything after a mark and
  // removes the files staged since, so a refused archive leaves nothing of itself behind.
  struct Mark {
    std::size_t entries = 0;
    std::size_t claims = 0;
  };
  Mark mark() const { return {entries_.size(), claims_.size()}; }
  void roll_back(Mark mark);

  const std::vector<ImportEntry>& entries() const { return entries_; }
  std::vector<ImportEntry> take_entries() { return std::move(entries_); }
  std::uint32_t document_count() const;
  std::uint32_t skipped_count() const;

 private:
  explicit Accumulator(base::Fd staging) : staging_(std::move(staging)) {}
  ImportResult<base::Fd> create_target(std::string_view path);

  struct Claim {
    std::string path;
    bool staged = false;
  };
  base::Fd staging_;
  std::vector<ImportEntry> entries_;
  std::set<std::string> imported_paths_;
  std::vector<Claim> claims_;  // every path taken into imported_paths_, in order
};

}  // namespace vandrels::import
