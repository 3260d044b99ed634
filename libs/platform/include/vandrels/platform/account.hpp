#pragma once
// The local account's display name and picture, as the desktop shows them: the name from the
// password database's GECOS field, the picture from AccountsService's icon or ~/.face.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrels::platform {

// The full name of a GECOS field: its first comma-separated part, trimmed, with invalid UTF-8
// replaced by U+FFFD. Nothing when that is empty.
std::optional<std::string> gecos_display_name(std::string_view gecos);

// The display name of the account this process runs as; nothing when it has none.
std::optional<std::string> local_account_name();

struct AccountPicture {
  std::string media_type;  // "image/png", "image/jpeg", "image/gif", "image/webp"
  std::string bytes;

  std::string data_url() const;  // "data:<media type>;base64,<bytes>"
};

// Pictures larger than this are not read.
inline constexpr std::size_t max_account_picture_bytes = 4u << 20;

// "/var/lib/AccountsService/icons/<user>" then "<home>/.face" for this process's account.
std::vector<std::filesystem::path> account_picture_candidates();

// The first candidate that is a regular file (links followed) of at most the size limit whose
// bytes are a PNG, JPEG, GIF or WebP image. A FIFO or device in its place is skipped unread.
std::optional<AccountPicture> read_account_picture(const std::vector<std::filesystem::path>& candidates);

inline std::optional<AccountPicture> local_account_picture() {
  return read_account_picture(account_picture_candidates());
}

}  // namespace vandrels::platform
