#pragma once
// Named moments of longer operations at which a test can hold a whole process and end it from
// outside with SIGKILL, the way a crash or a power cut would: "kill the creation after the
// folder was moved into place but before its row was written".
//
// The environment variable VANDRELS_HOLD_AT names one point; it is read once. A process that
// reaches that point writes "held at <name>\n" to standard error and then waits until it is
// killed. With the variable unset a point costs one comparison with an empty text.

#include <string_view>

namespace vandrels::base::fault {

void hold_point(std::string_view name) noexcept;

}  // namespace vandrels::base::fault
