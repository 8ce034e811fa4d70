#include "platform/shell/web_view.hpp"

#include "lib/config.hpp"

namespace spokewright::shell {

WebKitSettings* new_page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  return settings;
}

GtkWindow* new_page_window(WebKitWebView* view) {
  // The minimum is the page's; the window follows from it.
  gtk_widget_set_size_request(GTK_WIDGET(view), config::kWindowMinWidth, config::kWindowMinHeight);
  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_widget_set_name(GTK_WIDGET(window), config::kWindowLabel.data());
  gtk_window_set_role(window, config::kWindowLabel.data());
  gtk_window_set_title(window, config::kWindowTitle.data());
  gtk_window_set_default_size(window, config::kWindowWidth, config::kWindowHeight);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(window, config::kWindowDecorations ? TRUE : FALSE);
  gtk_window_set_resizable(window, TRUE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  return window;
}

}  // namespace spokewright::shell
