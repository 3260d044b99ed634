/*
 * Produces the application configuration from compiled-in constants and build settings, and
 * refuses any value that fails its check. generate fills the package, window, permission, updater,
 * content policy and asset fields in one pass and returns the first error it meets. The update
 * host and public key come from preprocessor settings that have defaults, and the development
 * address is added only when VANDRELS_DEV_SERVER is defined. check_update_public_key is exported
 * so the key's shape can also be checked on its own.
 */
#include "vandrels/desktop/config.hpp"

#include <fmt/format.h>

#include "vandrels/base/base64.hpp"
#include "vandrels/webview/policy.hpp"

// Settings of the build (CMake cache variables VANDRELS_UPDATE_HOST, VANDRELS_UPDATE_PUBLIC_KEY
// and VANDRELS_DEV_SERVER).
#ifndef VANDRELS_CONFIG_UPDATE_HOST
#define VANDRELS_CONFIG_UPDATE_HOST "updates.vandrels.app"
#endif
#ifndef VANDRELS_CONFIG_UPDATE_PUBLIC_KEY
#define VANDRELS_CONFIG_UPDATE_PUBLIC_KEY ""
#endif

namespace vandrels::desktop::config {

namespace {

constexpr std::string_view kProductName = "vandrels";
constexpr std::string_view kVersion = "0.3.0";
constexpr std::string_view kIdentifier = "app.vandrels.desktop";
constexpr std::string_view kDevUrl = "http://127.0.0.1:1420/";

// Our page loads its one script and stylesheet from our own scheme; beside its own origin it
// opens only the remote gateway's and the terminal's sockets, which the page itself limits to
// wss:// anywhere and ws:// on the loopback host. Style attributes stay allowed because the
// page's components set them.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
    "font-src 'self' data:; connect-src 'self' wss: ws://127.0.0.1:* ws://localhost:* ws://[::1]:*; media-src 'self' blob:; object-src 'none'; frame-src 'none'; "
    "child-src 'none'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Accepts lowercase letters, digits, '-', '.' and ':' up to 253 characters, so a host with a port
// passes while an uppercase letter, a slash or a space fails; the value is put into an https
// address, so this keeps anything other than a host and port out of it.
bool is_update_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':')) return false;
  return true;
}

}  // namespace

// The key is Base64 of a two-line text: a line starting with untrusted comment:, then a Base64
// line that decodes to 42 bytes beginning with Ed; a third line, a missing final line feed or a
// key line of any other length each fail.
std::expected<void, std::string> check_update_public_key(std::string_view key) {
  auto file = base::base64_decode(key);
  if (!file) return std::unexpected("update public key is not Base64: " + file.error().message);
  std::string text(file->begin(), file->end());
  auto first_end = text.find('\n');
  if (first_end == std::string::npos || !text.starts_with("untrusted comment:"))
    return std::unexpected(std::string("update public key: the first line must be an untrusted comment"));
  std::string_view second = std::string_view(text).substr(first_end + 1);
  if (!second.ends_with('\n') || second.find('\n') != second.size() - 1)
    return std::unexpected(std::string("update public key: expected exactly two lines, each ended by a line feed"));
  second.remove_suffix(1);
  auto raw = base::base64_decode(second);
  if (!raw) return std::unexpected("update public key: the key line is not Base64: " + raw.error().message);
  if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string("update public key: the key line must hold \"Ed\", an 8-byte key id and a 32-byte key"));
  return {};
}

std::expected<AppConfig, std::string> generate(webview::AssetTable assets) {
  AppConfig c;
  c.product_name = std::string(kProductName);
  c.version_text = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  auto version = base::parse_semver(kVersion);
  if (!version) return std::unexpected(fmt::format("version {}: {}", kVersion, version.error().message));
  c.package = PackageInfo{c.product_name, *version, "", "Local-first workspaces for agent workflows with reviewed changes",
                          "vandrels-desktop"};

  c.window.label = std::string(webview::kMainWindow);
  c.window.url = "index.html";
  c.window.title = c.product_name;
  c.window.width = 1200;
  c.window.height = 800;
  c.window.min_width = 960;
  c.window.min_height = 640;

  // Each framework command on the allowed list is granted to the main window only, with the scope
  // own.
  for (std::string_view command : webview::kAllowedFrameworkCommands)
    c.permissions.push_back(Permission{std::string(command), c.window.label, "own"});

  std::string host = VANDRELS_CONFIG_UPDATE_HOST;
  if (!is_update_host(host)) return std::unexpected(fmt::format("update host `{}` is not a host name", host));
  // fmt turns each doubled brace pair into a single brace, so the address keeps the literal text
  // {{target}}-{{arch}} in its path.
  c.updater.endpoints.push_back(fmt::format("https://{}/stable/{{{{target}}}}-{{{{arch}}}}/latest.json", host));
  c.updater.public_key = VANDRELS_CONFIG_UPDATE_PUBLIC_KEY;
  // A configured key must pass check_update_public_key, and its error is returned unchanged.
  if (!c.updater.public_key.empty()) {
    if (auto checked = check_update_public_key(c.updater.public_key); !checked) return std::unexpected(checked.error());
  }

  c.content_security_policy = std::string(kContentSecurityPolicy);
#ifdef VANDRELS_DEV_SERVER
  if (!webview::origin_of(kDevUrl)) return std::unexpected(fmt::format("development address {} is not a URL", kDevUrl));
  c.dev_url = std::string(kDevUrl);
#endif
  c.assets = assets;
  return c;
}

}  // namespace vandrels::desktop::config
