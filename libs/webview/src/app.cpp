/*
 * Responder lets a reply callback run at most once, through a shared state guarded by its own
 * mutex. App keeps a list of mounted event names with no repeats and a list of numbered event
 * targets, and emit sends an event to a snapshot of those targets. Locks are held only while the
 * lists are copied or changed; callbacks and targets run after the lock is released.
 */
#include "vandrels/webview/app.hpp"

#include <algorithm>

namespace vandrels::webview {

bool Responder::answered() const {
  // A Responder without shared state counts as already answered, and answer() on it does nothing.
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->done;
}

void Responder::answer(bool ok, base::Json value) const {
  if (!state_) return;
  Fn fn;
  {
    std::lock_guard lock(state_->mutex);
    // The done flag is set and the callback moved out under one lock, so only the first of several
    // racing calls gets the callback. It runs outside the lock, so it may call back into this
    // Responder.
    if (state_->done) return;
    state_->done = true;
    fn = std::move(state_->fn);
  }
  if (fn) fn(ok, std::move(value));
}

void App::mount_events(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  // Names already mounted are skipped, so a repeat within one call or across calls keeps a single
  // entry.
  for (auto& n : names)
    if (std::find(events_.begin(), events_.end(), n) == events_.end()) events_.push_back(std::move(n));
}

bool App::event_mounted(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return std::find(events_.begin(), events_.end(), name) != events_.end();
}

std::size_t App::add_target(EventTarget target) {
  std::lock_guard lock(mutex_);
  // Ids come from a counter that only increases, so each add_target call gets a new id even after
  // removals.
  std::size_t id = next_target_++;
  targets_.emplace_back(id, std::move(target));
  return id;
}

void App::remove_target(std::size_t id) {
  std::lock_guard lock(mutex_);
  // An unknown or already removed id erases nothing.
  std::erase_if(targets_, [&](const auto& t) { return t.first == id; });
}

bool App::emit(std::string_view event, const base::Json& payload) const {
  // An invalid name is refused before any target sees it.
  if (!is_valid_event_name(event)) return false;
  // Targets are copied so they run without the mutex held; a target added or removed during emit
  // does not change this round.
  std::vector<EventTarget> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& t : targets_) targets.push_back(t.second);
  }
  for (const auto& target : targets) {
    try {
      target(event, payload);
    } catch (...) {
      // A target that cannot take the event misses it; the others still get it.
    }
  }
  return true;
}

// Names must be non-empty and use only ASCII letters, digits, '-', '/', ':' and '_'. Any non-ASCII
// byte, such as part of a UTF-8 letter, fails.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

}  // namespace vandrels::webview
