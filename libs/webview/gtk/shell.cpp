/*
 * Runs one GTK window holding a WebKit view that shows pages served from the application's own URI
 * scheme, with a bridge from the page to native commands. run_shell builds a single Shell holding
 * all state and connects the window, view and menu signals to handlers that receive that Shell.
 * Then it runs the GTK main loop until quit. Page calls arrive as script messages, are parsed and
 * routed through a CallRouter, and their answers come back on the main loop through post_to_main.
 * App events reach the page's listeners by the same route. Geometry is tracked from window events
 * and saved once on quit, and an optional setup and screenshot run after the loop starts.
 */
#include "vandrels/webview/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "vandrels/webview/dialog.hpp"
#include "vandrels/webview/policy.hpp"

namespace vandrels::webview {

namespace {

// Runs fn on the main loop, always later, never inside the caller: answers and events come from
// command threads and from inside our own signal handlers alike.
void post_to_main(std::function<void()> fn) {
  // The function is moved onto the heap so it outlives this call. The idle source runs it once,
  // since returning G_SOURCE_REMOVE ends the source. The destroy notify then deletes the box,
  // including when the source is removed without having run. g_idle_add_full may be called from
  // any thread, so command threads can post answers.
  auto* box = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The last mouse press on the view. start_dragging needs its exact button, root position and event
// time to start a move-drag. pressed drops on release and once a drag has begun.
struct PressedButton {
  bool pressed = false;
  guint button = 0;
  gint root_x = 0;
  gint root_y = 0;
  guint32 time = 0;
};

// All state of the one window. Every signal handler, timer and posted task receives a pointer to
// it, so it must keep one address while any of those can still run.
struct Shell {
  AppHandle app;
  ShellOptions options;
  NavigationPolicy policy;
  // Injected into the page's bridge script. A call counts as coming from our own origin only if it
  // carries this token.
  std::string token;
  ListenerRegistry listeners;
  std::unique_ptr<CallRouter> router;
  // Id from app->add_target, used to remove the event target once the loop has ended.
  std::size_t event_target = 0;

  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkWidget* window = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  GtkAccelGroup* accelerators = nullptr;

  // saved_states holds every entry loaded from the state file, so that saving replaces only the
  // main window's entry.
  WindowStates saved_states;
  WindowState state;
  // Keeps save_window_state to a single write.
  bool state_saved = false;
  PressedButton press;

  // setup_done and page_loaded must both be set before the screenshot timer is armed.
  // snapshot_started makes the snapshot run once.
  bool setup_done = false;
  bool page_loaded = false;
  bool snapshot_started = false;
  // Set by the first quit. It blocks a second quit, event delivery and a late snapshot.
  bool quitting = false;
  int exit_status = 0;
};

// The running shell, set just before the window is shown and cleared after the loop ends.
// request_quit reads it only from the main loop.
Shell* g_shell = nullptr;

std::string start_uri(const ShellOptions& o) {
  if (o.dev_server) return *o.dev_server;
  return o.scheme + "://" + o.host + "/" + o.start_page;
}

// ---- window state ---------------------------------------------------------------------------

void track_geometry(Shell& s) {
  // Records size and position only for a realized window in its normal state. While maximized or
  // fullscreen, the last normal geometry stays recorded.
  if (!s.window || !gtk_widget_get_realized(s.window)) return;
  if (s.state.maximized || s.state.fullscreen) return;
  gint w = 0, h = 0, x = 0, y = 0;
  gtk_window_get_size(GTK_WINDOW(s.window), &w, &h);
  gtk_window_get_position(GTK_WINDOW(s.window), &x, &y);
  s.state.width = w;
  s.state.height = h;
  // prev_x and prev_y keep that last normal position, so a window saved maximized can be placed
  // there before it maximizes again.
  s.state.x = s.state.prev_x = x;
  s.state.y = s.state.prev_y = y;
}

// Both quit and the end of run_shell call this, so state_saved limits it to one write. The
// geometry is read from the live window first, which is why quit calls this before destroying the
// window.
void save_window_state(Shell& s) {
  if (s.state_saved || !s.options.window_state_file || !s.window) return;
  s.state_saved = true;
  track_geometry(s);
  s.state.visible = gtk_widget_get_visible(s.window);
  s.state.decorated = gtk_window_get_decorated(GTK_WINDOW(s.window));
  // Starts from everything loaded at start-up, so the entries of other windows in the file are
  // written back unchanged.
  WindowStates states = s.saved_states;
  states[std::string(kMainWindow)] = s.state;
  if (auto saved = save_window_states(*s.options.window_state_file, states); !saved)
    std::fprintf(stderr, "window state not saved: %s\n", saved.error().message.c_str());
}

// A saved position counts only while some monitor still shows part of the window; otherwise the
// window would come back somewhere nobody can see it.
bool position_on_screen(const WindowState& st) {
  // Uses each monitor's work area. The comparison treats edges as exclusive: with an area at x 0
  // and width 1920, a window at x 1920 gives 1920 < 1920, false, and does not count. With no
  // display the answer is false, and the window is left where the window manager puts it.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    bool overlaps = st.x < area.x + area.width && st.x + st.width > area.x && st.y < area.y + area.height &&
                    st.y + st.height > area.y;
    if (overlaps) return true;
  }
  return false;
}

// page_size and min_size are sizes of the page alone. The menubar height is added because the
// window's default and saved sizes include the bar. A page of 800x600 under a 30-pixel bar gives
// 800x630.
void restore_window_state(Shell& s, Size page_size, gint menubar_height) {
  Size minimum{s.options.min_size.width, s.options.min_size.height + menubar_height};
  Size initial{page_size.width, page_size.height + menubar_height};
  s.state.width = initial.width;
  s.state.height = initial.height;
  if (s.options.window_state_file) {
    auto loaded = load_window_states(*s.options.window_state_file);
    if (!loaded) {
      std::fprintf(stderr, "window state not restored: %s\n", loaded.error().message.c_str());
    } else {
      s.saved_states = std::move(*loaded);
    }
  }
  auto it = s.saved_states.find(std::string(kMainWindow));
  // With no entry, or a saved size that is zero or negative, the window gets the page-derived
  // default size and no position.
  if (it == s.saved_states.end() || it->second.width <= 0 || it->second.height <= 0) {
    gtk_window_set_default_size(GTK_WINDOW(s.window), initial.width, initial.height);
    return;
  }
  const WindowState& saved = it->second;
  Size size = restored_size(saved, minimum);
  // The whole saved state is adopted, then its size replaced with the one actually applied, so the
  // next save starts from that.
  s.state = saved;
  s.state.width = size.width;
  s.state.height = size.height;
  gtk_window_set_default_size(GTK_WINDOW(s.window), size.width, size.height);
  WindowState at = saved;
  // A maximized or fullscreen window is first placed at its last normal position, so that leaving
  // that state later returns it there.
  if (saved.maximized || saved.fullscreen) {
    at.x = saved.prev_x;
    at.y = saved.prev_y;
  }
  at.width = size.width;
  at.height = size.height;
  // The move is skipped when the saved rectangle would land off every monitor.
  if (position_on_screen(at)) gtk_window_move(GTK_WINDOW(s.window), at.x, at.y);
  gtk_window_set_decorated(GTK_WINDOW(s.window), saved.decorated);
  if (saved.maximized) gtk_window_maximize(GTK_WINDOW(s.window));
  if (saved.fullscreen) gtk_window_fullscreen(GTK_WINDOW(s.window));
  // A window saved as hidden is shown all the same: this application has no other way back to it.
}

// Returns FALSE so GTK's own handling of the event still runs.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, Shell* s) {
  track_geometry(*s);
  return FALSE;
}

// Only the maximized and fullscreen flags are followed. track_geometry reads them to stop
// recording while either is set.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, Shell* s) {
  s->state.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s->state.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// ---- ending ---------------------------------------------------------------------------------

void quit(Shell& s) {
  // The first call does the work, and any later one returns at once. For example, destroying the
  // window after a menu Quit can lead back here.
  if (s.quitting) return;
  s.quitting = true;
  // Saved before the destroy, because the save reads size, visibility and decoration from the live
  // window.
  save_window_state(s);
  if (s.window) gtk_widget_destroy(s.window);
  gtk_main_quit();
}

// Returns TRUE so GTK does not destroy the window itself. quit does that after saving.
gboolean on_delete(GtkWidget*, GdkEvent*, Shell* s) {
  quit(*s);
  return TRUE;
}

// The view asks to close when the page closes its window, and that ends the application.
void on_view_close(WebKitWebView*, Shell* s) { quit(*s); }

// ---- the page's scheme ----------------------------------------------------------------------

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  // Serves a request only when its origin is exactly own_origin, so another host on the same
  // scheme gets not found. The path, or "/" when WebKit gives none, is looked up in the embedded
  // assets.
  Shell& s = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto origin = origin_of(uri ? uri : "");
  // An unreadable URI is treated as an empty string, whose origin never matches.
  if (!origin || *origin != s.policy.own_origin) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = s.options.assets.serve(path ? path : "/");
  if (!served) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "/");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are part of the executable and live as long as the process.
  GInputStream* stream = g_memory_input_stream_new_from_data(served->bytes.data(), static_cast<gssize>(served->bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(served->bytes.size()));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, served->mime_type.c_str());
  // The content type is sent again as a header, alongside the configured CSP when one is set.
  // nosniff makes the declared type count. no-store keeps responses out of any cache.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->mime_type.c_str());
  if (!s.options.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", s.options.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- navigation -----------------------------------------------------------------------------

void open_externally(const std::string& uri) {
  // Hands the URI to the desktop's default handler. A failure is only logged, and error may be
  // null when GIO gives no reason.
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::fprintf(stderr, "cannot open %s: %s\n", uri.c_str(), error ? error->message : "no handler");
    if (error) g_error_free(error);
  }
}

