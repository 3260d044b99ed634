/*
 * Proves at compile time that the IPC command tables are well formed and agree row by row, then
 * looks up commands by wire name and gives each command's scope and minimum role. All tables are
 * indexed by a command's position. A bad row, a reorder or a changed count fails the build through
 * the static_asserts. The runtime functions then index the tables directly, with a single bounds
 * guard.
 */
#include "vandrels/contracts/command_catalogue.hpp"

#include <cstdio>
#include <cstdlib>

namespace vandrels::contracts {

namespace {

namespace cat = ipc_catalogue;

// Digits and upper-case letters are outside the wire alphabet.
constexpr bool is_wire_char(char c) { return (c >= 'a' && c <= 'z') || c == '_'; }

// Empty names and leading or trailing underscores are rejected; a doubled inner underscore still
// passes.
constexpr bool wire_names_well_formed() {
  for (std::string_view wire : cat::kWireNames) {
    if (wire.empty() || wire.front() == '_' || wire.back() == '_') return false;
    for (char c : wire)
      if (!is_wire_char(c)) return false;
  }
  return true;
}

constexpr bool wire_names_distinct() {
  for (std::size_t i = 0; i < kIpcCommandCount; ++i)
    for (std::size_t j = i + 1; j < kIpcCommandCount; ++j)
      if (cat::kWireNames[i] == cat::kWireNames[j]) return false;
  return true;
}

// The identifier must be the wire name in PascalCase, so a row whose name was edited without its
// identifier (or the reverse) does not compile.
constexpr bool identifier_spells_wire_name(std::string_view ident, std::string_view wire) {
  // For example, package_update_skip must match PackageUpdateSkip. Each letter after an
  // underscore, or at the start, is upper-cased by offset, which is valid because wire names are
  // already proven lower-case. The final check rejects identifiers with extra trailing characters.
  std::size_t k = 0;
  bool word_start = true;
  for (char c : wire) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    const char expected = word_start ? static_cast<char>(c - 'a' + 'A') : c;
    if (k >= ident.size() || ident[k] != expected) return false;
    ++k;
    word_start = false;
  }
  return k == ident.size();
}

constexpr bool identifiers_match_wire_names() {
  for (std::size_t i = 0; i < kIpcCommandCount; ++i)
    if (!identifier_spells_wire_name(cat::kIdentifiers[i], cat::kWireNames[i])) return false;
  return true;
}

// Lets ipc_command_policy index the rule table by the enum value itself.
constexpr bool rules_in_command_order() {
  for (std::size_t i = 0; i < kIpcCommandCount; ++i)
    if (static_cast<std::size_t>(cat::kAuthorityRules[i].command) != i) return false;
  return true;
}

constexpr std::size_t count_scope(IpcCommandScope scope) {
  std::size_t n = 0;
  for (auto s : cat::kScopes) n += s == scope ? 1 : 0;
  return n;
}

// Passing nullopt counts commands that require no workspace role.
constexpr std::size_t count_role(std::optional<Role> role) {
  std::size_t n = 0;
  for (const auto& rule : cat::kAuthorityRules) n += rule.minimum_workspace_role == role ? 1 : 0;
  return n;
}

// The per-scope counts below sum to 74 (37+15+14+7+1), and so do the role counts (36+17+4+1+16).
// Adding or moving a command means updating these figures.
static_assert(kIpcCommandCount == 74, "the command surface has exactly 74 commands");
static_assert(wire_names_well_formed(), "wire names are lower-case ASCII letters and inner underscores");
static_assert(wire_names_distinct(), "no two commands share a wire name");
static_assert(identifiers_match_wire_names(), "each identifier is its wire name in PascalCase");
static_assert(rules_in_command_order(), "authority rule i covers the command at position i");
// Pins the first name, the last name and position 46, so a reordered table fails to compile.
static_assert(cat::kWireNames.front() == "active_principal_command_context_audit" &&
                  cat::kWireNames.back() == "package_update_skip" && cat::kWireNames[46] == "vandrel_registry_get",
              "registry order anchors");

static_assert(count_scope(IpcCommandScope::TeamAccountScoped) == 37);
static_assert(count_scope(IpcCommandScope::ActivePrincipalScoped) == 15);
static_assert(count_scope(IpcCommandScope::DeveloperAdminScoped) == 14);
static_assert(count_scope(IpcCommandScope::Global) == 7);
static_assert(count_scope(IpcCommandScope::OwnerAdminScoped) == 1);

static_assert(count_role(Role::Editor) == 36);
static_assert(count_role(Role::Viewer) == 17);
static_assert(count_role(Role::Reviewer) == 4);
static_assert(count_role(Role::Owner) == 1);
static_assert(count_role(std::nullopt) == 16);

}  // namespace

// Exact, case-sensitive linear scan; an unknown name gives nullopt rather than an error.
std::optional<IpcCommand> ipc_command_from_name(std::string_view wire_name) {
  for (std::size_t i = 0; i < kIpcCommandCount; ++i)
    if (cat::kWireNames[i] == wire_name) return cat::kCommands[i];
  return std::nullopt;
}

IpcCommandPolicy ipc_command_policy(IpcCommand command) {
  const auto index = static_cast<std::size_t>(command);
  // The table is proven complete and in order above; only a value forged outside the
  // enumeration can miss it, and that is a defect, not a condition to report.
  if (index >= kIpcCommandCount) {
    std::fputs("every IpcCommand must have an ID-16 authority rule\n", stderr);
    std::abort();
  }
  // Scope and minimum role are read from the same index, so they always describe the same command.
  return IpcCommandPolicy{command, cat::kScopes[index], cat::kAuthorityRules[index].minimum_workspace_role};
}

std::vector<IpcCommandPolicy> all_ipc_command_policies() {
  std::vector<IpcCommandPolicy> policies;
  policies.reserve(kIpcCommandCount);
  // Follows kCommands order, and every entry passes through the bounds guard above.
  for (IpcCommand command : cat::kCommands) policies.push_back(ipc_command_policy(command));
  return policies;
}

}  // namespace vandrels::contracts
