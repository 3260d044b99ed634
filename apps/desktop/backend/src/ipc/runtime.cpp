#include "vandrels/desktop/ipc/runtime.hpp"

#include <system_error>

#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/store/migrations.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

std::expected<std::shared_ptr<AppRuntime>, IpcErrorDto> AppRuntime::initialize(fs::path store_root) {
  std::error_code ec;
  fs::create_directories(store_root, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("create store root: " + ec.message()));
  // create_directories accepts an existing path only when it is a directory; a regular file
  // there is reported by it above.
  fs::path canonical = fs::canonical(store_root, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("canonicalize store root: " + ec.message()));
  auto pool = store::Pool::open(canonical / store::kDatabaseFileName);
  if (!pool) return std::unexpected(IpcErrorDto::internal("store connect: " + pool.error().message));
  auto shared_pool = std::make_unique<store::Pool>(std::move(*pool));
  if (auto migrated = store::run_migrations(*shared_pool); !migrated)
    return std::unexpected(IpcErrorDto::internal("store migrations: " + migrated.error().message));
  auto versioning = versioning::VersioningStore::initialize(canonical);
  if (!versioning) return std::unexpected(IpcErrorDto::internal("versioning init: " + versioning.error().display()));
  auto runtime = std::shared_ptr<AppRuntime>(new AppRuntime(std::move(canonical), std::move(shared_pool),
                                                            std::make_unique<versioning::VersioningStore>(std::move(*versioning))));
  sweep_workspace_leftovers(*runtime);
  return runtime;
}

std::expected<WorkspaceApplyGuard, IpcErrorDto> AppRuntime::claim_workspace_apply(const contracts::WorkspaceId& workspace_id) {
  const std::string& id = workspace_id.display();
  auto inserted = apply_claims_.with([&](std::set<std::string>& claims) { return claims.insert(id).second; });
  if (!inserted) return std::unexpected(IpcErrorDto::internal(inserted.error().message));
  if (!*inserted) return std::unexpected(IpcErrorDto::conflict());
  return WorkspaceApplyGuard(id, shared_from_this());
}

WorkspaceApplyGuard::~WorkspaceApplyGuard() {
  if (!runtime_) return;  // moved from
  // A poisoned claim set is left alone: the workspace stays claimed until the process ends.
  runtime_->apply_claims_.try_with([&](std::set<std::string>& claims) { claims.erase(workspace_id_); });
}

std::string startup_failure_text(const IpcErrorDto& error) { return "failed to initialize app runtime: " + debug_form(error); }

}  // namespace vandrels::desktop::ipc
