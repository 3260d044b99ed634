/*
 * Checks the release feed for a newer version and installs it in place. Client::create validates
 * the settings once. check fetches and parses the manifest, compares its version with the
 * installed one and picks the entry for linux plus the machine's architecture.
 * download_and_install downloads that artefact, verifies its signature and signed version, unpacks
 * it and hands the result to swap_in. Each download and unpack goes into a Scratch path beside the
 * installed folder, which its destructor removes on every return, including after the swap, when
 * that path holds the old installation.
 */
#include "self_update/client.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "self_update/archive.hpp"
#include "vandrels/base/base64.hpp"
#include "vandrels/base/files.hpp"
#include "vandrels/base/record.hpp"

namespace vandrels::desktop::self_update {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "linux";

struct ManifestPlatform {
  std::string url;
  std::string signature;
};
constexpr auto describe(base::Tag<ManifestPlatform>) {
  return base::record<ManifestPlatform>("ManifestPlatform", base::field("url", &ManifestPlatform::url),
                                        base::field("signature", &ManifestPlatform::signature));
}

struct ReleaseManifest {
  std::string version;
  std::optional<std::string> notes;
  std::map<std::string, ManifestPlatform> platforms;
};
constexpr auto describe(base::Tag<ReleaseManifest>) {
  return base::record<ReleaseManifest>("ReleaseManifest", base::field("version", &ReleaseManifest::version),
                                       base::field("notes", &ReleaseManifest::notes, base::kDefault),
                                       base::field("platforms", &ReleaseManifest::platforms));
}

std::unexpected<UpdateError> fail(std::string text) { return std::unexpected(UpdateError{std::move(text)}); }
std::string os_error(int err) { return std::strerror(err); }

// A file or folder made beside the installed folder, removed again unless kept.
class Scratch {
 public:
  explicit Scratch(fs::path path) : path_(std::move(path)) {}
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  // Removal errors are ignored; copying is deleted so that only one object removes the path.
  ~Scratch() {
    if (!path_.empty()) (void)base::remove_tree(path_);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Builds a hidden template in the installed folder's parent: "/opt/app" and "update" give
// "/opt/.app-update-XXXXXX". Sharing the parent keeps the later renames on one file system.
std::string scratch_template(const fs::path& install_dir, std::string_view kind) {
  return (install_dir.parent_path() / fmt::format(".{}-{}-XXXXXX", install_dir.filename().string(), kind)).string();
}

std::expected<void, UpdateError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write the download: " + os_error(errno));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

// Replaces every occurrence of each placeholder. The search resumes after the inserted value, so a
// value that contains the placeholder is not expanded again; "/{{target}}-{{arch}}.json" with
// linux and aarch64 gives "/linux-aarch64.json".
std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view arch) {
  std::string out(endpoint);
  for (auto [key, value] : {std::pair{std::string_view("{{target}}"), target}, std::pair{std::string_view("{{arch}}"), arch}}) {
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + value.size()))
      out.replace(at, key.size(), value);
  }
  return out;
}

Client::Client(const Settings& settings, PublicKey key, Version installed, std::string url)
    : settings_(&settings), key_(key), installed_(std::move(installed)), url_(std::move(url)) {
  // platform_ is the key looked up in the manifest's platforms. The HTTP options come from the
  // settings, except max_redirects, which keeps its default.
  platform_ = fmt::format("{}-{}", kTarget, machine_arch());
  http_.ca_file = settings.ca_file;
  http_.connect_timeout = settings.connect_timeout;
  http_.low_speed_limit = settings.low_speed_limit;
  http_.low_speed_time = settings.low_speed_time;
  http_.user_agent = fmt::format("{}/{}", settings.product_name, settings.installed_version);
}

