#pragma once
// The page's typed command bindings, generated from the registry's description: one function
// per command in registry order, one type per described record or enumeration, and the typed
// event object.

#include <string>

#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {

// TypeScript source of the bindings. `shell_module` is the module that offers the page-side
// invoke and listen functions of the web-view layer.
std::string generate_typescript_bindings(const CommandRegistry& registry, std::string_view shell_module = "./shell");

// Every command in registry order with its description and the request it reads (keys as the
// command reads them, "?" where one may be left out), for people calling commands by hand.
std::string command_reference_text(const CommandRegistry& registry);

// "workspace_import_ra_micro_track_a" -> "workspaceImportRaMicroTrackA"
std::string binding_name(std::string_view command);

}  // namespace vandrels::desktop::ipc
