/*
 * Runs the desktop window: a GTK window around a WebKit view whose page is served in-process and
 * calls the program through posted messages. Each message is checked for origin, parsed, then
 * given to the dispatcher, which may answer from a worker, or to a named service on the main
 * thread. Answers reach the page on the main thread, and only while the shared alive flag is true.
 * Start-up assembles its context before the window exists; after the loop the dispatcher is
 * destroyed, updates are joined and queued tasks drained before the shell goes or the program
 * restarts.
 */
#include "platform/shell/desktop_shell.hpp"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <glib-unix.h>

#include "lib/config.hpp"
#include "lib/dispatcher.hpp"
#include "lib/embedded_page.hpp"
#include "platform/shell/bridge_protocol.hpp"
#include "platform/shell/dialog_options.hpp"
#include "platform/shell/page_server.hpp"
#include "platform/shell/startup.hpp"
#include "platform/shell/update_service.hpp"
#include "platform/shell/web_view.hpp"
#include "state/app_state.hpp"

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

// ---- main-thread hand-off ----

// Always queued, never run inline, so an answer never overtakes the call that caused it.
void post_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  // Idle sources start at a low priority, which would leave answers waiting behind redraws; the
  // default priority puts them level with ordinary events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  // The function moves to the heap because this call returns before it runs. The last callback
  // frees it whether the source has run or is dropped unrun.
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // A null context means the default one, which gtk_main iterates. Attaching is allowed from a
  // worker thread, which is what makes this the way back to the main thread.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// ---- what start-up assembles before the window exists ----

struct StartupContext {
  // Begins as an error so the context can exist before the updater does. An error kept here does
  // not stop start-up.
  std::expected<updater::Updater, std::string> updater = std::unexpected(std::string("not set up"));
  std::string icon_png;  // may be empty
};

// Called by run on a thread of its own, before GTK is initialised. A start page that is missing or
// cannot be decompressed is fatal, while an icon with the same trouble just leaves icon_png empty.
std::expected<StartupContext, std::string> assemble_context() {
  const EmbeddedAsset* index = find_embedded_asset("/index.html");
  if (index == nullptr) return std::unexpected(std::string("the embedded page has no /index.html"));
  // Decompressed only to prove that it can be: the result is dropped, and the page is fetched
  // again through serve_page_path when the view asks for it.
  if (auto html = decompress_asset(*index); !html) return std::unexpected(html.error());
  StartupContext context;
  if (const EmbeddedAsset* icon = find_window_icon(embedded_assets())) {
    if (auto png = decompress_asset(*icon)) context.icon_png = std::move(*png);
  }
  // Remembers the executable now, before an install can replace the file.
  context.updater = updater::Updater::for_running_program(updater::compiled_settings(std::string(config::kVersion)));
  return context;
}

// ---- a reply to one posted message ----