// Judges only navigation and new-window decisions. For any other type it returns FALSE, leaving
// the decision to WebKit's default. After judging it returns TRUE, which tells WebKit the decision
// was made here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, Shell* s) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  // Counts as a link when the user clicked one or the page asked for a new window.
  // decide_navigation uses this in choosing between refusing and opening the target outside.
  bool link = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
              webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  NavigationDecision verdict = decide_navigation(s->policy, target, link);
  // A new window is never opened here: our page lives in "main" alone.
  if (verdict == NavigationDecision::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) verdict = NavigationDecision::Refuse;
  // Every target that is not allowed is ignored in the view. OpenExternally also passes it to the
  // desktop.
  switch (verdict) {
    case NavigationDecision::Allow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationDecision::OpenExternally:
      webkit_policy_decision_ignore(decision);
      open_externally(target);
      break;
    case NavigationDecision::Refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// Returning null tells WebKit no view was created, which keeps new windows out even if a request
// got past decide-policy.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, Shell*) { return nullptr; }

// ---- events to the page ---------------------------------------------------------------------

void deliver_event(Shell& s, const std::string& event, const base::Json& payload) {
  // Runs only on the main loop, posted by the app target that run_shell registers. Nothing is sent
  // once quitting, or while no view exists.
  if (!s.view || s.quitting) return;
  const char* uri = webkit_web_view_get_uri(s.view);
  if (!uri || !s.policy.is_own(uri)) return;  // a foreign page hears nothing of ours
  // Each listener registered for the event gets its own script. Scripts run without a completion
  // callback, so no result or failure is seen.
  for (const Listener& l : s.listeners.listeners_of(event)) {
    std::string script = event_delivery_script(l, event, payload);
    webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Shell* s);

// ---- calls from the page --------------------------------------------------------------------

Responder reply_to(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Takes a reference on the reply and on the JavaScript context, so both stay alive until the
  // answer, which may come from a command thread long after the signal has returned.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  // The answer text is built on the calling thread. Handing it to the page, and dropping both
  // references, happen on the main loop.
  return Responder([reply, context](bool ok, base::Json value) {
    std::string text = bridge_reply(ok, value);
    post_to_main([reply, context, text = std::move(text)] {
      JSCValue* answer = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, answer);
      g_object_unref(answer);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

// Every path answers through the responder and returns TRUE, which tells WebKit a reply will
// follow. Non-text and unparsable messages are rejected before routing.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, Shell* s) {
  Responder responder = reply_to(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    responder.reject(base::Json("call refused: the message is not text"));
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto message = parse_bridge_message(text);
  if (!message) {
    responder.reject(base::Json(message.error()));
    return TRUE;
  }
  const char* uri = webkit_web_view_get_uri(s->view);
  CallOrigin origin;
  origin.window = std::string(kMainWindow);
  // own_origin holds only when the view shows our origin and the message carries the token
  // injected at start-up. Any other call is still routed, with own_origin false, and the router
  // decides.
  origin.own_origin = uri && s->policy.is_own(uri) && message->token == s->token;
  s->router->route(Invocation{std::move(message->command), std::move(message->payload), responder, std::move(origin)});
  return TRUE;
}

// ---- framework commands that need the window ------------------------------------------------

struct DialogRequest {
  // Carried as signal user data from open_dialog to on_dialog_response, which takes ownership of
  // it.
  Responder responder;
  bool multiple = false;
};

// The unique_ptr frees the request on every path. Accepting gives the local paths of the chosen
// files. Any other response resolves with an empty Json, which is what a cancel returns. The
// reference from gtk_file_chooser_native_new is dropped at the end.
void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
  base::Json answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    base::Json paths = base::Json::array();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f; f = f->next) {
      char* path = g_file_get_path(G_FILE(f->data));
      // A chosen file without a local path is left out.
      if (path) paths.push_back(base::Json(std::string(path)));
      g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
    // Multiple selection answers with the array. A single one answers with the first path, or
    // empty when no chosen file had a local path.
    if (request->multiple) {
      answer = std::move(paths);
    } else if (!paths.as_array().empty()) {
      answer = paths.as_array().front();
    }
  }
  request->responder.resolve(std::move(answer));
  g_object_unref(dialog);
}

void open_dialog(Shell& s, const base::Json& raw_options, Responder responder) {
  // Options that do not parse are rejected with a message naming the command and the argument.
  auto options = base::from_json<DialogOpenOptions>(raw_options);
  if (!options) {
    responder.reject(base::Json("invalid args `options` for command plugin:dialog|open: " + options.error().message));
    return;
  }
  // Tests under a private X server answer the chooser through the environment instead of the
  // toolkit's window: the path given is the one chosen (an empty value is a cancel).
  if (const char* answer = g_getenv("VANDRELS_DIALOG_ANSWER")) {
    base::Json chosen;
    if (*answer != '\0') chosen = options->multiple ? base::Json::array({base::Json(std::string(answer))}) : base::Json(std::string(answer));
    responder.resolve(std::move(chosen));
    return;
  }
  // Folder mode selects a directory. Otherwise existing files are opened.
  GtkFileChooserAction action = options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options->title ? options->title->c_str() : nullptr, GTK_WINDOW(s.window), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options->multiple);
  if (options->default_path && !options->default_path->empty())
    gtk_file_chooser_set_current_folder(chooser, options->default_path->c_str());
  // A filter pattern comes only from "*" or from an extension that passes is_plain_extension:
  // "txt" becomes "*.txt". Others are dropped silently, so a filter can end up with no pattern at
  // all.
  for (const DialogFilter& f : options->filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) {
      if (ext == "*") {
        gtk_file_filter_add_pattern(filter, "*");
      } else if (is_plain_extension(ext)) {
        gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  // The request is deleted in on_dialog_response, and the dialog object lives until that handler
  // unrefs it.
  auto* request = new DialogRequest{std::move(responder), options->multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), request);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// A drag needs a held button. The press recorded by on_button_press supplies the button, root
// position and time GTK wants.
void start_dragging(Shell& s, Responder responder) {
  if (!s.press.pressed) {
    responder.reject(base::Json("the window can only be dragged while a mouse button is held on it"));
    return;
  }
  gtk_window_begin_move_drag(GTK_WINDOW(s.window), static_cast<gint>(s.press.button), s.press.root_x, s.press.root_y, s.press.time);
  // Cleared so that a second call before the next press is refused.
  s.press.pressed = false;
  responder.resolve(base::Json());
}

// Records every press on the view, with root coordinates cut to whole pixels. Returns FALSE so the
// page still receives the click, and its drag request then comes through the bridge.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, Shell* s) {
  s->press = PressedButton{true, event->button, static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time};
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, Shell* s) {
  s->press.pressed = false;
  return FALSE;
}

// ---- menu -----------------------------------------------------------------------------------

struct MenuAction {
  // A heap copy of the item together with the shell. The activate connection owns it, and its
  // destroy notify deletes it when the connection goes.
  Shell* shell;
  MenuItem item;
};

// Modal over the main window. Any response destroys the dialog.
void show_about(Shell& s, const AboutDetails& about) {
  GtkWidget* dialog = gtk_about_dialog_new();
  gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(s.window));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), about.name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), about.version.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void run_editing(Shell& s, const char* command) { webkit_web_view_execute_editing_command(s.view, command); }

// A custom item goes to the application's callback with its id, and does nothing when no callback
// is set. A role item acts on the window, or sends an editing command to the view. CloseWindow
// asks the window to close as its close button would, which reaches on_delete and so quit.
void perform(Shell& s, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::Custom) {
    if (s.options.on_menu_event) s.options.on_menu_event(item.id);
    return;
  }
  GtkWindow* window = GTK_WINDOW(s.window);
  switch (item.role) {
    case MenuRole::About: show_about(s, item.about); break;
    case MenuRole::Hide: gtk_window_iconify(window); break;
    case MenuRole::Quit: quit(s); break;
    case MenuRole::CloseWindow: gtk_window_close(window); break;
    case MenuRole::Undo: run_editing(s, WEBKIT_EDITING_COMMAND_UNDO); break;
    case MenuRole::Redo: run_editing(s, WEBKIT_EDITING_COMMAND_REDO); break;
    case MenuRole::Cut: run_editing(s, WEBKIT_EDITING_COMMAND_CUT); break;
    case MenuRole::Copy: run_editing(s, WEBKIT_EDITING_COMMAND_COPY); break;
    case MenuRole::Paste: run_editing(s, WEBKIT_EDITING_COMMAND_PASTE); break;
    case MenuRole::SelectAll: run_editing(s, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    // Fullscreen toggles from the state flag kept by on_window_state. Maximize asks GTK directly.
    case MenuRole::Fullscreen:
      if (s.state.fullscreen) gtk_window_unfullscreen(window);
      else gtk_window_fullscreen(window);
      break;
    case MenuRole::Minimize: gtk_window_iconify(window); break;
    case MenuRole::Maximize:
      if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
      else gtk_window_maximize(window);
      break;
  }
}

// One top item per submenu, with every accelerator entered in s.accelerators, which run_shell
// attaches to the window. On any error the bar built so far is destroyed and the message returned,
// so the caller ends up with no widgets from a failed build.
std::expected<GtkWidget*, std::string> build_menubar(Shell& s) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& sub : s.options.menu.submenus) {
    GtkWidget* top = gtk_menu_item_new_with_label(sub.title.c_str());
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(menu), s.accelerators);
    for (const MenuItem& item : sub.items) {
      if (item.kind == MenuItem::Kind::Separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
      if (!item.accelerator.empty()) {
        auto accel = parse_accelerator(item.accelerator);
        // An accelerator has to pass parse_accelerator first, then be understood by GTK as well. A
        // key of 0 means GTK's parser did not recognize the text.
        if (!accel) {
          gtk_widget_destroy(bar);
          return std::unexpected(accel.error());
        }
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel->toolkit_text().c_str(), &key, &mods);
        if (key == 0) {
          gtk_widget_destroy(bar);
          return std::unexpected("the toolkit does not know the accelerator `" + item.accelerator + "`");
        }
        gtk_widget_add_accelerator(widget, "activate", s.accelerators, key, mods, GTK_ACCEL_VISIBLE);
      }
      // perform receives a copy of the item, so the menu does not depend on options.menu staying
      // unchanged.
      auto* action = new MenuAction{&s, item};
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(+[](GtkMenuItem*, MenuAction* a) { perform(*a->shell, a->item); }), action,
          [](gpointer data, GClosure*) { delete static_cast<MenuAction*>(data); }, GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

// ---- automation -----------------------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, Shell* s) { return s->view; }

// Up to three dot-separated numbers are read from the version text, and parts sscanf cannot read
// stay 0: "2.5" gives 2, 5, 0. Automation then drives the existing view and never a new one.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, Shell* s) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, s->options.about.name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(s->options.about.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor), static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), s);
}

// ---- screenshot and start-up ----------------------------------------------------------------

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  // On any failure the exit status becomes 1. In every case the shell quits afterwards, so a
  // screenshot run ends after one attempt.
  Shell& s = *static_cast<Shell*>(data);
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    std::fprintf(stderr, "screenshot failed: %s\n", error ? error->message : "no image");
    if (error) g_error_free(error);
    s.exit_status = 1;
  } else {
    std::string path = s.options.screenshot->string();
    if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "screenshot not written to %s\n", path.c_str());
      s.exit_status = 1;
    }
    cairo_surface_destroy(surface);
  }
  quit(s);
}

