#pragma once
// What the page may do: which calls are accepted from where, and where the view may go. The
// page is trusted only when it was served by us (our scheme, or the loopback development server
// in development builds) and shown in the window "main".

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "vandrels/webview/app.hpp"

namespace vandrels::webview {

inline constexpr std::string_view kMainWindow = "main";

// The framework commands the page may call; every other "plugin:" command is refused.
inline constexpr std::array<std::string_view, 4> kAllowedFrameworkCommands = {
    "plugin:dialog|open", "plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"};

bool is_framework_command(std::string_view command);

// "Command {} not allowed by ACL" with the command's name.
std::string acl_rejection(std::string_view command);
// "Command {} not found" with the command's name.
std::string not_found_rejection(std::string_view command);

// The rejection text for a call that must not run, or nothing when it may go on. Framework
// commands need an entry of the permission list, application commands our own page in "main".
std::optional<std::string> refuse_call(std::string_view command, const CallOrigin& origin);

// scheme://host[:port] in lower case, or nothing for addresses without an authority
// ("about:blank", "mailto:x@y", "data:...").
std::optional<std::string> origin_of(std::string_view uri);
// The lower-cased scheme, or nothing when the text has none.
std::optional<std::string> scheme_of(std::string_view uri);

struct NavigationPolicy {
  std::string own_origin;                 // e.g. "vandrels://localhost"
  std::optional<std::string> dev_origin;  // development builds: "http://127.0.0.1:1420"
  // Only with the automation flag: the driver may open loopback http pages (the test's own
  // server); it already controls the view, so this grants nothing it did not have.
  bool allow_loopback_pages = false;

  bool is_own(std::string_view uri) const;
};

enum class NavigationDecision { Allow, Refuse, OpenExternally };

// A navigation of the top frame. `link_activation` is true for a link the user followed or a
// new window the page asked for: those leave for the desktop's handler when they are http,
// https or mailto. Anything else off our origin is refused.
NavigationDecision decide_navigation(const NavigationPolicy& policy, std::string_view uri, bool link_activation);

}  // namespace vandrels::webview
