#pragma once
// The areas of the command layer. Each area registers its commands in its own `*_commands.cpp`;
// the registry orders them by the command catalogue, so the order of the calls does not matter.

#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {

void register_session_commands(CommandRegistry& registry);
void register_update_commands(CommandRegistry& registry);
void register_workspace_commands(CommandRegistry& registry);
void register_versioning_commands(CommandRegistry& registry);
void register_review_packet_commands(CommandRegistry& registry);
void register_tabular_commands(CommandRegistry& registry);
void register_drafting_commands(CommandRegistry& registry);
void register_customize_commands(CommandRegistry& registry);
void register_harness_commands(CommandRegistry& registry);
void register_import_commands(CommandRegistry& registry);
void register_teamwork_commands(CommandRegistry& registry);
void register_studio_commands(CommandRegistry& registry);
void register_registry_commands(CommandRegistry& registry);

}  // namespace vandrels::desktop::ipc
