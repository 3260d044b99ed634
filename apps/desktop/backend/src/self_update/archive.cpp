/*
 * Unpacks a gzip-compressed tar stream into a destination folder, one 512-byte header at a time.
 * GzReader owns the zlib handle and gives Unpacker reads of an exact size. Unpacker::run checks
 * each header's checksum and the entry count, takes the name from the header, its ustar prefix or
 * a preceding 'L' or pax header, and checks it with checked_path. Folder entries become
 * directories, regular files are streamed into new files followed by a skip over their padding,
 * and any other kind of entry is refused.
 */
#include "self_update/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vandrels/base/files.hpp"
#include "vandrels/base/path_rules.hpp"
#include "vandrels/base/result.hpp"

namespace vandrels::desktop::self_update {

namespace fs = std::filesystem;


namespace {

constexpr std::size_t kBlock = 512;
// Bounds on an 'L' long name and on a pax header, both of which are read whole into memory before
// use.
constexpr std::uint64_t kMaxNameBytes = 4096;
constexpr std::uint64_t kMaxPaxBytes = 1 << 20;

std::unexpected<UpdateError> refuse(std::string text) { return std::unexpected(UpdateError{"unpack the update: " + std::move(text)}); }

class GzReader {
 public:
  // O_NOFOLLOW refuses a symbolic link as the archive path. gzdopen takes over fd once it
  // succeeds, so fd is closed here only when gzdopen fails.
  static std::expected<GzReader, UpdateError> open(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return refuse(fmt::format("open {}: {}", path.string(), std::strerror(errno)));
    gzFile gz = ::gzdopen(fd, "rb");
    if (!gz) {
      ::close(fd);
      return refuse("the archive cannot be read");
    }
    // The reader is built before the gzdirect check so that a refusal closes the handle through
    // the deleter.
    GzReader reader(gz);
    // zlib would pass plain bytes through unchanged; the artefact must be gzip.
    if (::gzdirect(gz)) return refuse("the archive is not gzip-compressed");
    return reader;
  }