// Both the 800 ms timer and the 60 s fallback call this. snapshot_started turns the later call
// into a no-op, and nothing happens once quitting.
void take_snapshot(Shell& s) {
  if (s.snapshot_started || s.quitting) return;
  s.snapshot_started = true;
  webkit_web_view_get_snapshot(s.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot, &s);
}

// Called both after setup and after the first finished load. Only the second of the two finds both
// flags set and arms the timer.
void maybe_snapshot(Shell& s) {
  if (!s.options.screenshot || !s.setup_done || !s.page_loaded) return;
  // The page renders its answers a moment after the load ends; give it that moment.
  g_timeout_add(
      800, [](gpointer data) -> gboolean {
        take_snapshot(*static_cast<Shell*>(data));
        return G_SOURCE_REMOVE;
      },
      &s);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, Shell* s) {
  if (event == WEBKIT_LOAD_COMMITTED) s->listeners.clear();  // the old document's listeners are gone with it
  // page_loaded latches on the first finished load, so later navigations never arm the snapshot
  // again.
  if (event == WEBKIT_LOAD_FINISHED && !s->page_loaded) {
    s->page_loaded = true;
    maybe_snapshot(*s);
  }
}

// Runs once from an idle source after gtk_main has started, so setup finds the loop running. A
// failed setup exits with status 1. quit_after_setup prints a marker line and exits with status 0.
gboolean run_setup(gpointer data) {
  Shell& s = *static_cast<Shell*>(data);
  if (s.options.setup) {
    auto done = s.options.setup();
    if (!done) {
      std::fprintf(stderr, "vandrels desktop shell: setup failed: %s\n", done.error().c_str());
      s.exit_status = 1;
      quit(s);
      return G_SOURCE_REMOVE;
    }
  }
  s.setup_done = true;
  // The flush lets a reader of stdout see the marker before the process ends.
  if (s.options.quit_after_setup) {
    std::fputs("setup done\n", stdout);
    std::fflush(stdout);
    quit(s);
    return G_SOURCE_REMOVE;
  }
  maybe_snapshot(s);
  if (s.options.screenshot) {
    // A page that never finishes loading still gets its picture taken, so the caller is not
    // left waiting on a process that never ends.
    g_timeout_add_seconds(
        60, [](gpointer d) -> gboolean {
          take_snapshot(*static_cast<Shell*>(d));
          return G_SOURCE_REMOVE;
        },
        &s);
  }
  return G_SOURCE_REMOVE;
}

