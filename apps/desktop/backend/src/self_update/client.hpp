#pragma once
// The updater proper: reads the release manifest from the feed, and downloads, verifies,
// unpacks and swaps in an offered update.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "self_update/error.hpp"
#include "self_update/http.hpp"
#include "self_update/minisign.hpp"
#include "self_update/version.hpp"
#include "vandrels/desktop/self_update.hpp"

namespace vandrels::desktop::self_update {

// One update on offer: what the manifest says about it.
struct Update {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // the minisign signature file's text
};

// The machine name as uname reports it ("x86_64", "aarch64").
std::string machine_arch();
// The endpoint with its placeholders filled in.
std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view arch);

class Client {
 public:
  // Fails when the settings cannot work: no HTTPS endpoint, no valid public key, an installed
  // version that is not a semantic version.
  static std::expected<Client, UpdateError> create(const Settings& settings);

  const std::string& url() const { return url_; }

  // Nothing when no version above the installed one is on offer.
  std::expected<std::optional<Update>, UpdateError> check() const;

  // Downloads the artefact, calls on_downloaded, verifies its signature and signed version,
  // unpacks it beside the installed folder and swaps it in. Answers the new executable's path.
  std::expected<std::filesystem::path, UpdateError> download_and_install(const Update& update,
                                                                         const std::function<void()>& on_downloaded) const;

 private:
  Client(const Settings& settings, PublicKey key, Version installed, std::string url);
  const Settings* settings_;
  PublicKey key_;
  Version installed_;
  std::string url_;
  std::string platform_;
  HttpOptions http_;
};

// Puts staging where install_dir is and the old folder where staging was, in one step where the
// file system allows it. install_dir need not exist.
std::expected<void, UpdateError> swap_in(const std::filesystem::path& staging, const std::filesystem::path& install_dir);

}  // namespace vandrels::desktop::self_update
