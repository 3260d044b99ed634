/*
 * Creates the command registry and has each area of the command layer add its commands to it, one
 * call per area declared in areas.hpp.
 */
#include "vandrels/desktop/ipc/builder.hpp"

#include "ipc/areas.hpp"

namespace vandrels::desktop::ipc {

std::shared_ptr<CommandRegistry> ipc_builder() {
  // Returned as a pointer to a mutable registry so the areas can fill it; run() only keeps it as a
  // pointer to const.
  auto registry = std::make_shared<CommandRegistry>();
  register_session_commands(*registry);
  register_update_commands(*registry);
  register_workspace_commands(*registry);
  register_versioning_commands(*registry);
  register_review_packet_commands(*registry);
  register_tabular_commands(*registry);
  register_drafting_commands(*registry);
  register_customize_commands(*registry);
  register_harness_commands(*registry);
  register_import_commands(*registry);
  register_teamwork_commands(*registry);
  register_studio_commands(*registry);
  register_registry_commands(*registry);
  return registry;
}

}  // namespace vandrels::desktop::ipc