// Owns the page's reply handle; released on the main thread only.
class PendingReply {
 public:
  // Takes a reference on both objects, so they outlive the signal handler that delivered them and
  // the answer can come later.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The envelope must be JSON text. If it cannot be turned into a page value, the call is rejected
  // with a fixed message, so the page is not left waiting.
  void answer(const std::string& envelope) {
    JSCValue* value = jsc_value_new_from_json(context_, envelope.c_str());
    if (value == nullptr) {
      webkit_script_message_reply_return_error_message(reply_, "The answer could not be handed to the page");
      return;
    }
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string envelope_of(const ServiceResult& result) {
  return result ? success_envelope(*result) : error_envelope(result.error());
}

// ---- the shell ----

class DesktopShell {
 public:
  // Moves the updater and the icon out of the context, which is spent afterwards. The update
  // service receives post_to_main as its way back to the main thread, and a callback that captures
  // this, so the shell has to stay in place until updates_ has been joined.
  DesktopShell(Dispatcher& dispatcher, StartupContext& context, RunOptions& options)
      : dispatcher_(dispatcher),
        updates_(std::move(context.updater), post_to_main, [this](const Json& event) { raise_event(event); }),
        icon_png_(std::move(context.icon_png)) {
    register_services();
    // Assigned after the built-in services, so an extra service with the same name replaces the
    // built-in one.
    for (auto& [name, service] : options.extra_services) services_[name] = std::move(service);
  }

  ~DesktopShell() {
    // The signal sources carry a pointer to this shell, so they must be gone before it is.
    for (guint id : signal_sources_) g_source_remove(id);
    if (web_context_ != nullptr) g_object_unref(web_context_);
  }

  void build_window();
  void run_loop() { gtk_main(); }

  // After the loop: every command body and update transfer ends before the process may end, and
  // their answers, which have nobody to go to, are dropped.
  void wind_down() {
    *alive_ = false;
    // The flag is cleared before this join, and the queue drained after it: tasks posted by the
    // last commands and transfers then still run, find the flag false, and release their reply
    // handles here on the main thread.
    updates_.join();
    while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  }

  bool restart_requested() const { return restart_requested_; }
  const UpdateService& updates() const { return updates_; }

 private:
  void register_services();
  void raise_event(const Json& detail);
  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void dispatch_command(BridgeMessage message, WebKitScriptMessageReply* reply, JSCContext* context);
  void dispatch_service(const BridgeMessage& message, WebKitScriptMessageReply* reply, JSCContext* context);

  void open_dialog(const Json& args, ServiceReply reply);
  void save_dialog(const Json& args, ServiceReply reply);
  void message_box(const Json& args, GtkButtonsType buttons, int yes_response, ServiceReply reply);
  void start_dragging();
  void set_icon();

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  // Returning null refuses the page's request to open another window.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_stop_signal(gpointer self);

  Dispatcher& dispatcher_;
  UpdateService updates_;
  std::string icon_png_;
  std::map<std::string, Service, std::less<>> services_;
  // Filled at the end of build_window and emptied when the window is destroyed, so code that can
  // run afterwards tests the pointers for null.
  ShellHandles handles_;
  WebKitWebContext* web_context_ = nullptr;
  // Each pending answer holds its own share, so the flag can still be read by an answer that
  // outlives the shell.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // main thread only
  // Set when the page asks to handle closing itself and cleared when its web process ends; while
  // false, a close request closes the window at once.
  bool intercept_close_ = false;
  bool restart_requested_ = false;
  int crashes_before_load_ = 0;  // web-process crashes since the page last finished loading
  std::vector<guint> signal_sources_;

  // The last press of the left button on the page, for moving the window from its title bar.
  struct Press {
    bool held = false;
    double x_root = 0;
    double y_root = 0;
    guint32 time = 0;
  } press_;
};

// The order matters: the scheme and the message handler are registered before the start page is
// loaded, and handles_ is set before that too, because handle_message refuses a message while it
// has no view.
void DesktopShell::build_window() {
  const std::filesystem::path data = std::filesystem::path(g_get_user_data_dir()) / config::kIdentifier;
  const std::filesystem::path cache = std::filesystem::path(g_get_user_cache_dir()) / config::kIdentifier;
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  // These string_view constants are made from literals, so data() ends in a NUL as the C functions
  // require.
  webkit_web_context_register_uri_scheme(web_context_, kAppScheme.data(), &DesktopShell::on_scheme_request, this,
                                         nullptr);
  // Module scripts are fetched in CORS mode, which a custom scheme only takes part in when registered.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(webkit_web_context_get_security_manager(web_context_),
                                                              kAppScheme.data());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName.data(), nullptr);
  // The handler's name is the signal's detail, so on_message runs only for messages posted to that
  // one handler.
  const std::string signal = fmt::format("script-message-with-reply-received::{}", kMessageHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(&DesktopShell::on_message), this);

  WebKitSettings* settings = new_page_settings();

