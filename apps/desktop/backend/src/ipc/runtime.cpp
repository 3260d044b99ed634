#include "vandrels/desktop/ipc/runtime.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "ipc/errors.hpp"
#include "ipc/review_packets/review_packet_apply_journal.hpp"
#include "ipc/versioning/restore_journal.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/result.hpp"
#include "ipc/harness/harness_runtime.hpp"
#include "ipc/workspaces/workspace_create.hpp"
#include "vandrels/store/migrations.hpp"

namespace vandrels::desktop::ipc {

namespace fs = std::filesystem;

namespace {

enum class LockTaken { taken, busy };

// Opens (creating) a lock file of ours and tries flock(LOCK_EX|LOCK_NB) on it; never waits.
std::expected<std::pair<base::Fd, LockTaken>, std::string> try_lock_file(const fs::path& path) {
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (raw < 0) return std::unexpected("open " + path.string() + ": " + std::strerror(errno));
  base::Fd fd(raw);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::pair{base::Fd(), LockTaken::busy};
    return std::unexpected("lock " + path.string() + ": " + std::strerror(errno));
  }
  return std::pair{std::move(fd), LockTaken::taken};
}

}  // namespace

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
  fs::create_directories(canonical / std::string(kWorkspaceLockFolderName), ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("create workspace lock folder: " + ec.message()));
  auto harness = HarnessRuntime::for_environment();
  std::shared_ptr<AppRuntime> runtime(new AppRuntime(std::move(canonical), std::move(shared_pool),
                                                     std::make_unique<versioning::VersioningStore>(std::move(*versioning)),
                                                     std::move(harness)));
  // What a killed process left half done is settled before any command runs: a restore first
  // (it may have moved the workspace's folder away), then an apply.
  TRYV(settle_interrupted_restores(*runtime));
  settle_interrupted_review_packet_applies(*runtime);
  // A creation a killed process left half built is removed, so its id can be used again.
  sweep_workspace_leftovers(*runtime);
  runtime->restore_harness_runs();
  return runtime;
}

AppRuntime::AppRuntime(fs::path root, std::unique_ptr<store::Pool> pool, std::unique_ptr<versioning::VersioningStore> versioning,
                       std::unique_ptr<HarnessRuntime> harness)
    : store_root_(std::move(root)), pool_(std::move(pool)), versioning_(std::move(versioning)), harness_(std::move(harness)) {}

AppRuntime::~AppRuntime() = default;

std::expected<WorkspaceApplyGuard, IpcErrorDto> AppRuntime::claim_workspace_apply(const contracts::WorkspaceId& workspace_id) {
  const std::string& id = workspace_id.display();
  auto inserted = apply_claims_.with([&](std::set<std::string>& claims) { return claims.insert(id).second; });
  if (!inserted) return std::unexpected(IpcErrorDto::internal(inserted.error().message));
  if (!*inserted) return std::unexpected(IpcErrorDto::conflict());
  auto release = [&] { apply_claims_.try_with([&](std::set<std::string>& claims) { claims.erase(id); }); };
  // The id as hex: any id is a plain file name, and two ids never share a lock.
  const fs::path path = store_root_ / std::string(kWorkspaceLockFolderName) / (base::to_hex(base::as_bytes(id)) + ".lock");
  auto locked = try_lock_file(path);
  if (!locked) {
    release();
    return std::unexpected(IpcErrorDto::internal("workspace claim: " + locked.error()));
  }
  if (locked->second == LockTaken::busy) {
    release();
    return std::unexpected(conflict("workspace " + id + " is claimed by another process"));
  }
  return WorkspaceApplyGuard(id, shared_from_this(), std::move(locked->first));
}

std::expected<base::Fd, IpcErrorDto> lock_store_instance(const fs::path& store_root) {
  std::error_code ec;
  fs::create_directories(store_root, ec);
  if (ec) return std::unexpected(IpcErrorDto::internal("create store root: " + ec.message()));
  auto locked = try_lock_file(store_root / std::string(kInstanceLockName));
  if (!locked) return std::unexpected(IpcErrorDto::internal("store instance lock: " + locked.error()));
  if (locked->second == LockTaken::busy)
    return std::unexpected(
        IpcErrorDto::internal("another vandrels window already uses the store folder " + store_root.string()));
  return std::move(locked->first);
}

WorkspaceApplyGuard::~WorkspaceApplyGuard() {
  if (!runtime_) return;  // moved from
  // The lock file's flock goes with lock_ (closed with the guard). A poisoned claim set is left
  // alone: the workspace stays claimed in this process until it ends.
  runtime_->apply_claims_.try_with([&](std::set<std::string>& claims) { claims.erase(workspace_id_); });
}

std::string startup_failure_text(const IpcErrorDto& error) { return "failed to initialize app runtime: " + debug_form(error); }

}  // namespace vandrels::desktop::ipc
