#pragma once
// The pet window's saved position: written on every move, read back once at start-up and used
// only when more than 40 pixels of the window would lie inside a connected monitor's work area.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/window.hpp"

namespace quillet {

struct SavedWindowPosition {
    int32_t x = 0;
    int32_t y = 0;
    bool operator==(const SavedWindowPosition&) const = default;
};

inline constexpr const char* kWindowPositionFile = "window-position.json";

std::filesystem::path window_position_path(const std::filesystem::path& folder);

// Compact JSON, x first: {"x":1616,"y":736}.
std::string format_saved_position(SavedWindowPosition position);
// An object with "x" and "y" exactly once each (other keys ignored) or an array of exactly two,
// each a JSON integer in the signed 32-bit range; anything else is unusable.
std::optional<SavedWindowPosition> parse_saved_position(std::string_view text);

// Whether more than 40 pixels of a window at position with the given size lie inside the
// monitor's work area, horizontally and vertically.
bool position_fits_monitor(SavedWindowPosition position, fw::PhysicalSize size,
                           const fw::Monitor& monitor);

// Writes the position as the file's whole content; failures are ignored.
void save_window_position(const std::filesystem::path& path, int32_t x, int32_t y);

// Moves the window to the saved position when it fits one of the connected monitors; answers
// whether it did.
bool restore_window_position(fw::Window& window, const std::filesystem::path& path);

}  // namespace quillet
