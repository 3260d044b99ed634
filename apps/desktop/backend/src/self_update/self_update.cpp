#include "vandrels/desktop/self_update.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "self_update/client.hpp"
#include "vandrels/base/guarded.hpp"
#include "vandrels/base/tasks.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"

namespace vandrels::desktop::self_update {

namespace fs = std::filesystem;

// The updater registered as the application's state: its settings, where its tasks run, the
// runtime it publishes to, and the slot holding the update found last.
struct Updater {
  Updater(Settings s, base::TaskPool* p, std::shared_ptr<ipc::AppRuntime> r)
      : settings(std::move(s)), pool(p), runtime(std::move(r)) {}
  Settings settings;
  base::TaskPool* pool;
  std::shared_ptr<ipc::AppRuntime> runtime;
  base::Guarded<std::optional<Update>> pending{"pending update"};
};

namespace {

void write_line(const Settings& settings, const std::string& line) {
  if (settings.log) {
    settings.log(line);
    return;
  }
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The new program gets the arguments this one was started with and the same environment.
std::optional<std::string> exec_new_program(const fs::path& executable) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.emplace_back();
  args[0] = executable.string();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(executable.c_str(), argv.data());
  return std::string(std::strerror(errno));
}

// The slot and the offer change together, so the update the page shows is the one an install
// takes. Lock order: slot, then the runtime's updater state.
void offer(Updater& updater, const Update& update) {
  auto record = available_update(updater.settings.product_name, update.version, update.notes, updater.settings.installed_version);
  auto publish = [&] {
    if (updater.runtime) updater.runtime->updater_set_available(record);
  };
  bool stored = updater.pending.with([&](std::optional<Update>& slot) {
    slot = update;
    publish();
  }).has_value();
  if (!stored) publish();
}

void reopen_flow(Updater& updater) {
  if (updater.runtime) updater.runtime->updater_state().try_with([](ipc::UpdaterRuntimeState& s) { s.flow_started = false; });
}

// After a failed install the update goes back into the slot (unless a newer one arrived) and
// the flow may be started again, so a retry is possible in this process.
void give_back(Updater& updater, const Update& update) {
  bool done = updater.pending.with([&](std::optional<Update>& slot) {
    if (!slot) slot = update;
    reopen_flow(updater);
  }).has_value();
  if (!done) reopen_flow(updater);
}

void install_task(const std::shared_ptr<Updater>& updater, const Update& update) {
  const Settings& settings = updater->settings;
  write_line(settings, fmt::format("self-update: downloading {}\n", update.version));
  auto client = Client::create(settings);
  std::expected<fs::path, UpdateError> installed =
      client ? client->download_and_install(update, [&] { write_line(settings, "self-update: download complete, installing\n"); })
             : std::expected<fs::path, UpdateError>(std::unexpected(client.error()));
  if (!installed) {
    write_line(settings, fmt::format("self-update: install failed: {}\n", installed.error().message));
    give_back(*updater, update);
    return;
  }
  write_line(settings, "self-update: installed, relaunching\n");
  auto restart_error = settings.restart ? settings.restart(*installed) : exec_new_program(*installed);
  // The new version is in place; it runs from the next start.
  if (restart_error)
    write_line(settings, fmt::format("self-update: install failed: installed, but starting {} failed: {}\n", installed->string(),
                                     *restart_error));
}

void startup_loop(const webview::AppHandle& app) {
  auto updater = app->state<Updater>();
  if (!updater) return;
  CheckOutcome outcome = check(app);
  switch (outcome.kind) {
    case CheckOutcome::Kind::UpToDate:
      write_line(updater->settings, "self-update: up to date\n");
      break;
    case CheckOutcome::Kind::Found:
      write_line(updater->settings, fmt::format("self-update: {} available, surfaced to the in-app prompt\n", outcome.version));
      break;
    case CheckOutcome::Kind::Failed:
      write_line(updater->settings, fmt::format("self-update: check failed: {}\n", outcome.error));
      break;
  }
  // The interval counts from the end of one check to the start of the next.
  updater->pool->post_after(updater->settings.check_interval, [app] { startup_loop(app); });
}

}  // namespace

void spawn_startup_check(const webview::AppHandle& app, Settings settings, base::TaskPool& pool) {
  auto runtime = app->state<ipc::AppRuntime>();
  auto updater = std::make_shared<Updater>(std::move(settings), &pool, runtime);
  app->manage<Updater>(updater);
  if (!runtime) {
    write_line(updater->settings, "self-update: check failed: the application runtime is not registered\n");
    return;
  }
  runtime->updater_enable_live(app);
  if (!pool.post([app] { startup_loop(app); }))
    write_line(updater->settings, "self-update: check failed: the application is shutting down\n");
}

CheckOutcome check(const webview::AppHandle& app) {
  auto updater = app->state<Updater>();
  if (!updater) return {CheckOutcome::Kind::Failed, {}, "the updater is not started"};
  auto client = Client::create(updater->settings);
  if (!client) return {CheckOutcome::Kind::Failed, {}, client.error().message};
  auto found = client->check();
  if (!found) return {CheckOutcome::Kind::Failed, {}, found.error().message};
  if (!*found) return {CheckOutcome::Kind::UpToDate, {}, {}};
  offer(*updater, **found);
  return {CheckOutcome::Kind::Found, (*found)->version, {}};
}

void check_for_updates_interactive(const webview::AppHandle& app) {
  auto updater = app->state<Updater>();
  std::string product = updater ? updater->settings.product_name : Settings{}.product_name;
  // Nobody may be listening; the event is sent all the same and a refusal changes nothing.
  (void)app->emit(kCheckResultEvent, base::to_json(check_result_event(check(app), product)));
}

void spawn_interactive_check(const webview::AppHandle& app) {
  auto updater = app->state<Updater>();
  if (updater && updater->pool->post([app] { check_for_updates_interactive(app); })) return;
  // Without the updater's pool nothing can run later; the answer needs no network anyway.
  check_for_updates_interactive(app);
}

void install(const webview::AppHandle& app) {
  auto updater = app->state<Updater>();
  std::optional<Update> taken;
  if (updater) (void)updater->pending.with([&](std::optional<Update>& slot) { taken = std::exchange(slot, std::nullopt); });
  if (!taken) {
    Settings fallback;
    write_line(updater ? updater->settings : fallback, "self-update: flow started with no pending update\n");
    // Nothing was installed, so nothing is used up: a later update can still be installed.
    if (updater) reopen_flow(*updater);
    return;
  }
  auto task = [updater, update = *taken] { install_task(updater, update); };
  if (!updater->pool->post(task)) {
    write_line(updater->settings, "self-update: install failed: the application is shutting down\n");
    give_back(*updater, *taken);
  }
}

UpdaterCheckResult check_result_event(const CheckOutcome& outcome, std::string_view product_name) {
  switch (outcome.kind) {
    case CheckOutcome::Kind::UpToDate:
      return {"upToDate", fmt::format("You're running the latest version of {}.", product_name), std::nullopt};
    case CheckOutcome::Kind::Found:
      return {"available", fmt::format("{} {} is ready to install.", product_name, outcome.version), outcome.version};
    case CheckOutcome::Kind::Failed:
      break;
  }
  return {"error", fmt::format("Update check failed: {}", outcome.error), std::nullopt};
}

std::vector<std::string> release_note_lines(std::string_view notes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= notes.size()) {
    std::size_t end = notes.find('\n', start);
    std::string_view line = notes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    line = base::trim(line);
    if (!line.empty()) lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

ipc::UpdateAvailableDto available_update(std::string_view product_name, std::string_view version,
                                         const std::optional<std::string>& notes, std::string_view installed_version) {
  ipc::UpdateAvailableDto record;
  record.version = std::string(version);
  record.title = "Update ready";
  record.summary = fmt::format(
      "{} {} is available (installed: {}). Downloaded from the configured update endpoint and signature-verified before install.",
      product_name, version, installed_version);
  record.changes = notes ? release_note_lines(*notes) : std::vector<std::string>{};
  record.offline_only = false;
  return record;
}

}  // namespace vandrels::desktop::self_update
