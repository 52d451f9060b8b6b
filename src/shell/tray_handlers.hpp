#pragma once
// The tray menu and icon, their handlers, and the window handlers that turn a close into a hide
// and save every move of the pet window.
#include <filesystem>
#include <optional>
#include <string>

#include "account/auth_state.hpp"
#include "framework/app.hpp"
#include "framework/tray.hpp"
#include "framework/window.hpp"
#include "shell/window_position.hpp"

namespace quillet {

inline constexpr const char* kTrayTooltip = "Quillet";
inline constexpr const char* kTrayTitle = "Quillet";
inline constexpr const char* kOpenLoginEvent = "open-login";

// The menu, top to bottom: show_hide, separator, simulate_all, separator, reset_position, quit.
fw::Menu tray_menu();

// The tray settings: icon (absent when the image is unusable), tooltip, title, template image,
// the menu also on a left click, and both handlers. The handlers hold the application weakly
// (the tray lives inside the application) and shares of the sign-in slots.
fw::TrayConfig tray_config(fw::App& app, std::optional<fw::RgbaImage> icon,
                           const account::AuthState& auth);

void handle_tray_menu_event(fw::App& app, const account::AuthState& auth, const std::string& id);
void handle_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event);
void toggle_main_window(fw::App& app);

// Pet window: saves the pet's place on every move and resize (when a saver is held, that is
// when the data folder is known) and hides on close.
void handle_main_window_event(fw::Window& window, PetPlaceSaver* saver, fw::WindowEvent& event);
// Chat and camera windows: hide on close.
void handle_secondary_window_event(fw::Window& window, fw::WindowEvent& event);

}  // namespace quillet
