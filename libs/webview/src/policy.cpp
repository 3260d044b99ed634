#include "vandrels/webview/policy.hpp"

#include <algorithm>


namespace vandrels::webview {

namespace {

// The first character must be a letter; later ones may also be digits, '+', '-' or '.'.
bool is_scheme_char(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return !first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_loopback_http(std::string_view uri) {
  auto origin = origin_of(uri);
  if (!origin) return false;
  for (std::string_view base : {"http://127.0.0.1", "http://localhost"}) {
    if (*origin == base) return true;
    if (origin->starts_with(base) && (*origin)[base.size()] == ':') return true;
  }
  return false;
}

}  // namespace

bool is_framework_command(std::string_view command) { return command.starts_with("plugin:"); }

std::string acl_rejection(std::string_view command) { return "Command " + std::string(command) + " not allowed by ACL"; }

std::string not_found_rejection(std::string_view command) { return "Command " + std::string(command) + " not found"; }

std::optional<std::string> refuse_call(std::string_view command, const CallOrigin& origin) {
  // A call counts only if it comes from the app's own origin and from the main window.
  bool trusted = origin.own_origin && origin.window == kMainWindow;
  if (is_framework_command(command)) {
    bool listed = std::find(kAllowedFrameworkCommands.begin(), kAllowedFrameworkCommands.end(), command) !=
                  kAllowedFrameworkCommands.end();
    if (!listed || !trusted) return acl_rejection(command);
    return std::nullopt;
  }
  if (!trusted) return acl_rejection(command);
  return std::nullopt;
}

std::optional<std::string> scheme_of(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(uri[i], i == 0)) return std::nullopt;
  return ascii_lower(uri.substr(0, colon));
}

std::optional<std::string> origin_of(std::string_view uri) {
  auto scheme = scheme_of(uri);
  if (!scheme) return std::nullopt;
  std::string_view rest = uri.substr(scheme->size() + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  // Credentials in front of the host ("vandrels://localhost@elsewhere/") are not the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty()) return std::nullopt;
  return *scheme + "://" + ascii_lower(authority);
}

bool NavigationPolicy::is_own(std::string_view uri) const {
  auto origin = origin_of(uri);
  if (!origin) return false;
  return *origin == own_origin || (dev_origin && *origin == *dev_origin);
}

NavigationDecision decide_navigation(const NavigationPolicy& policy, std::string_view uri, bool link_activation) {
  if (policy.is_own(uri) || uri == "about:blank") return NavigationDecision::Allow;
  // Loopback pages are allowed only for navigations that are not link clicks; a clicked loopback
  // link goes on to the scheme check.
  if (policy.allow_loopback_pages && !link_activation && is_loopback_http(uri)) return NavigationDecision::Allow;
  auto scheme = scheme_of(uri);
  // Own pages were allowed above, so only other http, https and mailto links are opened outside.
  if (link_activation && scheme && (*scheme == "http" || *scheme == "https" || *scheme == "mailto"))
    return NavigationDecision::OpenExternally;
  return NavigationDecision::Refuse;
}

}  // namespace vandrels::webview
