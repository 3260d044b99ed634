#pragma once
// The sorted walk of an export folder, and the fingerprints that prove a source did not change
// while it was read.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "vandrels/import/entries.hpp"

namespace vandrels::import {

enum class SourceKind : std::uint8_t { folder, zip };

struct WalkHooks {
  // Called after each regular file of the folder was read, with its path: a test seam for a
  // source that changes while it is read.
  std::function<void(const std::filesystem::path&)> after_file{};
};

// Walks root depth first in the byte order of names, staging what the filter takes, reading
// ZIP files as archives and recording links as skipped without following them.
ImportResult<void> import_folder(const std::filesystem::path& root, Accumulator& accumulator, const WalkHooks& hooks = {});

// A ZIP source, read a member at a time.
ImportResult<void> import_zip_file(const std::filesystem::path& file, Accumulator& accumulator);

// The import path of a file below root: "\\" turned into "/", non-UTF-8 bytes into U+FFFD.
ImportResult<std::string> import_rel_path_from_fs(const std::filesystem::path& root, const std::filesystem::path& path);

struct SourceFingerprint {
  std::uint64_t byte_len = 0;
  std::optional<std::int64_t> modified_ns;
  std::string content_key;
  friend bool operator==(const SourceFingerprint&, const SourceFingerprint&) = default;
};
using SourceFingerprints = std::map<std::string, SourceFingerprint>;

// For a ZIP: one entry named after the file; for a folder: one per regular file, links and
// special files left out. Contents are hashed streaming.
ImportResult<SourceFingerprints> source_fingerprints(const std::filesystem::path& source, SourceKind kind);

}  // namespace vandrels::import
