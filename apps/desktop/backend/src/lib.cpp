#include "vandrels/desktop/lib.hpp"

#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/self_update.hpp"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "vandrels/base/tasks.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop {

namespace fs = std::filesystem;

UpdateHooks default_update_hooks() {
  UpdateHooks hooks;
  // The start-up check runs once the runtime is registered, on the blocking pool (downloads
  // block a thread); the menu's check answers with "updater:check-result".
  hooks.startup_check = [](const webview::AppHandle& app) {
    auto config = app->state<config::AppConfig>();
    auto pools = app->state<base::TaskPools>();
    if (!config || !pools) return;
    self_update::spawn_startup_check(app, self_update::Settings::from_config(*config), pools->blocking);
  };
  hooks.interactive_check = &self_update::spawn_interactive_check;
  return hooks;
}

std::expected<fs::path, std::string> app_data_dir(std::string_view identifier) {
  // Relative values are not meant to be used (XDG base directories), so they fall back too.
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data && fs::path(data).is_absolute()) return fs::path(data) / std::string(identifier);
  const char* home = std::getenv("HOME");
  if (!home || !*home || !fs::path(home).is_absolute())
    return std::unexpected(std::string("cannot resolve the data folder: neither XDG_DATA_HOME nor HOME is an absolute path"));
  return fs::path(home) / ".local" / "share" / std::string(identifier);
}

namespace {

// Held by the app for its whole life: the store folder's instance lock.
struct StoreInstanceLock {
  explicit StoreInstanceLock(base::Fd held) : fd(std::move(held)) {}
  base::Fd fd;
};

}  // namespace

std::expected<void, std::string> setup(const webview::AppHandle& app, const ipc::CommandRegistry& registry, base::TaskPool& pool,
                                       const UpdateHooks& hooks) {
  // The window's vibrancy has no equivalent on this platform: there is nothing to apply.
  app->mount_events(registry.events());

  auto config = app->state<config::AppConfig>();
  if (!config) return std::unexpected(std::string("the application configuration is not registered"));
  auto data_dir = app_data_dir(config->identifier);
  if (!data_dir) return std::unexpected(data_dir.error());
  fs::path store_root = *data_dir / std::string(kStoreRootName);

  // One app per store folder: a second window would race the first one's claims and settling.
  auto instance = ipc::lock_store_instance(store_root);
  if (!instance) return std::unexpected(ipc::startup_failure_text(instance.error()));
  app->manage(std::make_shared<StoreInstanceLock>(std::move(*instance)));

  auto initialized = base::submit(pool, [store_root] { return ipc::AppRuntime::initialize(store_root); }).get();
  if (!initialized) return std::unexpected("failed to initialize app runtime: " + initialized.error().message);
  if (!*initialized) return std::unexpected(ipc::startup_failure_text(initialized->error()));
  app->manage(std::move(**initialized));
  if (hooks.startup_check) hooks.startup_check(app);
  return {};
}

namespace {

struct ConfigJob {
  const std::function<std::expected<config::AppConfig, std::string>()>* make;
  std::optional<std::expected<config::AppConfig, std::string>> result;
};

void* run_config_job(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  try {
    job->result.emplace((*job->make)());
  } catch (const std::exception& ex) {
    job->result.emplace(std::unexpected(std::string(ex.what())));
  }
  return nullptr;
}

}  // namespace

std::expected<config::AppConfig, ConfigThreadError> build_config_on_thread(
    const std::function<std::expected<config::AppConfig, std::string>()>& make) {
  ConfigJob job{&make, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kConfigThreadStack);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, run_config_job, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(ConfigThreadError{true, std::strerror(rc)});
  pthread_setname_np(thread, "gen-config");
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) return std::unexpected(ConfigThreadError{false, job.result ? job.result->error() : "no result"});
  return std::move(**job.result);
}

}  // namespace vandrels::desktop
