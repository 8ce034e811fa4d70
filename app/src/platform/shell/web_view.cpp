#include "platform/shell/web_view.hpp"

#include <string>

#include <fmt/format.h>

#include "lib/config.hpp"
#include "platform/shell/window_edges.hpp"

namespace spokewright::shell {
namespace {

// ---- the title ----

void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  // A page that has none yet (loading, or gone with its web process) leaves the program's name.
  const std::string shown = title != nullptr && *title != '\0' ? title : std::string(config::kWindowTitle);
  gtk_window_set_title(GTK_WINDOW(window), shown.c_str());
}

// ---- the edges ----

GdkWindowEdge gdk_edge_of(WindowEdge edge) {
  switch (edge) {
    case WindowEdge::kNorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case WindowEdge::kNorth:
      return GDK_WINDOW_EDGE_NORTH;
    case WindowEdge::kNorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case WindowEdge::kWest:
      return GDK_WINDOW_EDGE_WEST;
    case WindowEdge::kEast:
      return GDK_WINDOW_EDGE_EAST;
    case WindowEdge::kSouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case WindowEdge::kSouth:
      return GDK_WINDOW_EDGE_SOUTH;
    case WindowEdge::kSouthEast:
    case WindowEdge::kNone:
      break;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

void on_edge_press(GtkGestureMultiPress* gesture, gint, gdouble x, gdouble y, gpointer) {
  GtkWidget* widget = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(gesture));
  GtkWindow* window = GTK_WINDOW(widget);
  const WindowEdge edge = gtk_window_is_maximized(window) ? WindowEdge::kNone
                                                          : window_edge_at(x, y, gtk_widget_get_allocated_width(widget),
                                                                           gtk_widget_get_allocated_height(widget));
  if (edge == WindowEdge::kNone) {
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
    return;
  }
  const GdkEvent* event = gtk_gesture_get_last_event(
      GTK_GESTURE(gesture), gtk_gesture_single_get_current_sequence(GTK_GESTURE_SINGLE(gesture)));
  double x_root = 0;
  double y_root = 0;
  if (event == nullptr || !gdk_event_get_root_coords(event, &x_root, &y_root)) return;
  gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
  gtk_window_begin_resize_drag(window, gdk_edge_of(edge), GDK_BUTTON_PRIMARY, static_cast<gint>(x_root),
                               static_cast<gint>(y_root), gdk_event_get_time(event));
}

// The window has no system frame: presses on its edge resize it, taken before the page sees them.
void take_edge_presses(GtkWindow* window) {
  GtkGesture* gesture = gtk_gesture_multi_press_new(GTK_WIDGET(window));
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(gesture), GDK_BUTTON_PRIMARY);
  gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(gesture), GTK_PHASE_CAPTURE);
  g_signal_connect(gesture, "pressed", G_CALLBACK(on_edge_press), nullptr);
  // A GTK 3 gesture is not owned by its widget; the window keeps it for its life.
  g_object_set_data_full(G_OBJECT(window), "spokewright-edge-gesture", gesture, g_object_unref);
}

// The same band for presses that never pass through GTK: WebKit's WebDriver hands its pointer
// actions straight to the page. In a world of its own, so the page's scripts neither see nor undo it;
// it runs before any of theirs and stops the whole press, as the window's claim does.
constexpr const char* kEdgeGuardScript = R"((() => {{
  const band = {};
  let held = false;
  const inBand = (e) => e.clientX < band || e.clientY < band || e.clientX >= innerWidth - band || e.clientY >= innerHeight - band;
  const stop = (e) => {{ e.preventDefault(); e.stopImmediatePropagation(); }};
  addEventListener("pointerdown", (e) => {{ if (e.button === 0 && (held = inBand(e))) stop(e); }}, true);
  addEventListener("mousedown", (e) => {{ if (e.button === 0 && held) stop(e); }}, true);
  for (const type of ["pointerup", "mouseup", "click", "dblclick"])
    addEventListener(type, (e) => {{
      if (e.button !== 0 || !held) return;
      stop(e);
      // The click follows the release in the same turn; a later click (Enter on a button) is the page's.
      if (type === "pointerup") setTimeout(() => (held = false));
    }}, true);
}})();)";

