#pragma once
// The page's web view as the program's window holds it: its settings and the window around it. The
// program and the test host that browser tests drive through WebDriver both build it here, so that the
// tests see the page laid out as users do.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace spokewright::shell {

// A new reference to the settings the page runs with.
WebKitSettings* new_page_settings();

// A hidden, undecorated top-level window (the page draws its own title bar) at the program's default
// size, holding `view`, which keeps the page's minimum size. Its title follows the page's, a press
// within the edge band of window_edges.hpp resizes it before the page sees the press, and Tab wraps
// inside the page (the view is the window's only focus stop).
GtkWindow* new_page_window(WebKitWebView* view);

// For a view driven through WebDriver, whose pointer actions reach the page without passing through
// GTK: presses in the same edge band are stopped before the page's scripts see them.
void refuse_synthesized_edge_presses(WebKitUserContentManager* content);

}  // namespace spokewright::shell
