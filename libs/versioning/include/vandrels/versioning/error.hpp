#pragma once
// The one error type of the version store. Its display texts are seen by users (the command
// layer puts "versioning error: " in front), so each kind keeps its fixed prefix.

#include <cstdint>
#include <expected>
#include <string>

#include "vandrels/base/result.hpp"

namespace vandrels::versioning {

enum class VersioningErrorKind : std::uint8_t {
  Io,             // a file-system failure
  Json,           // a record that does not read or write as JSON
  GitInit,        // creating the bare repository failed
  GitOpen,        // opening the bare repository failed
  GitHash,        // the hardened SHA-1 refused (a detected collision attack) or failed
  InvalidLayout,  // a rule of the store is broken; the message says which
};

struct VersioningError {
  VersioningErrorKind kind = VersioningErrorKind::InvalidLayout;
  // The payload: the system's, the JSON reader's or the git library's text, or the rule's
  // message. For Io it already names the failing step and path. Always valid UTF-8: bytes of
  // a name that are not are shown as U+FFFD here (and only here).
  std::string message;
  int code = 0;  // errno for Io when the system gave one, else 0

  static VersioningError io(base::IoError error);
  static VersioningError io(std::string message, int code);
  static VersioningError json(std::string message);
  static VersioningError git_init(std::string message);
  static VersioningError git_open(std::string message);
  static VersioningError git_hash(std::string message);
  static VersioningError invalid_layout(std::string message);

  // "versioning io error: ...", "versioning json error: ...", "libgit2 init error: ...",
  // "libgit2 open error: ...", "libgit2 hash error: ...", "invalid versioning layout: ...".
  std::string display() const;

  friend bool operator==(const VersioningError&, const VersioningError&) = default;
};

template <class T>
using VResult = std::expected<T, VersioningError>;

}  // namespace vandrels::versioning