  // Built with g_object_new because the context and the content manager can only be set at
  // construction. The view takes its own references, so the local ones to content and settings are
  // dropped right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&DesktopShell::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&DesktopShell::on_create), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(&DesktopShell::on_web_process_terminated), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(&DesktopShell::on_load_changed), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(&DesktopShell::on_button), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&DesktopShell::on_button), this);
  GtkWindow* window = new_page_window(view);
  g_signal_connect(window, "delete-event", G_CALLBACK(&DesktopShell::on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(&DesktopShell::on_destroy), this);

  // Ended from outside (session end, Ctrl+C in a terminal): close the window and end the way a
  // close does, after every running command, rather than dying in the middle of a save.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
    signal_sources_.push_back(g_unix_signal_add(signal_number, &DesktopShell::on_stop_signal, this));

  handles_ = ShellHandles{window, view};
  set_icon();
  webkit_web_view_load_uri(view, kStartUri.data());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
}

// Uses the embedded PNG if it decodes and draws a replacement otherwise. Needs handles_.window, so
// build_window calls it after setting handles_.
void DesktopShell::set_icon() {
  GdkPixbuf* pixbuf = nullptr;
  if (!icon_png_.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (loader != nullptr) {
      const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon_png_.data()),
                                                icon_png_.size(), nullptr) != FALSE;
      // The loader has to be closed even after a failed write, so close is evaluated first and the
      // write's result second.
      if (gdk_pixbuf_loader_close(loader, nullptr) != FALSE && read) {
        // The loader owns the image it returns; the extra reference keeps it when the loader is
        // released.
        if (GdkPixbuf* loaded = gdk_pixbuf_loader_get_pixbuf(loader)) pixbuf = GDK_PIXBUF(g_object_ref(loaded));
      }
      g_object_unref(loader);
    }
  }
  if (pixbuf == nullptr) {
    // A page without its icon (a development build) still gets a recognisable mark: a wheel.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.10, 0.45, 0.85);
    cairo_set_line_width(cr, 3);
    // The stroke is 3 wide around radius 13, so the rim covers 11.5 to 14.5 from the centre and
    // stays inside the 32 by 32 image.
    cairo_arc(cr, 16, 16, 13, 0, 2 * G_PI);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.5);
    // Six spokes, 60 degrees apart, run from the centre to radius 12, where they end under the
    // rim. For i = 1 the end is about (22, 26.4).
    for (int i = 0; i < 6; ++i) {
      const double a = i * G_PI / 3;
      cairo_move_to(cr, 16, 16);
      cairo_line_to(cr, 16 + 12 * std::cos(a), 16 + 12 * std::sin(a));
    }
    cairo_stroke(cr);
    cairo_destroy(cr);
    pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
    cairo_surface_destroy(surface);
  }
  if (pixbuf != nullptr) {
    gtk_window_set_icon(handles_.window, pixbuf);
    g_object_unref(pixbuf);
  }
}

// Sends the event without waiting: no callback is given, so a script that fails goes unnoticed
// here. Once the window is gone the event is dropped. Touches the view, so it belongs on the main
// thread.
void DesktopShell::raise_event(const Json& detail) {
  if (handles_.view == nullptr) return;
  const std::string script = shell_event_script(detail);
  webkit_web_view_evaluate_javascript(handles_.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

gboolean DesktopShell::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer self) {
  static_cast<DesktopShell*>(self)->handle_message(value, reply);
  // TRUE tells WebKit that the reply is taken care of here, possibly later through the reference a
  // PendingReply holds.
  return TRUE;
}

void DesktopShell::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // Only the app's own page may reach the commands; anything else loaded in the view is refused
  // before its message is even read.
  const char* uri = handles_.view != nullptr ? webkit_web_view_get_uri(handles_.view) : nullptr;
  if (uri == nullptr || !is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply, "Calls are accepted only from Spokewright's own page");
    return;
  }
  // Turned back into text because parse_bridge_message works on text and cuts a command's
  // arguments out of it unchanged. A null result is passed on as empty text.
  char* text = jsc_value_to_json(value, 0);
  auto message = parse_bridge_message(text != nullptr ? std::string_view(text) : std::string_view());
  // The parsed message and its error text hold copies, so nothing points into this buffer any
  // more.
  g_free(text);
  JSCContext* context = jsc_value_get_context(value);
  if (!message) {
    // Once the origin is accepted, faults travel in an ok:false envelope; the refusal above
    // instead rejects the call directly.
    PendingReply(reply, context).answer(error_envelope(message.error()));
    return;
  }
  if (message->kind == MessageKind::kCommand) {
    dispatch_command(std::move(*message), reply, context);
  } else {
    dispatch_service(*message, reply, context);
  }
}

