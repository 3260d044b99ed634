/*
 * Gives register_session_commands an empty body that adds no command.
 */
#include "vandrels/desktop/ipc/builder.hpp"

namespace vandrels::desktop::ipc {

void register_session_commands(CommandRegistry&) {}

}  // namespace vandrels::desktop::ipc