// Data and cache live in per-application folders, named after app_id or "vandrels" when it is
// empty. With app_id "x", the data goes to x/web-data under the user's data directory.
WebKitWebContext* make_context(Shell& s) {
  // The page's own storage (settings it keeps, dismissed notices) lasts from one start to the next.
  std::string app_dir = s.options.app_id.empty() ? std::string("vandrels") : s.options.app_id;
  char* data_dir = g_build_filename(g_get_user_data_dir(), app_dir.c_str(), "web-data", nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), app_dir.c_str(), "web-cache", nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  // The context keeps the data manager, so the local reference is dropped.
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  if (s.options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &s);
  }
  // The scheme is registered on the context before any view loads from it, and is marked secure so
  // WebKit does not treat its pages as insecure content.
  webkit_web_context_register_uri_scheme(context, s.options.scheme.c_str(), on_scheme_request, &s, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, s.options.scheme.c_str());
  return context;
}

// Registers the reply-capable message handler and connects on_script_message to that handler's
// detailed signal. The bridge script has the token written into it. It is injected at document
// start, into the top frame only, and only on pages matching the own or dev origin, so no other
// page receives the token.
WebKitUserContentManager* make_content(Shell& s) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string handler(kMessageHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + handler;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &s);
  std::vector<std::string> patterns = {s.policy.own_origin + "/*"};
  if (s.policy.dev_origin) patterns.push_back(*s.policy.dev_origin + "/*");
  std::vector<const char*> allow;
  for (const auto& p : patterns) allow.push_back(p.c_str());
  // A null-terminated C array, as WebKit expects. Its strings point into patterns, which outlives
  // the call that reads them.
  allow.push_back(nullptr);
  std::string script = bridge_script(s.token);
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  return content;
}

}  // namespace