// ---- Tab at the page's ends ----

// When Tab runs off the page's last control (Shift+Tab off its first), WebKit clears the page's
// focus and hands the focus to the window, which has nothing else to give it to: GTK takes it off
// the view and gives it back, a stop on the bare view with nothing in the page focused, after which
// a screen reader finds two objects focused. The view keeps the focus instead, and the key is given
// to the page once more: from nothing focused, the page's own order starts again at its first (or
// last) control. The page sees that second key as a Tab on its body.
struct FocusWrap {
  bool injecting = false;
  bool given_again = false;  // until the next key of the user's; a page with no control stops here
};

// WebKit hands a key the page left alone back to GTK as it was; this time stamp, which no key of
// the user's has (a display's are its clock, a synthesized one's is 0), tells such a copy of a key
// given again from a key of the user's.
constexpr guint32 kGivenAgainTime = 1;

void give_tab_again(WebKitWebView* view, bool backward) {
  GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(view));
  if (target == nullptr) return;
  GdkDisplay* display = gdk_window_get_display(target);
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Tab, &keys, &count) || count < 1)
    return;
  const guint16 keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  auto* wrap = static_cast<FocusWrap*>(g_object_get_data(G_OBJECT(view), "spokewright-focus-wrap"));
  wrap->injecting = true;
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = kGivenAgainTime;
    event->key.keyval = backward ? GDK_KEY_ISO_Left_Tab : GDK_KEY_Tab;
    event->key.state = backward ? GDK_SHIFT_MASK : 0;
    event->key.hardware_keycode = keycode;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  wrap->injecting = false;
}

gboolean on_view_focus(GtkWidget* widget, GtkDirectionType direction, gpointer data) {
  if (direction != GTK_DIR_TAB_FORWARD && direction != GTK_DIR_TAB_BACKWARD) return FALSE;
  // Focus coming into the view from outside takes GTK's own way.
  if (!gtk_widget_is_focus(widget)) return FALSE;
  // Asked while a key is handled: GTK's own Tab binding, for a key the page has had and left
  // alone. The page has done with it; the focus stays.
  GdkEvent* current = gtk_get_current_event();
  const bool from_key = current != nullptr && current->type == GDK_KEY_PRESS;
  if (current != nullptr) gdk_event_free(current);
  auto* wrap = static_cast<FocusWrap*>(data);
  if (!from_key && !wrap->given_again) {
    wrap->given_again = true;
    struct Again {
      WebKitWebView* view;
      bool backward;
    };
    // After the page's answer that handed the focus back, not inside it.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer again) -> gboolean {
          auto* a = static_cast<Again*>(again);
          give_tab_again(a->view, a->backward);
          return G_SOURCE_REMOVE;
        },
        new Again{WEBKIT_WEB_VIEW(g_object_ref(widget)), direction == GTK_DIR_TAB_BACKWARD},
        [](gpointer again) {
          auto* a = static_cast<Again*>(again);
          g_object_unref(a->view);
          delete a;
        });
  }
  return TRUE;
}

gboolean on_view_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* wrap = static_cast<FocusWrap*>(data);
  if (!wrap->injecting && event->time != kGivenAgainTime) wrap->given_again = false;
  return FALSE;  // the page gets every key
}

void keep_focus_in_page(WebKitWebView* view) {
  auto* wrap = new FocusWrap();
  g_object_set_data_full(G_OBJECT(view), "spokewright-focus-wrap", wrap,
                         [](gpointer data) { delete static_cast<FocusWrap*>(data); });
  g_signal_connect(view, "focus", G_CALLBACK(on_view_focus), wrap);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_view_key), wrap);
}

}  // namespace

void refuse_synthesized_edge_presses(WebKitUserContentManager* content) {
  const std::string source = fmt::format(kEdgeGuardScript, kResizeBorder);
  WebKitUserScript* script = webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                              "spokewright-edges", nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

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
  // The page names the open file and its unsaved state in its title; the window list says the same.
  g_signal_connect_object(view, "notify::title", G_CALLBACK(on_title_changed), window, G_CONNECT_DEFAULT);
  take_edge_presses(window);
  keep_focus_in_page(view);
  return window;
}

}  // namespace spokewright::shell
