#include "ipc/errors.hpp"

#include <string>

#include "vandrels/base/log.hpp"

namespace vandrels::desktop::ipc {

IpcErrorDto map_store_error(contracts::StoreError error) { return IpcErrorDto::internal(contracts::display(error)); }

IpcErrorDto map_versioning_error(versioning::VersioningError error) {
  return IpcErrorDto::internal("versioning error: " + error.display());
}

IpcErrorDto gate_blocked(std::string_view reason) {
  base::debug_log("ipc", "gate blocked: " + std::string(reason));
  return IpcErrorDto::gate_blocked();
}

}  // namespace vandrels::desktop::ipc