// Callable from any thread. The quit is posted to the main loop, and does nothing if no shell is
// running by the time it runs.
void request_quit() {
  post_to_main([] {
    if (g_shell) quit(*g_shell);
  });
}

// The order of steps matters. The policy and token come before the content manager that writes
// them into the script. The accelerator group comes before the menubar, and context and content
// before the view. The state is restored only once the menubar is shown and its height is known.
// Signals and the event target are in place before the window shows and the start page loads, and
// setup is queued before the loop starts.
int run_shell(const AppHandle& app, ShellOptions options) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("failed to run vandrels desktop shell: cannot open the display\n", stderr);
    return 1;
  }
  auto shell = std::make_unique<Shell>();
  Shell& s = *shell;
  s.app = app;
  s.options = std::move(options);
  s.policy.own_origin = s.options.scheme + "://" + s.options.host;
  if (s.options.dev_server) s.policy.dev_origin = origin_of(*s.options.dev_server);
  s.policy.allow_loopback_pages = s.options.automation;
  s.token = make_bridge_token();
  // The window commands capture s by reference, which stays valid because the Shell is released at
  // the end and never freed.
  s.router = std::make_unique<CallRouter>(
      s.listeners,
      WindowCommands{[&s](const base::Json& o, Responder r) { open_dialog(s, o, std::move(r)); },
                     [&s](Responder r) { start_dragging(s, std::move(r)); }},
      s.options.commands);

  s.accelerators = gtk_accel_group_new();
  auto menubar = build_menubar(s);
  if (!menubar) {
    std::fprintf(stderr, "failed to run vandrels desktop shell: %s\n", menubar.error().c_str());
    return 1;
  }
  s.menubar = *menubar;

  s.context = make_context(s);
  s.content = make_content(s);
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", s.content,
                                        "is-controlled-by-automation", s.options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(s.view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // Page console messages go to stdout only when this variable is set.
  if (g_getenv("VANDRELS_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The view's size request is the minimum, so the window cannot shrink below it plus the menubar.
  gtk_widget_set_size_request(GTK_WIDGET(s.view), s.options.min_size.width, s.options.min_size.height);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(s.window), s.options.title.c_str());
  gtk_window_add_accel_group(GTK_WINDOW(s.window), s.accelerators);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(box), s.menubar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(s.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(s.window), box);
  gtk_widget_show_all(box);
  gint menubar_min = 0, menubar_height = 0;
  // The menubar's natural height is what restore_window_state adds to the page sizes.
  gtk_widget_get_preferred_height(s.menubar, &menubar_min, &menubar_height);
  restore_window_state(s, s.options.initial_size, menubar_height);

  g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete), &s);
  g_signal_connect(s.window, "configure-event", G_CALLBACK(on_configure), &s);
  g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_window_state), &s);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), &s);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), &s);
  g_signal_connect(s.view, "create", G_CALLBACK(on_create_view), &s);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), &s);
  g_signal_connect(s.view, "button-press-event", G_CALLBACK(on_button_press), &s);
  g_signal_connect(s.view, "button-release-event", G_CALLBACK(on_button_release), &s);

  // App events may come from any thread. Each event is copied and posted, so deliver_event runs on
  // the main loop.
  s.event_target = app->add_target([&s](std::string_view event, const base::Json& payload) {
    post_to_main([&s, event = std::string(event), payload] { deliver_event(s, event, payload); });
  });

  // Set before the window shows, so a request_quit posted from then on finds the shell.
  g_shell = &s;
  gtk_widget_show(s.window);
  webkit_web_view_load_uri(s.view, start_uri(s.options).c_str());
  g_idle_add(run_setup, &s);
  gtk_main();
  // Returns at once when quit has already saved.
  save_window_state(s);
  app->remove_target(s.event_target);
  // Cleared so that a quit request posted after the loop finds no shell and does nothing.
  g_shell = nullptr;
  int status = s.exit_status;
  // Command tasks may still hold answers that would be posted to this shell: it stays alive
  // until the process ends, which the caller does next.
  shell.release();
  return status;
}

}  // namespace vandrels::webview
