/*
 * Starts an agent run for a workspace. It checks the request, finds or creates the chat's
 * controller session, builds the consent and session specs, may take a save point, starts the run
 * on the live or offline controller and registers it under a durable run id. A chat id maps to one
 * session record; a session works in a worktree of its own when the workspace is a git working
 * copy. When a chat moves to a new session, the earlier worktree is removed at once or queued
 * until that session's run ends. Failures after a worktree or run was made drop the worktree or
 * cancel the run.
 */
#include <iostream>
#include <utility>

#include <fmt/core.h>

#include "ipc/errors.hpp"
#include "ipc/harness/harness.hpp"
#include "ipc/harness/harness_auth.hpp"
#include "ipc/harness/harness_runtime.hpp"
#include "ipc/versioning/versioning_commands.hpp"
#include "ipc/workspaces/workspace_worktree.hpp"
#include "vandrels/adapters/launch_rules.hpp"
#include "vandrels/adapters/replay_runner.hpp"
#include "vandrels/base/debug.hpp"
#include "vandrels/base/hash.hpp"
#include "vandrels/base/text.hpp"
#include "vandrels/desktop/ipc/runtime.hpp"
#include "vandrels/forge/run_consent.hpp"

namespace vandrels::desktop::ipc {

namespace a = vandrels::adapters;
namespace c = vandrels::contracts;
namespace fs = std::filesystem;

namespace {

inline constexpr std::string_view kRunPolicyRef = "policy://desktop-offline-replay";
inline constexpr std::string_view kRunWorkspaceScope = "managed-workspace";
inline constexpr std::string_view kUltracode = "ultracode";
// Titles keep at most this many characters, counted as decoded UTF-8 sequences.
inline constexpr std::size_t kTitleMaxChars = 64;

IpcErrorDto poisoned(const base::Poisoned& error) { return IpcErrorDto::internal(error.message); }

// Where a new session works: a worktree of its own in a git working copy, the working copy
// itself otherwise.
struct ResolvedSessionCwd {
  fs::path working_directory;
  std::optional<SessionWorktree> worktree;
};

std::expected<ResolvedSessionCwd, IpcErrorDto> resolve_session_cwd(const WorkspaceRecord& workspace, std::string_view thread_ref) {
  // A workspace outside git is used in place; otherwise the thread ref is passed on to materialize
  // the session's worktree.
  if (!forge::is_git_worktree(workspace.managed_path)) return ResolvedSessionCwd{workspace.managed_path, std::nullopt};
  auto worktree = materialize_session_worktree(workspace.workspace_id, workspace.managed_path, thread_ref);
  if (!worktree)
    return std::unexpected(IpcErrorDto::internal("resolve session worktree: materialize session worktree: " + worktree.error().text()));
  fs::path directory = worktree->path;
  return ResolvedSessionCwd{std::move(directory), std::move(*worktree)};
}

forge::SessionSpecParams session_spec_params(const WorkspaceRecord& workspace) {
  return forge::SessionSpecParams{workspace.workspace_id, workspace.display_name, workspace.current_checkpoint_id};
}

void drop_worktree(const fs::path& workspace_directory, const SessionWorktree& worktree) {
  if (auto removed = teardown_session_worktree(workspace_directory, worktree); !removed)
    std::cerr << fmt::format("harness: session worktree kept: {}\n", removed.error().text());
}

struct ControllerSession {
  std::string thread_id;
  ResolvedSessionCwd cwd;
};

std::expected<ControllerSession, IpcErrorDto> create_controller_session(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                                       bool live) {
  const std::string session_key = TRY(next_durable_id("session"));
  // The worktree is made with a freshly minted session key, before the controller session exists.
  ResolvedSessionCwd cwd = TRY(resolve_session_cwd(workspace, session_key));
  const c::SessionSpec spec = forge::build_session_spec(session_spec_params(workspace), cwd.working_directory);
  auto thread = runtime.harness().controller(live).create_session(spec);
  if (!thread) {
    // A refused session drops the worktree made for it before the error is returned.
    if (cwd.worktree) drop_worktree(workspace.managed_path, *cwd.worktree);
    return std::unexpected(map_session_controller_error(thread.error()));
  }
  return ControllerSession{thread->text(), std::move(cwd)};
}

struct ChatSession {
  std::string chat_id;
  std::string thread_id;
  std::string working_directory;
  bool has_worktree = false;
};

// The earlier session of a moved chat loses its worktree, but never under a run that still
// works in it: then the removal waits until that session is idle.
void retire_session(AppRuntime& runtime, HarnessSessionRecord earlier) {
  // A session without a worktree worked in the shared working copy and has nothing to remove.
  if (!earlier.worktree) return;
  HarnessRuntime& harness = runtime.harness();
  auto status = harness.controller(earlier.live).session_status(c::ThreadId(earlier.thread_id));
  // A status error is treated as idle and the worktree is removed at once.
  if (status && status->active_run) {
    PendingWorktreeTeardown pending{earlier.workspace_directory, std::move(*earlier.worktree), earlier.thread_id, earlier.live};
    if (harness.pending_teardowns().try_with([&](std::vector<PendingWorktreeTeardown>& list) { list.push_back(std::move(pending)); }))
      return;
    std::cerr << "harness: worktree of a moved chat kept: the teardown list is unusable\n";
    return;
  }
  drop_worktree(earlier.workspace_directory, *earlier.worktree);
}

std::expected<ChatSession, IpcErrorDto> ensure_chat_session(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                            std::string_view harness_id, bool live,
                                                            const std::optional<std::string>& chat_id) {
  HarnessRuntime& harness = runtime.harness();
  // A known chat is reused only when it has the same harness and live flag; a mismatch falls
  // through and gives the same chat id a new session.
  if (chat_id) {
    auto existing = harness.sessions().with([&](std::map<std::string, HarnessSessionRecord>& sessions) {
      auto it = sessions.find(*chat_id);
      return it == sessions.end() ? std::optional<HarnessSessionRecord>{} : std::optional<HarnessSessionRecord>{it->second};
    });
    if (!existing) return std::unexpected(poisoned(existing.error()));
    if (*existing) {
      const HarnessSessionRecord& entry = **existing;
      // A chat of another workspace is refused as not_found, not moved.
      if (entry.workspace_id != workspace.workspace_id) return std::unexpected(not_found("the chat belongs to another workspace"));
      if (entry.harness_id == harness_id && entry.live == live)
        return ChatSession{*chat_id, entry.thread_id, entry.working_directory, entry.worktree.has_value()};
    }
  }
  ControllerSession session = TRY(create_controller_session(runtime, workspace, live));
  // A caller-given chat id is kept even when it is unknown; only a missing one is minted.
  auto minted = chat_id ? std::expected<std::string, IpcErrorDto>(*chat_id) : next_durable_id("chat");
  if (!minted) {
    if (session.cwd.worktree) drop_worktree(workspace.managed_path, *session.cwd.worktree);
    return std::unexpected(minted.error());
  }
  HarnessSessionRecord entry{session.thread_id,
                             workspace.workspace_id,
                             std::string(harness_id),
                             base::utf8_lossy(session.cwd.working_directory.native()),
                             session.cwd.worktree,
                             workspace.managed_path,
                             live};
  ChatSession answer{*minted, entry.thread_id, entry.working_directory, entry.worktree.has_value()};
  // Swaps the record under the lock and hands back the earlier one, whose worktree is dealt with
  // after the lock is released.
  auto replaced = harness.sessions().with([&](std::map<std::string, HarnessSessionRecord>& sessions) {
    std::optional<HarnessSessionRecord> earlier;
    if (auto it = sessions.find(*minted); it != sessions.end()) earlier = std::move(it->second);
    sessions.insert_or_assign(*minted, std::move(entry));
    return earlier;
  });
  // On a poisoned registry the new worktree is dropped before the error is returned.
  if (!replaced) {
    if (session.cwd.worktree) drop_worktree(workspace.managed_path, *session.cwd.worktree);
    return std::unexpected(poisoned(replaced.error()));
  }
  if (*replaced) retire_session(runtime, std::move(**replaced));
  return answer;
}

// An agent that may edit a working copy with no worktree of its own changes files no Review
// packet covers: a save point keeps what was there.
std::expected<void, IpcErrorDto> save_working_copy_before_run(AppRuntime& runtime, const WorkspaceRecord& workspace,
                                                              const ChatSession& chat) {
  // Mixes chat id, thread id and the current time, so two runs of the same chat get different
  // save-point names.
  const std::string key = base::short_stable_key(fmt::format("{}\n{}\n{}", chat.chat_id, chat.thread_id, epoch_ms_now()));
  TRY(create_versioning_save_point(runtime, VersioningSavePointReq{workspace.workspace_id, "Before agent run " + key}));
  return {};
}

}  // namespace

// Maps effort names to levels 0 to 2; several names share the top level, e.g. "max" and ultracode
// both give 2.
std::expected<std::uint8_t, IpcErrorDto> parse_run_effort(std::string_view effort) {
  if (effort == "low") return 0;
  if (effort == "medium") return 1;
  if (effort == "high" || effort == "max" || effort == kUltracode || effort == "extra-high") return 2;
  return std::unexpected(gate_blocked(fmt::format("unknown run effort {}", base::debug_quote(effort))));
}

// plan gives 0, fast and ultracode give 1; anything else is refused before any session is made.
std::expected<std::uint8_t, IpcErrorDto> parse_run_mode(std::string_view run_mode) {
  if (run_mode == "plan") return 0;
  if (run_mode == "fast" || run_mode == kUltracode) return 1;
  return std::unexpected(gate_blocked(fmt::format("unknown run mode {}", base::debug_quote(run_mode))));
}

std::string normalize_model_id(std::string_view model_id, std::string_view harness_id) {
  const std::string_view model = base::trim(model_id);
  const std::string fallback = a::offline_claude_profile().model_id;
  // For this harness the trimmed model goes through the CLI argument rule with the offline
  // profile's model as fallback; other harnesses fall back only for an empty or "auto" model.
  if (base::trim(harness_id) == kClaudeCodeHarnessId) return a::claude_cli_model_arg_or_fallback(model, fallback);
  if (model.empty() || model == "auto") return fallback;
  return std::string(model);
}

std::string prompt_title(std::string_view prompt) {
  const std::string_view trimmed = base::trim(prompt);
  if (trimmed.empty()) return "Untitled run";
  std::size_t offset = 0;
  std::size_t chars = 0;
  // An undecodable byte advances one byte and still counts as a character; e.g. a 70-character
  // ASCII prompt stops at offset 64 and gives those 64 characters followed by "...".
  while (offset < trimmed.size() && chars < kTitleMaxChars) {
    auto decoded = base::decode_utf8_at(trimmed, offset);
    offset += decoded ? decoded->length : 1;
    ++chars;
  }
  // A trimmed prompt of at most 64 characters is returned whole, without the ellipsis.
  if (offset >= trimmed.size()) return std::string(trimmed);
  return fmt::format("{}...", trimmed.substr(0, offset));
}

std::expected<HarnessStartRunResp, IpcErrorDto> start_harness_run(AppRuntime& runtime, const HarnessStartRunReq& req) {
  if (req.harness_id != kClaudeCodeHarnessId) return std::unexpected(gate_blocked("only the claude-code harness runs"));
  const WorkspaceRecord workspace = TRY(get_workspace(runtime, req.workspace_id));
  HarnessRuntime& harness = runtime.harness();
  // Live runs only when the preference is on and a credential is present; otherwise the offline
  // replay controller is used.
  const bool live = TRY(harness.live_runtime_enabled()) && claude_credential_present();

  // Everything the request can be refused for is decided before a session, worktree, branch or
  // save point is made.
  if (!req.ultracode_enabled && (req.run_mode == kUltracode || req.effort == kUltracode))
    return std::unexpected(gate_blocked("ultracode is not enabled"));
  const std::uint8_t run_mode = TRY(parse_run_mode(req.run_mode));
  const std::uint8_t effort = TRY(parse_run_effort(req.effort));
  const std::string model = normalize_model_id(req.model_id, req.harness_id);

  // An empty thread id is treated like none, so a new chat id is minted.
  const std::optional<std::string> chat_id =
      req.thread_id && !req.thread_id->empty() ? req.thread_id : std::optional<std::string>{};
  const ChatSession chat = TRY(ensure_chat_session(runtime, workspace, req.harness_id, live, chat_id));

  c::HarnessRunRequest run_request{c::AdapterId(req.harness_id),
                                   model,
                                   c::WorkspaceId(req.workspace_id),
                                   c::ThreadId(chat.thread_id),
                                   req.prompt_ref,
                                   std::string(kRunWorkspaceScope),
                                   std::string(kRunPolicyRef),
                                   std::nullopt,
                                   c::RetentionClass::NoTraining};
  // A consent that can't be built refuses the run as an internal error; the chat session made
  // above is kept.
  auto consent = forge::build_run_consent(run_request, req.workspace_id);
  if (!consent) return std::unexpected(IpcErrorDto::internal("harness run consent blocked: " + base::debug_string(consent.error())));
  auto session = c::ValidatedSessionSpec::validate(forge::build_session_spec(session_spec_params(workspace), chat.working_directory));
  if (!session) return std::unexpected(map_session_controller_error(session.error()));
  // Mode 1 (fast or ultracode) on a session without a worktree edits the shared working copy, so a
  // save point is taken first; plan mode and worktree sessions skip it.
  if (run_mode == 1 && !chat.has_worktree) TRYV(save_working_copy_before_run(runtime, workspace, chat));

  c::StartRunSpec spec{std::move(run_request),
                       std::move(*consent),
                       std::move(*session),
                       std::nullopt,
                       std::string(kRunPolicyRef),
                       std::nullopt,
                       run_mode,
                       effort,
                       c::RetentionClass::NoTraining};
  a::ClaudeCodeSessionController& controller = harness.controller(live);
  // The run starts on the same controller the chat session was created on, chosen by the live
  // flag.
  auto started = controller.start_run(c::ThreadId(chat.thread_id), spec);
  if (!started) return std::unexpected(map_session_controller_error(started.error()));

  // From here the run is going: it is registered, or it is ended again.
  auto abandon = [&](IpcErrorDto error) -> std::expected<HarnessStartRunResp, IpcErrorDto> {
    (void)controller.cancel_run(*started);
    return std::unexpected(std::move(error));
  };
  auto durable_run_id = next_durable_id("run");
  if (!durable_run_id) return abandon(durable_run_id.error());
  HarnessRunRecord record{started->text(),
                          *durable_run_id,
                          req.workspace_id,
                          req.harness_id,
                          model,
                          req.run_mode,
                          req.effort,
                          chat.chat_id,
                          prompt_title(req.prompt_ref),
                          fmt::format("harness://{}/events", started->text()),
                          epoch_ms_now(),
                          live};
  // Copied before the record is moved into the registry.
  const std::string event_channel = record.event_channel;
  auto registered = harness.runs().with(
      [&](std::map<std::string, HarnessRunRecord>& runs) { runs.insert_or_assign(record.durable_run_id, std::move(record)); });
  if (!registered) return abandon(poisoned(registered.error()));

  HarnessStartRunResp resp;
  resp.run_id = *durable_run_id;
  resp.event_channel = event_channel;
  // Row and roster are built from the controller right away; an error here is returned through TRY
  // while the run stays registered and going.
  resp.run = TRY(harness_run_dto(runtime, *durable_run_id));
  resp.runs = TRY(list_harness_runs(runtime, std::nullopt));
  // Reported as Running without looking at the rows, since a run was just started.
  resp.ui_state = UiStateDto::Running;
  return resp;
}

}  // namespace vandrels::desktop::ipc