void DesktopShell::dispatch_command(BridgeMessage message, WebKitScriptMessageReply* reply, JSCContext* context) {
  // Shared, because the unknown-name path at the end still needs it after the callback was made,
  // and because the std::function given to post_to_main must be copyable.
  auto pending = std::make_shared<PendingReply>(reply, context);
  // The worker moves its hold on the reply into the main-thread task, so the handle is released
  // there and never on a worker.
  auto answer = [pending, alive = alive_](CommandOutcome outcome) mutable {
    // Built before the hand-off, so the main thread only passes the finished text on. A successful
    // outcome is already JSON text and is embedded as it stands.
    std::string envelope = outcome ? success_envelope(std::string_view(*outcome)) : error_envelope(outcome.error());
    post_to_main([pending = std::move(pending), alive = std::move(alive), envelope = std::move(envelope)] {
      if (*alive) pending->answer(envelope);
    });
  };
  // A false result means the dispatcher has no such command; the reply is then given here,
  // directly, since this is already the main thread.
  if (!dispatcher_.invoke(message.name, std::move(message.args_text), std::move(answer)))
    pending->answer(error_envelope(unknown_command_message(message.name)));
}

// Runs the service inline on the main thread. The service may answer before it returns, as the
// window actions do, or keep the callback for later, as the dialogs do.
void DesktopShell::dispatch_service(const BridgeMessage& message, WebKitScriptMessageReply* reply,
                                    JSCContext* context) {
  auto pending = std::make_shared<PendingReply>(reply, context);
  auto it = services_.find(message.name);
  if (it == services_.end()) {
    pending->answer(error_envelope(fmt::format("Unknown shell service `{}`", message.name)));
    return;
  }
  // Answers without going through post_to_main, so a service must call this on the main thread,
  // where alive_ and the reply handle belong.
  ServiceReply answer = [pending, alive = alive_](ServiceResult result) {
    if (*alive) pending->answer(envelope_of(result));
  };
  it->second(handles_, message.args, std::move(answer));
}

void DesktopShell::register_services() {
  // Wraps a plain window function as a service. When the window is already gone the action is
  // skipped, and the page gets null in both cases.
  auto window_action = [](void (*action)(GtkWindow*)) -> Service {
    return [action](ShellHandles& shell, const Json&, ServiceReply reply) {
      if (shell.window != nullptr) action(shell.window);
      reply(Json(nullptr));
    };
  };
  services_["window.minimize"] = window_action(&gtk_window_iconify);
  services_["window.toggle_maximize"] = window_action([](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) {
      gtk_window_unmaximize(w);
    } else {
      gtk_window_maximize(w);
    }
  });
  // Raises a close request (which goes to the page once it intercepts closing), like the system's close.
  services_["window.close"] = window_action(&gtk_window_close);
  services_["window.destroy"] = [](ShellHandles& shell, const Json&, ServiceReply reply) {
    // Answered first, because destroying the window takes the view with it and ends the main loop.
    reply(Json(nullptr));
    if (shell.window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.window));
  };
  services_["window.intercept_close"] = [this](ShellHandles&, const Json&, ServiceReply reply) {
    intercept_close_ = true;
    reply(Json(nullptr));
  };
  services_["window.start_dragging"] = [this](ShellHandles&, const Json&, ServiceReply reply) {
    start_dragging();
    reply(Json(nullptr));
  };
  services_["app.version"] = [](ShellHandles&, const Json&, ServiceReply reply) {
    reply(Json(std::string(config::kVersion)));
  };
  // The page names the system's colour scheme after the host ("System" here, "Windows" there).
  services_["app.platform"] = [](ShellHandles&, const Json&, ServiceReply reply) { reply(Json("linux")); };
  services_["dialog.open"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    open_dialog(args, std::move(reply));
  };
  services_["dialog.save"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    save_dialog(args, std::move(reply));
  };
  services_["dialog.confirm"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    message_box(args, GTK_BUTTONS_OK_CANCEL, GTK_RESPONSE_OK, std::move(reply));
  };
  services_["dialog.ask"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    message_box(args, GTK_BUTTONS_YES_NO, GTK_RESPONSE_YES, std::move(reply));
  };
  services_["updater.check"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    updates_.check(args, std::move(reply));
  };
  services_["updater.release"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    updates_.release(args, std::move(reply));
  };
  services_["updater.download_and_install"] = [this](ShellHandles&, const Json& args, ServiceReply reply) {
    updates_.download_and_install(args, std::move(reply));
  };
  // The restart happens once the window is gone and every running command has finished.
  services_["process.restart"] = [this](ShellHandles& shell, const Json&, ServiceReply reply) {
    // Asked before anything is closed: if a restart is not possible, the page gets the reason and
    // the window stays open.
    if (auto ok = updates_.can_restart(); !ok) return reply(std::unexpected(ok.error()));
    // Only noted here; run reads it after the loop has ended and the workers are done.
    restart_requested_ = true;
    reply(Json(nullptr));
    if (shell.window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell.window));
  };
}

