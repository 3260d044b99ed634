#pragma once
// The one way failures become the command error. Store and version-store failures become
// Internal. A bare refusal (GateBlocked, Forbidden, NotFound, Conflict) made through
// gate_blocked(), forbidden(), not_found() or conflict() also writes its reason as a debug line
// ("ipc: gate blocked: <reason>", "ipc: forbidden: <reason>", ...), so a refusal can be traced
// without a debugger. The answer itself never carries the reason.

#include <string_view>

#include "vandrels/contracts/ids.hpp"
#include "vandrels/desktop/ipc/common.hpp"
#include "vandrels/platform/launch.hpp"
#include "vandrels/versioning/error.hpp"

namespace vandrels::desktop::ipc {

// Every store failure becomes Internal "store error: ..."; callers that must answer NotFound or
// Conflict decide so before mapping.
IpcErrorDto map_store_error(contracts::StoreError error);
// Every version-store failure becomes Internal "versioning error: ...".
IpcErrorDto map_versioning_error(versioning::VersioningError error);
// Every failed launch becomes Internal: one that could not be started `cannot_start` + the
// cause; a launcher that ran and failed `failed_with_status` + its exit status ("exit status: 1",
// "signal: 9 (SIGKILL)") and, after ": ", what it wrote on its standard error.
IpcErrorDto map_launch_error(const platform::PlatformError& error, std::string_view cannot_start,
                             std::string_view failed_with_status);
// GateBlocked, with the reason written to the debug log.
IpcErrorDto gate_blocked(std::string_view reason);
// Forbidden, NotFound and Conflict, each with the reason written to the debug log.
IpcErrorDto forbidden(std::string_view reason);
IpcErrorDto not_found(std::string_view reason);
IpcErrorDto conflict(std::string_view reason);

}  // namespace vandrels::desktop::ipc