  // Reads exactly n bytes; false at a clean or unclean end (see error()).
  std::expected<bool, UpdateError> read_exact(void* out, std::size_t n) {
    // Slices of at most 1 MiB keep each count within gzread's int. A gzread of zero ends the loop:
    // nothing read at all answers false, a partial read is an error, and n of 0 answers true.
    auto* p = static_cast<char*>(out);
    std::size_t done = 0;
    while (done < n) {
      int chunk = static_cast<int>(std::min<std::size_t>(n - done, 1 << 20));
      int got = ::gzread(gz_.get(), p + done, static_cast<unsigned>(chunk));
      if (got < 0) {
        int err = 0;
        const char* text = ::gzerror(gz_.get(), &err);
        return refuse(fmt::format("the archive is damaged: {}", text ? text : "read error"));
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    if (done == n) return true;
    if (done == 0) return false;
    return refuse("the archive ends in the middle of a block");
  }

 private:
  struct Close {
    void operator()(gzFile g) const { ::gzclose(g); }
  };
  explicit GzReader(gzFile gz) : gz_(gz) {}
  std::unique_ptr<gzFile_s, Close> gz_;
};

// Padding spaces and NULs may come before and after the octal digits, nothing else may, and a
// field without digits is refused; "0000644" followed by a NUL gives 420. The check before each
// shift refuses a value that would overflow 64 bits.
std::optional<std::uint64_t> octal(const char* field, std::size_t size) {
  std::uint64_t v = 0;
  std::size_t i = 0;
  while (i < size && (field[i] == ' ' || field[i] == '\0')) ++i;
  bool any = false;
  for (; i < size && field[i] >= '0' && field[i] <= '7'; ++i) {
    if (v > (UINT64_MAX >> 3)) return std::nullopt;
    v = (v << 3) | static_cast<std::uint64_t>(field[i] - '0');
    any = true;
  }
  for (; i < size; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  if (!any) return std::nullopt;
  return v;
}

std::string field_text(const char* field, std::size_t size) { return std::string(field, strnlen(field, size)); }

// The stored sum covers all 512 bytes as unsigned values, with the checksum field itself, bytes
// 148 to 155, counted as eight spaces.
bool checksum_holds(const std::array<char, kBlock>& h) {
  auto stored = octal(h.data() + 148, 8);
  if (!stored) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
  return sum == *stored;
}

// The entry's path below the folder, "/"-separated plain names; nothing for the folder itself.
std::expected<std::optional<std::string>, UpdateError> checked_path(std::string_view name) {
  // The name as written is kept for messages. Leading "./" and trailing slashes are removed before
  // the check, so "./bin/" becomes "bin"; a name that passes and ends up empty or "." stands for
  // the destination itself and yields nothing.
  std::string shown(name);
  if (name.empty()) return refuse("an entry has an empty name");
  // Archivers write "./" before names and "/" after folders. Neither is taken off where that
  // would make a name absolute, so ".//x" stays a name that is not plain and "/" stays absolute.
  while (name.starts_with("./") && !name.substr(2).starts_with('/')) name.remove_prefix(2);
  while (name.size() > 1 && name.ends_with("/")) name.remove_suffix(1);
  if (auto checked = base::check_relative_path(name, {.allow_root = true, .plain_components = true}); !checked) {
    switch (checked.error()) {
      case base::PathRefusal::absolute: return refuse(fmt::format("the entry `{}` has an absolute name", shown));
      case base::PathRefusal::backslash: return refuse(fmt::format("the entry `{}` contains a backslash", shown));
      default: return refuse(fmt::format("the entry `{}` has a name that is not a plain path", shown));
    }
  }
  if (name.empty() || name == ".") return std::optional<std::string>();
  return std::optional<std::string>(std::string(name));
}

// pax records are "<length> <key>=<value>\n"; only the path matters here.
std::expected<std::optional<std::string>, UpdateError> pax_path(std::string_view data) {
  // Each record's length counts its own digits, the space and the newline: "17 path=bin/tool" plus
  // a newline gives len 17, space 2 and record "path=bin/tool". The digit loop refuses once len
  // passes kMaxPaxBytes, so it cannot overflow; a later path replaces an earlier one.
  std::optional<std::string> path;
  while (!data.empty()) {
    std::size_t space = data.find(' ');
    if (space == std::string_view::npos) return refuse("an extended header is damaged");
    std::uint64_t len = 0;
    for (char c : data.substr(0, space)) {
      if (c < '0' || c > '9' || len > kMaxPaxBytes) return refuse("an extended header is damaged");
      len = len * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (len <= space + 1 || len > data.size() || data[len - 1] != '\n') return refuse("an extended header is damaged");
    std::string_view record = data.substr(space + 1, len - space - 2);
    data.remove_prefix(len);
    std::size_t eq = record.find('=');
    if (eq == std::string_view::npos) return refuse("an extended header is damaged");
    std::string_view key = record.substr(0, eq);
    if (key == "path") path = std::string(record.substr(eq + 1));
    // Sizes beyond the header's field, links and sparse maps are never part of our artefacts.
    if (key == "size" || key == "linkpath" || key.starts_with("GNU.sparse"))
      return refuse(fmt::format("an extended header sets `{}`, which is not supported", std::string(key)));
  }
  return path;
}

class Unpacker {
 public:
  Unpacker(GzReader reader, const fs::path& dest, const UnpackLimits& limits)
      : in_(std::move(reader)), dest_(dest), limits_(limits), buffer_(1 << 16) {}

  // Each pass of the loop handles one header. A fully zero block ends the archive with success,
  // and running out of data before one is an error. Extension headers count toward max_entries
  // too.
  std::expected<void, UpdateError> run() {
    std::optional<std::string> long_name;
    std::uint64_t entries = 0;
    while (true) {
      std::array<char, kBlock> h{};
      auto got = in_.read_exact(h.data(), h.size());
      if (!got) return std::unexpected(got.error());
      if (!*got) return refuse("the archive ends without its end marker");
      if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) return {};
      if (!checksum_holds(h)) return refuse("a header's checksum does not hold");
      if (++entries > limits_.max_entries) return refuse(fmt::format("the archive has more than {} entries", limits_.max_entries));

      // Size is octal at offset 124, mode at 100 and type at 156; with the ustar magic at 257, a
      // non-empty prefix at 345 goes in front of the 100-byte name.
      auto size = octal(h.data() + 124, 12);
      if (!size) return refuse("a header's size field is damaged");
      char type = h[156];
      std::string name = field_text(h.data(), 100);
      if (std::string_view(h.data() + 257, 5) == "ustar") {
        std::string prefix = field_text(h.data() + 345, 155);
        if (!prefix.empty()) name = prefix + "/" + name;
      }

      // 'L' and 'x' headers carry a name for the next entry, and 'g' is read and dropped;
      // long_name then replaces the next real entry's name once and is cleared.
      if (type == 'L' || type == 'x' || type == 'g') {
        std::uint64_t bound = type == 'L' ? kMaxNameBytes : kMaxPaxBytes;
        if (*size > bound) return refuse("an extended header is too long");
        auto data = read_data(*size);
        if (!data) return std::unexpected(data.error());
        if (type == 'L') {
          long_name = std::string(data->c_str());
        } else if (type == 'x') {
          auto path = pax_path(*data);
          if (!path) return std::unexpected(path.error());
          if (*path) long_name = std::move(**path);
        }
        continue;
      }
      if (long_name) name = *std::exchange(long_name, std::nullopt);

      auto mode = octal(h.data() + 100, 8).value_or(0644);
      auto path = checked_path(name);
      if (!path) return std::unexpected(path.error());
      // A folder entry must carry no data; the entry for the destination itself makes nothing.
      if (type == '5') {
        if (*size != 0) return refuse(fmt::format("the folder entry `{}` carries data", name));
        if (*path) TRYV(make_dir(**path));
        continue;
      }
      if (type != '0' && type != '\0')
        return refuse(fmt::format("the entry `{}` is {}, which is not allowed", name, kind_name(type)));
      if (!*path) return refuse(fmt::format("the entry `{}` is a file without a name", name));
      TRYV(write_file(**path, *size, static_cast<mode_t>(mode)));
    }
  }

 private:
  static std::string_view kind_name(char type) {
    switch (type) {
      case '1': return "a hard link";
      case '2': return "a symbolic link";
      case '3': return "a character device";
      case '4': return "a block device";
      case '6': return "a FIFO";
      default: return "an unsupported kind of entry";
    }
  }

  std::expected<std::string, UpdateError> read_data(std::uint64_t size) {
    std::string data(static_cast<std::size_t>(size), '\0');
    auto got = in_.read_exact(data.data(), data.size());
    if (!got) return std::unexpected(got.error());
    if (!*got && size) return refuse("the archive ends inside an entry");
    TRYV(skip_padding(size));
    return data;
  }

  std::expected<void, UpdateError> skip_padding(std::uint64_t size) {
    // Pads to the next 512-byte boundary: size 700 leaves 188, so 324 bytes are skipped; size 1024
    // gives (512 - 0) % 512, which is 0.
    std::size_t pad = static_cast<std::size_t>((kBlock - size % kBlock) % kBlock);
    char scratch[kBlock];
    if (pad == 0) return {};
    auto got = in_.read_exact(scratch, pad);
    if (!got) return std::unexpected(got.error());
    if (!*got) return refuse("the archive ends inside an entry");
    return {};
  }

  // Folders are made as they are named; parents a file needs are made on the way.
  std::expected<void, UpdateError> make_dir(const std::string& rel) {
    // Makes each prefix of rel in turn, so "a/b" makes "a" and then "a/b". An existing entry
    // passes only when lstat shows a real directory; a file or symbolic link in the way is refused
    // and reported as ENOTDIR.
    fs::path at = dest_;
    std::size_t start = 0;
    while (start <= rel.size()) {
      std::size_t end = rel.find('/', start);
      at /= rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
      if (::mkdir(at.c_str(), 0755) != 0) {
        struct stat st {};
        if (errno != EEXIST || ::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
          return refuse(fmt::format("make the folder `{}`: {}", rel, std::strerror(errno == EEXIST ? ENOTDIR : errno)));
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return {};
  }

  std::expected<void, UpdateError> write_file(const std::string& rel, std::uint64_t size, mode_t mode) {
    // The limit is checked before anything is made. Capping written_ at max_bytes keeps the
    // subtraction from wrapping: with max_bytes 100 and written_ 80, a size of 30 is refused
    // because only 20 are left.
    if (size > limits_.max_bytes - std::min(written_, limits_.max_bytes))
      return refuse(fmt::format("the archive unpacks to more than {} bytes", limits_.max_bytes));
    if (auto slash = rel.rfind('/'); slash != std::string::npos) TRYV(make_dir(rel.substr(0, slash)));
    fs::path target = dest_ / rel;
    // O_EXCL: an entry named twice would silently replace what the first one wrote.
    base::Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return refuse(fmt::format("create `{}`: {}", rel, std::strerror(errno)));
    // Copies through the shared buffer; each piece is written in full, retrying partial and
    // interrupted writes.
    std::uint64_t left = size;
    while (left > 0) {
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.size()));
      auto got = in_.read_exact(buffer_.data(), n);
      if (!got) return std::unexpected(got.error());
      if (!*got) return refuse(fmt::format("the archive ends inside `{}`", rel));
      std::size_t done = 0;
      while (done < n) {
        ssize_t w = ::write(fd.get(), buffer_.data() + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return refuse(fmt::format("write `{}`: {}", rel, std::strerror(errno)));
        done += static_cast<std::size_t>(w);
      }
      left -= n;
    }
    written_ += size;
    TRYV(skip_padding(size));
    // Only the permission bits survive, so set-id and sticky bits are dropped and the owner can
    // always read and write; fsync makes the data durable before success is reported.
    if (::fchmod(fd.get(), (mode & 0777) | 0600) != 0) return refuse(fmt::format("set the mode of `{}`: {}", rel, std::strerror(errno)));
    if (::fsync(fd.get()) != 0) return refuse(fmt::format("write `{}`: {}", rel, std::strerror(errno)));
    return {};
  }
  GzReader in_;
  fs::path dest_;
  UnpackLimits limits_;
  std::vector<char> buffer_;
  std::uint64_t written_ = 0;
};

}  // namespace

std::expected<void, UpdateError> unpack_tar_gz(const fs::path& archive, const fs::path& dest, const UnpackLimits& limits) {
  auto reader = GzReader::open(archive);
  if (!reader) return std::unexpected(reader.error());
  return Unpacker(std::move(*reader), dest, limits).run();
}

}  // namespace vandrels::desktop::self_update
