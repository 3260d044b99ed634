/*
 * Finds the display name and picture of the account this process runs as, from the password
 * database and from picture files. own_account looks up the real user id with getpwuid_r.
 * gecos_display_name keeps the first comma-separated GECOS field, repairs invalid UTF-8 and trims
 * it. account_picture_candidates lists the AccountsService icon named after the login, then the
 * home folder's .face file. read_account_picture returns the first candidate that opens as a small
 * regular file whose leading bytes match PNG, JPEG, GIF or WebP.
 */
#include "vandrels/platform/account.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/core.h>

#include "vandrels/base/base64.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/text.hpp"

namespace vandrels::platform {

namespace {

// Copies each valid UTF-8 sequence whole and writes U+FFFD for each byte that starts no valid
// sequence, so three bad bytes in a row give three replacements.
std::string utf8_with_replacements(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    if (auto decoded = base::decode_utf8_at(bytes, at)) {
      out.append(bytes.substr(at, decoded->length));
      at += decoded->length;
    } else {
      base::append_utf8(out, U'\uFFFD');
      ++at;
    }
  }
  return out;
}

struct Account {
  std::string name;
  std::string gecos;
  std::string home;
};

std::optional<Account> own_account() {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no size, and the buffer then starts at 16384 bytes.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (true) {
    int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit, so the buffer doubles and the lookup repeats. Once the
    // buffer has reached 1 MiB, ERANGE falls through to the failure check below.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A zero rc with found still null means there is no entry for this uid.
    if (rc != 0 || found == nullptr) return std::nullopt;
    break;
  }
  auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
  return Account{text(entry.pw_name), text(entry.pw_gecos), text(entry.pw_dir)};
}

// The format is judged by its leading signature alone. WebP also needs 12 bytes, so that the tag
// at offset 8 lies inside the data.
std::optional<std::string_view> image_media_type(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "image/gif";
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

// Non-blocking, so a FIFO put where the picture should be cannot stall the caller; fstat then
// decides on the file actually opened.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Empty files and files over the limit are refused by their size before anything is read.
  if (st.st_size <= 0 || static_cast<std::uint64_t>(st.st_size) > max_account_picture_bytes) return std::nullopt;
  std::string bytes;
  char chunk[1 << 16];
  // The file may grow after fstat; stop one byte past the limit either way.
  while (bytes.size() <= max_account_picture_bytes) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  // A file that turned out empty, or grew past the limit while it was read, is refused here.
  if (bytes.empty() || bytes.size() > max_account_picture_bytes) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<std::string> gecos_display_name(std::string_view gecos) {
  // When there is no comma, find answers npos and substr keeps the whole field.
  std::string name = utf8_with_replacements(gecos.substr(0, gecos.find(',')));
  std::string_view trimmed = base::trim(name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> local_account_name() {
  auto account = own_account();
  if (!account) return std::nullopt;
  return gecos_display_name(account->gecos);
}

std::string AccountPicture::data_url() const {
  return fmt::format("data:{};base64,{}", media_type, base::base64_encode(std::string_view(bytes)));
}

std::vector<std::filesystem::path> account_picture_candidates() {
  std::vector<std::filesystem::path> candidates;
  auto account = own_account();
  if (!account) return candidates;
  // The name becomes a file name; one that is not a single plain component names no icon.
  if (!account->name.empty() && account->name != "." && account->name != ".." &&
      account->name.find('/') == std::string::npos)
    candidates.push_back(std::filesystem::path("/var/lib/AccountsService/icons") / account->name);
  // A relative or empty home would resolve against the working folder, so only an absolute home
  // adds .face. The order, icon then face file, is the order read_account_picture tries them in.
  if (!account->home.empty() && account->home.front() == '/')
    candidates.push_back(std::filesystem::path(account->home) / ".face");
  return candidates;
}

std::optional<AccountPicture> read_account_picture(const std::vector<std::filesystem::path>& candidates) {
  // A candidate that cannot be read or is not a known image is skipped, and the first match wins.
  for (const auto& path : candidates) {
    auto bytes = read_small_regular_file(path);
    if (!bytes) continue;
    auto media_type = image_media_type(*bytes);
    if (!media_type) continue;
    return AccountPicture{std::string(*media_type), std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace vandrels::platform
