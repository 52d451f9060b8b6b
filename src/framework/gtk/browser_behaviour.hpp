#pragma once
// Switches off what a web view does as a browser and a desktop program must not: its own
// context menu (Back, Reload, ...), reload and history keys, zoom, dragging pictures and links
// out of the page, and selecting the page's text (fields stay editable and selectable).
#include <webkit2/webkit2.h>

namespace quillet::fw::gtk {

void disable_browser_behaviour(WebKitWebView* view);

// Whether a key press is one of the browser's own (reload, history, zoom).
bool is_browser_key(guint keyval, GdkModifierType state);

}  // namespace quillet::fw::gtk
