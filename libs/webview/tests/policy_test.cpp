/*
 * Tests the policy functions: refuse_call gates bridge commands by name, window and page,
 * origin_of reduces a URI to scheme and authority, and decide_navigation chooses allow, refuse or
 * open externally. Every test is table-driven, with one case per rule or edge.
 */
#include "vandrels/webview/policy.hpp"

#include <gtest/gtest.h>

namespace vandrels::webview {
namespace {

// refuse_call answers nullopt to let a call through and otherwise gives the ACL message with the
// command name.
TEST(RefuseCall, PermissionListWindowAndOrigin) {
  const CallOrigin ours{"main", true};
  const CallOrigin foreign_page{"main", false};
  const CallOrigin other_window{"settings", true};
  struct Case {
    const char* command;
    CallOrigin origin;
    std::optional<std::string> refusal;
  };
  // Plugin commands pass only when they are on a fixed list and the whole name matches, so a
  // trailing space is refused. Unprefixed application commands all pass here, even unknown ones,
  // since the dispatcher answers "not found". Every command is refused from another window or a
  // foreign page.
  const Case cases[] = {
      {"plugin:dialog|open", ours, std::nullopt},
      {"plugin:event|listen", ours, std::nullopt},
      {"plugin:event|unlisten", ours, std::nullopt},
      {"plugin:window|start_dragging", ours, std::nullopt},
      {"plugin:event|emit", ours, "Command plugin:event|emit not allowed by ACL"},
      {"plugin:shell|open", ours, "Command plugin:shell|open not allowed by ACL"},
      {"plugin:dialog|open", other_window, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open", foreign_page, "Command plugin:dialog|open not allowed by ACL"},
      {"plugin:dialog|open ", ours, "Command plugin:dialog|open  not allowed by ACL"},  // whole name only
      {"update_status", ours, std::nullopt},
      {"no_such_command", ours, std::nullopt},  // the dispatcher answers "not found"
      {"update_status", foreign_page, "Command update_status not allowed by ACL"},
      {"update_status", other_window, "Command update_status not allowed by ACL"},
  };
  for (const auto& c : cases) EXPECT_EQ(refuse_call(c.command, c.origin), c.refusal) << c.command;
}

// Scheme and host are lower-cased and the port is kept. Credentials before "@" are dropped, so the
// host after "@" becomes the origin; a query is cut. Schemes without an authority, text without a
// scheme, and an empty host give nullopt.
TEST(OriginOf, AuthorityWithoutCredentialsInLowerCase) {
  struct Case {
    const char* uri;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"vandrels://localhost/index.html", "vandrels://localhost"},
      {"VANDRELS://LocalHost/x", "vandrels://localhost"},
      {"http://127.0.0.1:1420/", "http://127.0.0.1:1420"},
      {"vandrels://localhost@evil.example/", "vandrels://evil.example"},
      {"vandrels://localhost.evil.example/", "vandrels://localhost.evil.example"},
      {"vandrels://localhost?x", "vandrels://localhost"},
      {"about:blank", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"data:text/html,hi", std::nullopt},
      {"no scheme", std::nullopt},
      {"vandrels:///path", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

TEST(DecideNavigation, OwnOriginStaysOthersRefusedLinksLeave) {
  // Three policies: release with only its own origin, dev adding one dev-server origin, and
  // automation with the final flag set.
  NavigationPolicy release{"vandrels://localhost", std::nullopt, false};
  NavigationPolicy dev{"vandrels://localhost", "http://127.0.0.1:1420", false};
  NavigationPolicy automation{"vandrels://localhost", std::nullopt, true};
  using D = NavigationDecision;
  struct Case {
    const NavigationPolicy* policy;
    const char* uri;
    bool link;
    D decision;
  };
  // The own origin and about:blank load. Other origins are refused unless the navigation is a
  // link, and then only http, https and mailto open externally; file, javascript and ftp stay
  // refused. The dev origin must match exactly, port included. Automation admits loopback hosts on
  // any port, but not a name that only starts with a loopback address.
  const Case cases[] = {
      {&release, "vandrels://localhost/index.html", false, D::Allow},
      {&release, "vandrels://localhost/settings", true, D::Allow},
      {&release, "about:blank", false, D::Allow},
      {&release, "vandrels://elsewhere/index.html", false, D::Refuse},
      {&release, "https://example.com/", false, D::Refuse},
      {&release, "https://example.com/", true, D::OpenExternally},
      {&release, "http://example.com/", true, D::OpenExternally},
      {&release, "mailto:office@example.com", true, D::OpenExternally},
      {&release, "file:///etc/passwd", true, D::Refuse},
      {&release, "javascript:alert(1)", true, D::Refuse},
      {&release, "ftp://example.com/", true, D::Refuse},
      {&release, "http://127.0.0.1:1420/", false, D::Refuse},
      {&dev, "http://127.0.0.1:1420/", false, D::Allow},
      {&dev, "http://127.0.0.1:1421/", false, D::Refuse},
      {&automation, "http://127.0.0.1:5555/page", false, D::Allow},
      {&automation, "http://localhost:5555/page", false, D::Allow},
      {&automation, "http://127.0.0.1.example.com/", false, D::Refuse},
      {&automation, "https://example.com/", false, D::Refuse},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(*c.policy, c.uri, c.link), c.decision) << c.uri << " link=" << c.link;
}

}  // namespace
}  // namespace vandrels::webview