void DesktopShell::start_dragging() {
  // The page asks after its press has arrived; the move needs the press itself, and only while the
  // button is still down.
  if (handles_.window == nullptr || !press_.held) return;
  // Button 1 is the left one. Position and time are those on_button recorded for the press, since
  // the page's request carries neither; the casts drop any fraction of a pixel.
  gtk_window_begin_move_drag(handles_.window, 1, static_cast<gint>(press_.x_root), static_cast<gint>(press_.y_root),
                             press_.time);
  // The window manager holds the pointer during the move, so the release may not reach on_button.
  // Clearing the flag here stops a later request from starting a move with an old press.
  press_.held = false;
}

gboolean DesktopShell::on_button(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& press = static_cast<DesktopShell*>(self)->press_;
  if (event->button == 1) {
    // GDK reports double and triple clicks as extra events of other types, which leave the
    // recorded press as it is.
    if (event->type == GDK_BUTTON_PRESS) {
      press = Press{true, event->x_root, event->y_root, event->time};
    } else if (event->type == GDK_BUTTON_RELEASE) {
      press.held = false;
    }
  }
  return FALSE;  // the page still gets every press
}

gboolean DesktopShell::on_stop_signal(gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  // Destroys the window outright, so on_delete is not involved and the page cannot hold up the
  // ending. GLib calls this from the main loop, not inside the signal handler, so GTK calls are
  // allowed.
  if (shell->handles_.window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->handles_.window));
  // Keeping the source means a second signal during the wind-down does not kill the process by its
  // default action, and the stored id stays valid for the destructor's g_source_remove.
  return G_SOURCE_CONTINUE;
}

// ---- dialogs ----

struct DialogCall {
  ServiceReply reply;
};

