#pragma once
// The application side of our web-view layer, free of any toolkit: the application handle with
// its shared state and mounted events, the page's invocations and their single answer. The
// window half (GTK + WebKitGTK) plugs in as an event target and feeds invocations in.

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vandrels/base/json.hpp"

namespace vandrels::webview {

// Answers one call exactly once: either resolve (the command's answer) or reject (an error
// value). Later answers are ignored; dropping it unanswered answers nothing.
class Responder {
 public:
  using Fn = std::function<void(bool ok, base::Json value)>;
  Responder() = default;
  explicit Responder(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}

  void resolve(base::Json value) const { answer(true, std::move(value)); }
  void reject(base::Json value) const { answer(false, std::move(value)); }
  bool answered() const;

 private:
  struct State {
    explicit State(Fn f) : fn(std::move(f)) {}
    std::mutex mutex;
    Fn fn;
    bool done = false;
  };
  void answer(bool ok, base::Json value) const;
  std::shared_ptr<State> state_;
};

// What a page sent with a call: a JSON value (normally an object) or raw bytes.
struct Payload {
  std::variant<base::Json, std::string> body = base::Json::object();
  bool is_bytes() const { return std::holds_alternative<std::string>(body); }
  const base::Json& json() const { return std::get<base::Json>(body); }
};

// Where a call came from, so that the application can refuse calls from other pages.
struct CallOrigin {
  std::string window = "main";
  bool own_origin = true;  // the page was loaded from our own asset scheme
};

struct Invocation {
  std::string command;
  Payload payload;
  Responder responder;
  CallOrigin origin;
};

// A place events are delivered to: a window's web view, or an in-process listener.
using EventTarget = std::function<void(std::string_view event, const base::Json& payload)>;

class App;
using AppHandle = std::shared_ptr<App>;

// The application handle. Shared by the shell, the command tasks and the windows.
class App : public std::enable_shared_from_this<App> {
 public:
  static AppHandle create() { return AppHandle(new App()); }

  // Shared state, one value per type.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    state_[type_key<T>()] = std::shared_ptr<void>(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(mutex_);
    auto it = state_.find(type_key<T>());
    return it == state_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Typed events become emittable once mounted.
  void mount_events(std::vector<std::string> names);
  bool event_mounted(std::string_view name) const;

  // Targets receive every emitted event. Answers an id for remove_target.
  std::size_t add_target(EventTarget target);
  void remove_target(std::size_t id);

  // Delivers an event to every target. False when the name is not a valid event name; a
  // target's failure does not stop delivery to the others.
  bool emit(std::string_view event, const base::Json& payload) const;

 private:
  // One address per type; works for types that are only declared where state is looked up.
  template <class T>
  static const void* type_key() {
    static const char key = 0;
    return &key;
  }
  App() = default;
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::shared_ptr<void>> state_;
  std::vector<std::string> events_;
  std::vector<std::pair<std::size_t, EventTarget>> targets_;
  std::size_t next_target_ = 1;
};

// Letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace vandrels::webview