// Every setting is checked here, so check and download_and_install can rely on an HTTPS endpoint,
// a parsed key and version, an absolute install folder with a name, and a relative executable that
// can be joined under both the staging and the installed folders.
std::expected<Client, UpdateError> Client::create(const Settings& settings) {
  if (settings.endpoint.empty()) return fail("no update endpoint is set in this build");
  if (!is_https_url(settings.endpoint)) return fail("the update endpoint is not an HTTPS address: " + settings.endpoint);
  auto key = parse_public_key_setting(settings.public_key);
  if (!key) return std::unexpected(key.error());
  auto installed = parse_version(settings.installed_version);
  if (!installed) return fail("the installed version " + installed.error().message);
  // Checked before any update is offered: an update this program cannot put in place is no offer.
  const fs::path& dir = settings.install_dir;
  if (dir.empty() || !dir.is_absolute() || !dir.has_filename() || settings.executable.empty() || settings.executable.is_absolute())
    return fail("this program does not know the installed folder it would replace");
  return Client(settings, *key, std::move(*installed), feed_url(settings.endpoint, kTarget, machine_arch()));
}

// The body is gathered in memory, capped at max_manifest_bytes by https_get; a 204 status means
// nothing is on offer.
std::expected<std::optional<Update>, UpdateError> Client::check() const {
  std::string body;
  auto status = https_get(url_, http_, settings_->max_manifest_bytes, [&](std::string_view chunk) {
    body.append(chunk);
    return true;
  });
  if (!status) return std::unexpected(status.error());
  if (*status == 204) return std::optional<Update>();
  // Repeated keys are refused: two readers of the same manifest must never see two versions.
  auto manifest = base::from_stored_text<ReleaseManifest>(body, base::JsonLimits{settings_->max_manifest_bytes, 32});
  if (!manifest) return fail(fmt::format("the release manifest at {} is not valid: {}", url_, manifest.error().message));
  auto offered = parse_version(manifest->version);
  if (!offered) return fail("the release manifest's version " + offered.error().message);
  // A version that is not above the installed one is no offer, while a newer version without an
  // entry for this platform is an error.
  if (!(*offered > installed_)) return std::optional<Update>();
  auto entry = manifest->platforms.find(platform_);
  if (entry == manifest->platforms.end()) return fail(fmt::format("the release manifest has no entry for {}", platform_));
  if (!is_https_url(entry->second.url)) return fail("the release manifest's artefact address is not HTTPS: " + entry->second.url);
  // The signature is decoded and parsed here so that a malformed one fails before any download;
  // Update carries the decoded text, which download_and_install parses again.
  auto sig_file = base::base64_decode(entry->second.signature);
  if (!sig_file) return fail("the release manifest's signature is not Base64: " + sig_file.error().message);
  std::string signature(reinterpret_cast<const char*>(sig_file->data()), sig_file->size());
  if (auto parsed = parse_signature_file(signature); !parsed) return std::unexpected(parsed.error());
  return std::optional<Update>(Update{manifest->version, manifest->notes, entry->second.url, std::move(signature)});
}

