#pragma once
// Assembles the command registry: the typed event, then every area's commands.

#include <memory>

#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {

std::shared_ptr<CommandRegistry> ipc_builder();

// Each area registers its own commands; the registry orders them.
void register_audit_commands(CommandRegistry& registry);
void register_session_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_review_packet_commands(CommandRegistry& registry);
void register_workspace_commands(CommandRegistry& registry);
void register_workspace_adoption_commands(CommandRegistry& registry);
void register_versioning_commands(CommandRegistry& registry);
void register_workspace_lifecycle_commands(CommandRegistry& registry);
void register_workspace_browse_commands(CommandRegistry& registry);

}  // namespace vandrels::desktop::ipc
