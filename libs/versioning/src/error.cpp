/*
 * Builds VersioningError values of each kind, passing every message through printable so it stays
 * valid UTF-8, and renders an error as text prefixed by its kind.
 */
#include "vandrels/versioning/error.hpp"

#include "fsutil.hpp"

namespace vandrels::versioning {

// Messages carry paths and names from the disk; the printable form keeps every message valid
// UTF-8 on its way to the page, whatever bytes a name held.
VersioningError VersioningError::io(base::IoError error) {
  // Keeps the errno code of the IoError; every kind other than Io carries code 0.
  return VersioningError{VersioningErrorKind::Io, detail::printable(error.message), error.code};
}
VersioningError VersioningError::io(std::string message, int code) {
  return VersioningError{VersioningErrorKind::Io, detail::printable(message), code};
}
VersioningError VersioningError::json(std::string message) {
  return VersioningError{VersioningErrorKind::Json, detail::printable(message), 0};
}
VersioningError VersioningError::git_init(std::string message) {
  return VersioningError{VersioningErrorKind::GitInit, detail::printable(message), 0};
}
VersioningError VersioningError::git_open(std::string message) {
  return VersioningError{VersioningErrorKind::GitOpen, detail::printable(message), 0};
}
VersioningError VersioningError::git_hash(std::string message) {
  return VersioningError{VersioningErrorKind::GitHash, detail::printable(message), 0};
}
VersioningError VersioningError::invalid_layout(std::string message) {
  return VersioningError{VersioningErrorKind::InvalidLayout, detail::printable(message), 0};
}

std::string VersioningError::display() const {
  switch (kind) {
    case VersioningErrorKind::Io: return "versioning io error: " + message;
    case VersioningErrorKind::Json: return "versioning json error: " + message;
    case VersioningErrorKind::GitInit: return "libgit2 init error: " + message;
    case VersioningErrorKind::GitOpen: return "libgit2 open error: " + message;
    case VersioningErrorKind::GitHash: return "libgit2 hash error: " + message;
    case VersioningErrorKind::InvalidLayout: return "invalid versioning layout: " + message;
  }
  // Reached only for a kind value outside the listed ones; the bare message is answered.
  return message;
}

}  // namespace vandrels::versioning
