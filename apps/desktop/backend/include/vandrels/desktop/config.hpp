#pragma once
// The generated application configuration: who the application is, its one window, which
// framework commands the page may call, where updates come from and how they are verified, and
// the page's files. Every value is fixed when the program is built.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/semver.hpp"
#include "vandrels/webview/assets.hpp"

namespace vandrels::desktop::config {

struct PackageInfo {
  std::string name;
  base::Semver version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string url;  // relative to our own pages
  std::string title;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool zoom_hotkeys = false;
};

// One entry of the permission list: a framework command, the window labels it is allowed in,
// and which pages may call it.
struct Permission {
  std::string command;
  std::string window;
  std::string pages;  // "own": only the application's own pages
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // with "{{target}}" and "{{arch}}"
  std::string public_key;              // Base64 of a minisign public-key file; empty: not configured
};

struct AppConfig {
  std::string product_name;
  std::string version_text;
  std::string identifier;  // names the per-user data and configuration folders
  PackageInfo package;
  WindowConfig window;
  std::vector<Permission> permissions;
  UpdaterConfig updater;
  std::string content_security_policy;
  std::optional<std::string> dev_url;  // development builds only
  webview::AssetTable assets;
};

// The values this program was built with. Fails only when a built-in value does not parse (the
// version, the development address, the update key).
std::expected<AppConfig, std::string> generate(webview::AssetTable assets);

// Checks the form of an update public key: the Base64 of two lines, an untrusted comment and
// the Base64 of "Ed", an 8-byte key id and a 32-byte key.
std::expected<void, std::string> check_update_public_key(std::string_view key);

}  // namespace vandrels::desktop::config