std::expected<fs::path, UpdateError> Client::download_and_install(const Update& update, const std::function<void()>& on_downloaded) const {
  const fs::path& install_dir = settings_->install_dir;
  std::string download_name = scratch_template(install_dir, "download");
  // mkostemp fills in the XXXXXX of download_name in place, so the Scratch made from it removes
  // the actual file.
  base::Fd fd(::mkostemp(download_name.data(), O_CLOEXEC));
  if (!fd) return fail(fmt::format("create the download file beside {}: {}", install_dir.string(), os_error(errno)));
  Scratch download(download_name);
  // A failed write makes the sink answer false, and https_get then reports only that the data
  // could not be stored; write_error keeps the real cause, which is reported first.
  std::optional<UpdateError> write_error;
  auto got = https_get(update.url, http_, settings_->max_artefact_bytes, [&](std::string_view chunk) {
    auto w = write_all(fd.get(), chunk);
    if (!w) write_error = w.error();
    return w.has_value();
  });
  if (write_error) return std::unexpected(*write_error);
  if (!got) return std::unexpected(got.error());
  if (on_downloaded) on_downloaded();

  auto signature = parse_signature_file(update.signature);
  if (!signature) return std::unexpected(signature.error());
  // The file is verified through the descriptor that is still open. The version in the trusted
  // comment must equal the offered one and lie above the installed one, so an artefact signed for
  // another release is not installed under this offer.
  if (auto verified = verify_file(key_, *signature, fd.get()); !verified) return std::unexpected(verified.error());
  std::string signed_text = signed_version(signature->trusted_comment);
  if (signed_text.empty()) return fail("signature verification failed: the trusted comment names no version");
  auto signed_v = parse_version(signed_text);
  if (!signed_v) return fail("signature verification failed: the signed version " + signed_v.error().message);
  auto offered = parse_version(update.version);
  if (!offered || !(*signed_v == *offered))
    return fail(fmt::format("the signed version {} is not the offered version {}", signed_text, update.version));
  if (!(*signed_v > installed_))
    return fail(fmt::format("the signed version {} is not above the installed version {}", signed_text, settings_->installed_version));

  // Its Scratch removes the unpack folder on failure and, after the swap, the old installation
  // that then sits at its path.
  std::string staging_name = scratch_template(install_dir, "update");
  if (!::mkdtemp(staging_name.data()))
    return fail(fmt::format("create the unpack folder beside {}: {}", install_dir.string(), os_error(errno)));
  Scratch staging(staging_name);
  TRYV(unpack_tar_gz(download.path(), staging.path(), UnpackLimits{settings_->max_unpacked_bytes}));
  struct stat st {};
  // lstat requires the executable itself to be a regular file with the owner's execute bit before
  // anything is swapped.
  fs::path new_exe = staging.path() / settings_->executable;
  if (::lstat(new_exe.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    return fail(fmt::format("the update holds no executable {}", settings_->executable.string()));
  // mkdtemp makes the folder 0700. It takes the old folder's permission bits instead, or 0755 when
  // there is no old folder to stat.
  mode_t dir_mode = 0755;
  if (struct stat old {}; ::stat(install_dir.c_str(), &old) == 0) dir_mode = old.st_mode & 0777;
  if (::chmod(staging.path().c_str(), dir_mode) != 0)
    return fail(fmt::format("set the mode of the unpack folder: {}", os_error(errno)));
  // After the swap the scratch folder holds the old installation, which then goes.
  TRYV(swap_in(staging.path(), install_dir));
  return install_dir / settings_->executable;
}

std::expected<void, UpdateError> swap_in(const fs::path& staging, const fs::path& install_dir) {
  // RENAME_EXCHANGE swaps both paths in one step and leaves the old installation at staging.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install_dir.c_str(), RENAME_EXCHANGE) == 0) return {};
  int err = errno;
  // A missing install_dir is filled with a plain rename instead.
  if (err == ENOENT && ::access(install_dir.c_str(), F_OK) != 0) {
    if (::rename(staging.c_str(), install_dir.c_str()) == 0) {
      ::mkdir(staging.c_str(), 0700);  // leaves the caller's scratch path something to remove
      return {};
    }
    return fail(fmt::format("move the update to {}: {}", install_dir.string(), os_error(errno)));
  }
  // Only EINVAL and ENOSYS, where the exchange itself is unavailable, fall through to the two-step
  // move.
  if (err != EINVAL && err != ENOSYS) return fail(fmt::format("swap the update into {}: {}", install_dir.string(), os_error(err)));
  // No atomic exchange here: move the old folder aside first and back again if the new one
  // cannot take its place.
  std::string aside = scratch_template(install_dir, "old");
  if (!::mkdtemp(aside.data())) return fail(fmt::format("swap the update into {}: {}", install_dir.string(), os_error(errno)));
  ::rmdir(aside.c_str());
  if (::rename(install_dir.c_str(), aside.c_str()) != 0)
    return fail(fmt::format("move {} aside: {}", install_dir.string(), os_error(errno)));
  if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
    int move_err = errno;
    ::rename(aside.c_str(), install_dir.c_str());
    return fail(fmt::format("move the update to {}: {}", install_dir.string(), os_error(move_err)));
  }
  // The old folder moves to the now free staging path for the caller's Scratch to remove; if that
  // rename fails, it is removed here.
  if (::rename(aside.c_str(), staging.c_str()) != 0) (void)base::remove_tree(aside);
  return {};
}

}  // namespace vandrels::desktop::self_update
