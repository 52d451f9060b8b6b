/*
 * Plain data describing a tray icon: its image, tooltip, title and menu entries, plus the
 * callbacks that receive menu choices and mouse events on the icon.
 */
#pragma once
// Tray (notification-area) icon and its menu.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/geometry.hpp"

namespace quillet::fw {

struct MenuEntry {
    enum class Kind { Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;

    static MenuEntry item(std::string id, std::string text) {
        return {Kind::Item, std::move(id), std::move(text), true};
    }
    static MenuEntry separator() { return {Kind::Separator, {}, {}, true}; }
};

struct Menu {
    std::vector<MenuEntry> entries;
};

// A 32 x 32 (or other) RGBA image, 4 bytes a pixel, rows top to bottom.
struct RgbaImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
    bool valid() const {
        // The count is widened to size_t before multiplying. A 32 x 32 image needs exactly 32 * 32
        // * 4 = 4096 bytes, and any other length is invalid.
        return width > 0 && height > 0 && rgba.size() == size_t{width} * height * 4;
    }
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState button_state = MouseButtonState::Up;
    PhysicalPosition position;
};

struct TrayConfig {
    std::string id = "main";
    std::optional<RgbaImage> icon;  // absent: the icon shows no image
    std::string tooltip;
    std::string title;
    bool icon_as_template = false;
    Menu menu;
    bool show_menu_on_left_click = true;
    std::function<void(const std::string& item_id)> on_menu_event;
    std::function<void(const TrayIconEvent&)> on_icon_event;
};

}  // namespace quillet::fw
