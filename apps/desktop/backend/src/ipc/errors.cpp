#include "ipc/errors.hpp"

#include <string>

#include "vandrels/base/log.hpp"

namespace vandrels::desktop::ipc {

IpcErrorDto map_store_error(contracts::StoreError error) { return IpcErrorDto::internal(contracts::display(error)); }

IpcErrorDto map_versioning_error(versioning::VersioningError error) {
  return IpcErrorDto::internal("versioning error: " + error.display());
}

namespace {

IpcErrorDto refused(std::string_view what, std::string_view reason, IpcErrorDto error) {
  base::debug_log("ipc", std::string(what) + ": " + std::string(reason));
  return error;
}

}  // namespace

IpcErrorDto gate_blocked(std::string_view reason) { return refused("gate blocked", reason, IpcErrorDto::gate_blocked()); }
IpcErrorDto forbidden(std::string_view reason) { return refused("forbidden", reason, IpcErrorDto::forbidden()); }
IpcErrorDto not_found(std::string_view reason) { return refused("not found", reason, IpcErrorDto::not_found()); }
IpcErrorDto conflict(std::string_view reason) { return refused("conflict", reason, IpcErrorDto::conflict()); }

}  // namespace vandrels::desktop::ipc
