#include "shell/tray_handlers.hpp"

#include <memory>

#include "account/token_store.hpp"
#include "shell/desktop_actions.hpp"
#include "shell/window_motion.hpp"
#include "shell/window_position.hpp"

namespace quillet {

fw::Menu tray_menu() {
    return fw::Menu{{
        fw::MenuEntry::item("show_hide", "显示/隐藏桌宠"),
        fw::MenuEntry::separator(),
        fw::MenuEntry::item("simulate_all", "测试全部事件（临时）"),
        fw::MenuEntry::separator(),
        fw::MenuEntry::item("reset_position", "移到右下角"),
        fw::MenuEntry::item("quit", "退出"),
    }};
}

fw::TrayConfig tray_config(fw::App& app, std::optional<fw::RgbaImage> icon,
                           const account::AuthState& auth) {
    fw::TrayConfig config;
    if (icon && icon->valid()) config.icon = std::move(icon);
    config.tooltip = kTrayTooltip;
    config.title = kTrayTitle;
    config.icon_as_template = true;
    config.menu = tray_menu();
    config.show_menu_on_left_click = true;
    std::weak_ptr<fw::App> weak = app.weak_from_this();
    config.on_menu_event = [weak, auth](const std::string& id) {
        if (auto app = weak.lock()) handle_tray_menu_event(*app, auth, id);
    };
    config.on_icon_event = [weak](const fw::TrayIconEvent& event) {
        if (auto app = weak.lock()) handle_tray_icon_event(*app, event);
    };
    return config;
}

void handle_tray_menu_event(fw::App& app, const account::AuthState& auth, const std::string& id) {
    if (id == "quit") {
        app.exit(0);
    } else if (id == "show_hide") {
        toggle_main_window(app);
    } else if (id == "simulate_all") {
        if (!account::current_token(auth)) {
            if (auto window = app.get_window(kPetWindowLabel)) {
                (void)window->show();
                (void)window->set_focus();
            }
            (void)app.emit(kOpenLoginEvent, nullptr);
            return;
        }
        (void)desktop_action(app, "simulate_all");
    } else if (id == "reset_position") {
        if (auto window = app.get_window(kPetWindowLabel)) (void)place_pet_at_bottom_right(*window);
    }
}

void handle_tray_icon_event(fw::App& app, const fw::TrayIconEvent& event) {
    if (event.kind == fw::TrayIconEvent::Kind::Click && event.button == fw::MouseButton::Left &&
        event.button_state == fw::MouseButtonState::Up) {
        toggle_main_window(app);
    }
}

void toggle_main_window(fw::App& app) {
    auto window = app.get_window(kPetWindowLabel);
    if (!window) return;
    auto visible = window->is_visible();
    if (visible && *visible) {
        (void)window->hide();
        return;
    }
    (void)window->show();
    (void)window->set_focus();
}

void handle_main_window_event(fw::Window& window, PetPlaceSaver* saver, fw::WindowEvent& event) {
    switch (event.kind) {
        case fw::WindowEventKind::Moved:
            if (saver) saver->moved(event.position, event.size);
            break;
        case fw::WindowEventKind::Resized:
            if (saver) saver->resized(event.position, event.size);
            break;
        case fw::WindowEventKind::CloseRequested:
            event.prevent_close();
            (void)window.hide();
            break;
        default:
            break;
    }
}

void handle_secondary_window_event(fw::Window& window, fw::WindowEvent& event) {
    if (event.kind != fw::WindowEventKind::CloseRequested) return;
    event.prevent_close();
    (void)window.hide();
}

}  // namespace quillet
