#pragma once
// The desktop shell on GTK 3 + WebKitGTK: one window with the embedded page, the command bridge and
// the desktop services the page uses.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "lib/command_table.hpp"
#include "platform/shell/service.hpp"

namespace spokewright::shell {

struct ShellHandles {
  GtkWindow* window = nullptr;  // null once the window is gone
  WebKitWebView* view = nullptr;
};

using Service = std::function<void(ShellHandles& shell, const nlohmann::json& args, ServiceReply reply)>;

struct RunOptions {
  // Services beside the shell's own (test programs add probes here; the program adds none).
  std::vector<std::pair<std::string, Service>> extra_services;
};

// Starts the program with the given commands: the application state, the dispatcher, the window and
// its page; returns the process's exit status once the window is closed and every running command has
// finished.
int run(CommandTable commands, RunOptions options = {});

}  // namespace spokewright::shell
