// The desktop shell with the smoke-test page and probes the page calls: "test.report" prints what
// the page saw as one line "REPORT <json>" on standard output, "test.snapshot" writes what the
// window shows to the PNG named on the command line, "test.press" presses the mouse, "test.tab"
// presses Tab, "test.title"
// answers the window's title, "test.mode" tells the page how to end. Built for the tests only.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/shell/desktop_shell.hpp"
#include "program/command_bodies.hpp"

namespace {

using spokewright::shell::ServiceReply;
using spokewright::shell::ShellHandles;
using Json = nlohmann::json;

struct SnapshotCall {
  ServiceReply reply;
  std::string path;
  GtkWindow* window;
};

void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
  GError* error = nullptr;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (surface == nullptr) {
    call->reply(std::unexpected(std::string(error != nullptr ? error->message : "no snapshot")));
    if (error != nullptr) g_error_free(error);
    return;
  }
  const bool written = cairo_surface_write_to_png(surface, call->path.c_str()) == CAIRO_STATUS_SUCCESS;
  Json out{{"written", written},
           {"width", cairo_image_surface_get_width(surface)},
           {"height", cairo_image_surface_get_height(surface)}};
  cairo_surface_destroy(surface);
  if (call->window != nullptr) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(call->window, &width, &height);
    out["windowWidth"] = width;
    out["windowHeight"] = height;
    out["decorated"] = gtk_window_get_decorated(call->window) != FALSE;
    out["title"] = gtk_window_get_title(call->window);
    out["hasIcon"] = gtk_window_get_icon(call->window) != nullptr;
    GtkRequisition minimum{};
    gtk_widget_get_preferred_size(GTK_WIDGET(call->window), &minimum, nullptr);
    out["minWidth"] = minimum.width;
    out["minHeight"] = minimum.height;
  }
  call->reply(out);
}

}  // namespace

int main(int argc, char** argv) {
  // "close": the page closes the window itself once it has reported; "hold": it stays open for the
  // test to end the program; "busy": it starts a slow command and destroys the window at once.
  const std::string mode = argc == 3 ? argv[2] : "close";
  if (argc < 2 || argc > 3 || (mode != "close" && mode != "hold" && mode != "busy")) {
    std::fputs("usage: spokewright-shell-smoke-app SNAPSHOT.png [close|hold|busy]\n", stderr);
    return 2;
  }
  const std::string snapshot_path = argv[1];
  spokewright::shell::RunOptions options;
  options.extra_services.emplace_back("test.report", [](ShellHandles&, const Json& args, ServiceReply reply) {
    std::printf("REPORT %s\n", args.dump().c_str());
    std::fflush(stdout);
    reply(Json(nullptr));
  });
  options.extra_services.emplace_back(
      "test.snapshot", [snapshot_path](ShellHandles& shell, const Json&, ServiceReply reply) {
        if (shell.view == nullptr) return reply(std::unexpected(std::string("the window is gone")));
        webkit_web_view_get_snapshot(shell.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                     &on_snapshot, new SnapshotCall{std::move(reply), snapshot_path, shell.window});
      });
  // A press and release of the left button, handed to GTK as the display would hand them: {x, y}
  // in window coordinates.
  options.extra_services.emplace_back("test.press", [](ShellHandles& shell, const Json& args, ServiceReply reply) {
    if (shell.window == nullptr) return reply(std::unexpected(std::string("the window is gone")));
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(shell.view));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(target)));
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(target, &origin_x, &origin_y);
    for (GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.send_event = TRUE;
      event->button.time = GDK_CURRENT_TIME;
      event->button.x = args.value("x", 0.0);
      event->button.y = args.value("y", 0.0);
      event->button.x_root = origin_x + event->button.x;
      event->button.y_root = origin_y + event->button.y;
      event->button.button = 1;
      event->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
      gdk_event_set_device(event, pointer);
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    reply(Json(nullptr));
  });
  // A press and release of Tab ({shift} for Shift+Tab) on the view, as the display would hand them.
  options.extra_services.emplace_back("test.tab", [](ShellHandles& shell, const Json& args, ServiceReply reply) {
    if (shell.view == nullptr) return reply(std::unexpected(std::string("the window is gone")));
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(shell.view));
    GdkDisplay* display = gdk_window_get_display(target);
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) ||
        count < 1)
      return reply(std::unexpected(std::string("no key for Tab")));
    const auto keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    const bool shift = args.value("shift", false);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
      GdkEvent* event = gdk_event_new(type);
      event->key.window = GDK_WINDOW(g_object_ref(target));
      event->key.send_event = TRUE;
      event->key.time = GDK_CURRENT_TIME;
      event->key.keyval = shift ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
      event->key.state = shift ? GDK_SHIFT_MASK : 0;
      event->key.hardware_keycode = keycode;
      gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
      gtk_main_do_event(event);
      gdk_event_free(event);
    }
    reply(Json(nullptr));
  });
  options.extra_services.emplace_back("test.title", [](ShellHandles& shell, const Json&, ServiceReply reply) {
    if (shell.window == nullptr) return reply(std::unexpected(std::string("the window is gone")));
    reply(Json(gtk_window_get_title(shell.window)));
  });
  options.extra_services.emplace_back("test.mode",
                                      [mode](ShellHandles&, const Json&, ServiceReply reply) { reply(Json(mode)); });
  // A body that is still running when the window goes: it must be allowed to finish, as a save must.
  spokewright::CommandTable table = spokewright::make_command_table();
  table.set_body<spokewright::cmd::CheckSaveSafety>([marker = snapshot_path + ".body-finished"](std::string) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::ofstream(marker) << "finished\n";
    return std::expected<spokewright::SaveSafetyReport, std::string>(spokewright::SaveSafetyReport{});
  });
  return spokewright::shell::run(std::move(table), std::move(options));
}
