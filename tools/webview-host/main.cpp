// spokewright-webview --automation | --help
// The program's web view (its settings and its window, see platform/shell/web_view.hpp) as a browser
// that WebKit's WebDriver server drives, so that browser tests run the page in the desktop window's
// engine as the window lays it out. It loads whatever the driver asks for and has no bridge to the
// commands: the page then talks to spokewright-harness over HTTP. For tests only; never installed.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/config.hpp"
#include "platform/shell/web_view.hpp"

namespace {

WebKitWebContext* web_context = nullptr;
int open_windows = 0;

void on_window_destroyed(GtkWidget*, gpointer) {
  if (--open_windows == 0) gtk_main_quit();
}

void on_view_close(WebKitWebView* view, gpointer) {
  if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_WINDOW(window)) gtk_widget_destroy(window);
}

// A crash or a hang of the web process ends the driver's session with a bare "page crash or hang";
// saying which, with the process's reason, is what tells a test run's log apart.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                         : "was ended by the host";
  std::fprintf(stderr, "spokewright-webview: the web process %s\n", why);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
  WebKitSettings* settings = spokewright::shell::new_page_settings();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  spokewright::shell::refuse_synthesized_edge_presses(content);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                   "user-content-manager", content, "is-controlled-by-automation", TRUE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  GtkWindow* window = spokewright::shell::new_page_window(view);
  ++open_windows;
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), nullptr);
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "spokewright-webview");
  webkit_application_info_set_version(info, 0, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  constexpr std::string_view kUsage = "usage: spokewright-webview --automation\n";
  constexpr std::string_view kHelp =
      "The program's web view as a browser for WebKit's WebDriver server, so that\n"
      "browser tests run the page in the desktop window's engine (see\n"
      "web/test/support/webkit.mjs). For tests only.\n";
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf("%.*s%.*s", static_cast<int>(kUsage.size()), kUsage.data(), static_cast<int>(kHelp.size()),
                kHelp.data());
    return 0;
  }
  // A command line it cannot take: what is wrong, then the usage line.
  std::string refusal = argc == 1 ? "--automation is required" : "";
  for (int i = 1; i < argc && refusal.empty(); ++i) {
    const std::string_view arg = argv[i];
    if (i == 1 && arg == "--automation") continue;
    const bool option = arg.starts_with('-') && arg != "--automation";
    refusal = std::string(option ? "unknown option: " : "unexpected argument: ").append(arg);
  }
  if (!refusal.empty()) {
    std::fprintf(stderr, "spokewright-webview: %s\n%.*s", refusal.c_str(), static_cast<int>(kUsage.size()),
                 kUsage.data());
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("spokewright-webview: no display\n", stderr);
    return 1;
  }
  g_set_prgname("spokewright-webview");
  // Nothing outlives the session: every test run starts with empty storage.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  gtk_main();
  g_object_unref(web_context);
  return 0;
}
