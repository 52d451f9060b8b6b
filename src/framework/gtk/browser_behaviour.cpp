/*
 * Turns off a web view's browser behaviour for a desktop program. It hooks signal handlers that
 * swallow the context menu, browser keys and Ctrl+wheel, resets any zoom change to 1.0, and
 * injects a user style sheet that blocks page selection and dragging. is_browser_key decides which
 * key presses count as browser keys.
 */
#include "framework/gtk/browser_behaviour.hpp"

namespace quillet::fw::gtk {
namespace {

// Selection is off at the root and back on for inputs, textareas and editable elements, so fields
// stay selectable.
constexpr const char* kDesktopStyle =
    ":root { -webkit-user-select: none; user-select: none; }"
    "input, textarea, [contenteditable]:not([contenteditable=\"false\"]) {"
    " -webkit-user-select: text; user-select: text; }"
    "img, a, svg, canvas, video { -webkit-user-drag: none; }";

// Returning TRUE tells WebKit the menu is handled, so none is shown.
gboolean refuse_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             gpointer) {
    return TRUE;
}

gboolean on_key_press(GtkWidget*, GdkEventKey* key, gpointer) {
    // TRUE stops the key from reaching the page's default handling.
    return is_browser_key(key->keyval, static_cast<GdkModifierType>(key->state)) ? TRUE : FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* scroll, gpointer) {
    // Control with the wheel zooms a browser page.
    return (scroll->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
}

void keep_zoom(GObject* object, GParamSpec*, gpointer) {
    auto* view = WEBKIT_WEB_VIEW(object);
    // Setting the level fires notify::zoom-level again; this check ends that second round at 1.0.
    if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

}  // namespace

bool is_browser_key(guint keyval, GdkModifierType state) {
    // Only these four modifiers are kept, so Caps Lock or Num Lock being on doesn't hide a match.
    const auto mods = state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK);
    const bool ctrl = (mods & GDK_CONTROL_MASK) != 0;
    const bool alt = (mods & GDK_MOD1_MASK) != 0;
    switch (keyval) {
        case GDK_KEY_F5:
        case GDK_KEY_Refresh:
        case GDK_KEY_Reload:
        case GDK_KEY_Back:
        case GDK_KEY_Forward:
        case GDK_KEY_ZoomIn:
        case GDK_KEY_ZoomOut:
            return true;
        // For example, Ctrl+R gives true, while plain R or Shift+R gives false.
        case GDK_KEY_r:
        case GDK_KEY_R:
        case GDK_KEY_plus:
        case GDK_KEY_minus:
        case GDK_KEY_equal:
        case GDK_KEY_0:
        case GDK_KEY_KP_Add:
        case GDK_KEY_KP_Subtract:
        case GDK_KEY_KP_0:
            return ctrl;
        // Alt+Left and Alt+Right go back and forward in history.
        case GDK_KEY_Left:
        case GDK_KEY_Right:
        case GDK_KEY_KP_Left:
        case GDK_KEY_KP_Right:
            return alt;
        default:
            return false;
    }
}

void disable_browser_behaviour(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(refuse_context_menu), nullptr);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
    g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_zoom), nullptr);
    // A view without a content manager gets the signal handlers but not the style sheet.
    if (WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view)) {
        WebKitUserStyleSheet* sheet =
            webkit_user_style_sheet_new(kDesktopStyle, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(content, sheet);
        webkit_user_style_sheet_unref(sheet);
    }
}

}  // namespace quillet::fw::gtk