// An empty result has two meanings: with *error untouched no file name was available, with *error
// set the name could not be converted to UTF-8.
std::optional<std::string> chosen_path(GtkFileChooser* chooser, std::string* error) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (name == nullptr) return std::nullopt;
  // Paths travel as UTF-8 text; one that is not cannot be handed on without being mangled.
  gchar* utf8 = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
  g_free(name);
  if (utf8 == nullptr) {
    *error = "The chosen path is not valid UTF-8";
    return std::nullopt;
  }
  std::string path(utf8);
  g_free(utf8);
  return path;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const auto& f : filters) {
    // A new filter has a floating reference that the chooser takes over, so it is not released
    // here. Several patterns on one filter are alternatives: a file matching one of them is shown.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

bool is_folder(const std::string& path) {
  // With an error_code, a path that cannot be examined counts as no folder instead of throwing.
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// Returns as soon as the dialog is shown. The response handler takes over the heap-allocated call
// record and the dialog reference, answers once, and frees both.
void run_file_chooser(GtkFileChooserNative* dialog, ServiceReply reply) {
  auto* call = new DialogCall{std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                     std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                     std::string error;
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) path = chosen_path(GTK_FILE_CHOOSER(d), &error);
                     if (!error.empty()) {
                       call->reply(std::unexpected(error));
                     } else {
                       // A cancelled dialog is a normal outcome, answered with null rather than an
                       // error.
                       call->reply(path ? Json(*path) : Json(nullptr));
                     }
                     // A native dialog is not a widget and no parent owns it, so the reference
                     // from its creation has to be dropped here.
                     g_object_unref(d);
                   }),
                   call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void DesktopShell::open_dialog(const Json& args, ServiceReply reply) {
  auto options = read_open_dialog_options(args);
  if (!options) return reply(std::unexpected(options.error()));
  // Borrows from options when the page gave a title; options lives until the end of this function,
  // past the dialog's creation.
  const char* title = options->title ? options->title->c_str() : (options->directory ? "Choose a folder" : "Open");
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title, handles_.window, options->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  if (options->default_path) {
    const bool folder = is_folder(*options->default_path);
    const DialogStart start = dialog_start(*options->default_path, folder);
    // The folder may not exist; the chooser then keeps its own starting place.
    if (start.folder && is_folder(*start.folder)) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
    // A file is preselected only when files are being chosen and the default path is not itself a
    // folder.
    if (!folder && !options->directory && start.folder && start.name) {
      const std::string file = (std::filesystem::path(*start.folder) / *start.name).string();
      if (std::filesystem::exists(file)) gtk_file_chooser_set_filename(chooser, file.c_str());
    }
  }
  add_filters(chooser, options->filters);
  run_file_chooser(dialog, std::move(reply));
}

void DesktopShell::save_dialog(const Json& args, ServiceReply reply) {
  auto options = read_save_dialog_options(args);
  if (!options) return reply(std::unexpected(options.error()));
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new("Save", handles_.window, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // The chooser itself asks before an existing file is accepted, so the page receives a path the
  // user has already agreed to overwrite.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (options->default_path) {
    const DialogStart start = dialog_start(*options->default_path, is_folder(*options->default_path));
    if (start.folder && is_folder(*start.folder)) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
    // Only a suggestion for a file still to be written, so unlike in open_dialog it is set without
    // testing whether it exists.
    if (start.name) gtk_file_chooser_set_current_name(chooser, start.name->c_str());
  }
  add_filters(chooser, options->filters);
  run_file_chooser(dialog, std::move(reply));
}

// Shows a two-button box and answers true or false later, from its response handler. The value of
// yes_response must belong to the button set passed with it, as OK does to OK/Cancel.
void DesktopShell::message_box(const Json& args, GtkButtonsType buttons, int yes_response, ServiceReply reply) {
  auto options = read_message_box_options(args);
  if (!options) return reply(std::unexpected(options.error()));
  // The message is an argument to a fixed "%s" format, so a percent sign in the page's text is
  // shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(
      handles_.window, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      options->kind == MessageBoxKind::kWarning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO, buttons, "%s",
      options->message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options->title.c_str());
  struct BoxCall {
    ServiceReply reply;
    int yes;
  };
  auto* call = new BoxCall{std::move(reply), yes_response};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<BoxCall> call(static_cast<BoxCall*>(data));
                     // Every other response counts as no, including the one GTK sends when the box
                     // is closed with Escape.
                     call->reply(Json(response == call->yes));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   call);
  gtk_widget_show(dialog);
}

// ---- the web view's requests and navigation ----

void DesktopShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (uri == nullptr || !is_app_uri(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "Not part of Spokewright's page");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  PageResponse page = serve_page_path(path != nullptr ? path : "/");
  // Copies the body, so the stream stays readable after page goes out of scope at the end of this
  // function.
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), page.reason.c_str());
  // The bare type goes to WebKit and the full value into the header: "text/html; charset=utf-8"
  // becomes "text/html". Without a semicolon find gives npos and the whole text is kept.
  const std::string mime = page.content_type.substr(0, page.content_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page_response_headers())
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  // The response takes ownership of the headers, which is why they are missing from the releases
  // at the end.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean DesktopShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A navigation that would leave the app's origin is dropped silently, so the page stays
      // where it is.
      if (uri != nullptr && is_app_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing the page loads is ever saved to disk by the web view.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
  }
  // Reached only by a decision type the switch does not name, which is refused as well.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- closing ----

