#pragma once
// Settings of a window, as the application configuration declares them or as code builds one.
#include <optional>
#include <string>

#include "framework/geometry.hpp"

namespace quillet::fw {

struct WindowConfig {
    std::string label{};
    // Either a page of the embedded asset table ("index.html") or, for a window built at run
    // time, a remote address ("https://...").
    std::string url{};
    std::string title{};
    LogicalSize inner_size{800, 600};
    std::optional<LogicalSize> min_inner_size{};
    std::optional<LogicalSize> max_inner_size{};
    bool center = false;
    bool create_at_start = true;
    bool visible = true;
    bool transparent = false;
    bool decorations = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool focus = true;
    bool focusable = true;
    bool accept_first_mouse = false;
    bool drag_drop_enabled = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool hidden_title = false;
    bool zoom_hotkeys_enabled = false;
    bool browser_extensions_enabled = false;
    bool incognito = false;
    bool javascript_disabled = false;
    bool use_https_scheme = false;
};

}  // namespace quillet::fw
