/*
 * Holds the record offered to the page for an available update, the user's choice of when to
 * install, and the runtime state that combines them with two flags. The describe overloads name
 * each field and enumerator for conversion.
 */
#pragma once
// The in-memory record of the self-update situation that the runtime holds.

#include <optional>
#include <string>
#include <vector>

#include "vandrels/base/record.hpp"

namespace vandrels::desktop::ipc {

namespace b = vandrels::base;

struct UpdateAvailableDto {
  std::string version;
  std::string title;
  std::string summary;
  std::vector<std::string> changes;
  // False unless set, so a default record does not mark itself offline-only.
  bool offline_only = false;
  friend bool operator==(const UpdateAvailableDto&, const UpdateAvailableDto&) = default;
};
constexpr auto describe(b::Tag<UpdateAvailableDto>) {
  using T = UpdateAvailableDto;
  return b::record<T>("UpdateAvailableDto", b::field("version", &T::version), b::field("title", &T::title),
                      b::field("summary", &T::summary), b::field("changes", &T::changes), b::field("offline_only", &T::offline_only));
}

enum class UpdateIntentDto : std::uint8_t { Now, WhileIdle };
constexpr auto describe(b::Tag<UpdateIntentDto>) { return b::enumeration<UpdateIntentDto>("UpdateIntentDto", "Now", "WhileIdle"); }

// A default-constructed state has nothing available, no pending intent and both flags false. The
// runtime starts from offline_preview instead.
struct UpdaterRuntimeState {
  std::optional<UpdateAvailableDto> available;
  bool flow_started = false;
  bool live_updater_enabled = false;
  std::optional<UpdateIntentDto> pending_intent;

  // The built-in offline preview, offered until the live updater replaces it.
  static UpdaterRuntimeState offline_preview();
};

}  // namespace vandrels::desktop::ipc
