#pragma once
// Assembles the command registry: the typed event, then every area's commands.

#include <memory>

#include "vandrels/desktop/ipc/registry.hpp"

namespace vandrels::desktop::ipc {

std::shared_ptr<CommandRegistry> ipc_builder();

}  // namespace vandrels::desktop::ipc
