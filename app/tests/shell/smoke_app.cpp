// The desktop shell with the smoke-test page and two probes the page calls: "test.report" prints
// what the page saw as one line "REPORT <json>" on standard output, "test.snapshot" writes what the
// window shows to the PNG named on the command line. Built for the tests only.
#include <cstdio>
#include <memory>
#include <string>

#include "platform/shell/desktop_shell.hpp"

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
  if (argc != 2) {
    std::fputs("usage: spokewright-shell-smoke-app SNAPSHOT.png\n", stderr);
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
  return spokewright::shell::run(std::move(options));
}