gboolean DesktopShell::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  // FALSE lets GTK go on and destroy the window, which leads to on_destroy.
  if (!shell->intercept_close_) return FALSE;
  shell->raise_event(Json{{"event", "close-requested"}});
  return TRUE;  // the page decides, and destroys the window when it agrees
}

void DesktopShell::on_destroy(GtkWidget*, gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  // Emptied before the loop ends, so that tasks drained later in wind_down find no window or view
  // to touch.
  shell->handles_ = ShellHandles{};
  gtk_main_quit();
}

// A page that keeps dying before it has loaded is not loaded for ever.
constexpr int kReloadsBeforeLoad = 2;

void DesktopShell::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer self) {
  auto* shell = static_cast<DesktopShell*>(self);
  // A page that is gone can no longer answer close requests; the window must still close.
  shell->intercept_close_ = false;
  // Ended on request through the API rather than by a failure, so nothing is reloaded.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // A dead page would leave the window blank and the open database out of reach: the session lives
  // on in this process, so the page is loaded again.
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit";
  // Counted before comparing: with a limit of 2, the first and second crash reload the page and
  // the third gives up, leaving the window open but closable.
  if (++shell->crashes_before_load_ > kReloadsBeforeLoad) {
    std::fprintf(stderr, "spokewright: the page's web process %s again before the page had loaded\n", why);
    return;
  }
  std::fprintf(stderr, "spokewright: the page's web process %s; loading the page again\n", why);
  webkit_web_view_load_uri(view, kStartUri.data());
}

void DesktopShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // Earlier load stages leave the count alone, so a page that dies halfway through loading still
  // runs into the limit.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<DesktopShell*>(self)->crashes_before_load_ = 0;
}

}  // namespace

int run(CommandTable commands, RunOptions options) {
  AppState state;
  // Optional so that it can be destroyed by hand after the loop, while the shell its answers refer
  // to still exists. The state is declared first and therefore outlives it.
  std::optional<Dispatcher> dispatcher;
  dispatcher.emplace(std::move(commands), state);

  std::expected<StartupContext, std::string> context = std::unexpected(std::string());
  // The lambda writes context by reference and it is read right afterwards, which relies on this
  // call returning only when the thread has ended.
  if (!run_on_thread_with_stack(kContextThreadStack, [&] { context = assemble_context(); })) {
    std::fprintf(stderr, "%s\n", kContextThreadFailure.data());
    return kStartupFailureStatus;
  }
  if (!context) {
    std::fprintf(stderr, "%s\n", context_failure_message(context.error()).c_str());
    return kStartupFailureStatus;
  }

  // Set before GTK starts, since GDK derives the window's class or application id from the program
  // name.
  g_set_prgname(config::kPackageName.data());
  g_set_application_name(config::kProductName.data());
  GError* error = nullptr;
  // GTK is given no command line, so it does not consume the program's arguments. The error may
  // still be null on failure, hence the fallback text.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    const std::string cause = error != nullptr ? error->message : "the display could not be opened";
    if (error != nullptr) g_error_free(error);
    std::fprintf(stderr, "%s\n", run_failure_message(cause).c_str());
    return kStartupFailureStatus;
  }

  int status = 0;
  {
    DesktopShell shell(*dispatcher, *context, options);
    shell.build_window();
    shell.run_loop();
    // A save that is running must finish: the workers are joined before anything else goes away.
    dispatcher.reset();
    shell.wind_down();
    // Checked after the wind-down, so replacing the process cuts off no command or transfer.
    if (shell.restart_requested()) {
      // Returns only when the program could not be executed again.
      if (auto restarted = shell.updates().restart(); !restarted) {
        std::fprintf(stderr, "%s\n", run_failure_message(restarted.error()).c_str());
        status = kStartupFailureStatus;
      }
    }
  }
  return status;
}

}  // namespace spokewright::shell
