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

// The place saved for the pet window at position with size. The page keeps the pet in the
// window's bottom-right corner and grows the window to the left and upwards around it for the
// menu, panels and notices, so that corner is where the user put the pet. It is saved as the
// top-left corner that a window of the start size (the size the window has when the next start
// restores it, before the page sizes it) has with the same bottom-right corner; for a pet of
// that size this is the pet's own square. A zero size counts as the start size.
SavedWindowPosition pet_place(fw::PhysicalPosition position, fw::PhysicalSize size,
                              fw::PhysicalSize start_size);

// Saves the pet's place as the window moves and resizes. Every move is written; a resize only
// when it changes the place (a window manager may report a move and the resize asked for with
// it as two events). Without a start size the window's own position is saved.
class PetPlaceSaver {
  public:
    PetPlaceSaver(std::filesystem::path path, std::optional<fw::PhysicalSize> start_size)
        : path_(std::move(path)), start_size_(start_size) {}
    void moved(fw::PhysicalPosition position, fw::PhysicalSize size);
    void resized(fw::PhysicalPosition position, fw::PhysicalSize size);

  private:
    SavedWindowPosition place_of(fw::PhysicalPosition position, fw::PhysicalSize size) const;
    void write(SavedWindowPosition place);

    std::filesystem::path path_;
    std::optional<fw::PhysicalSize> start_size_;
    std::optional<SavedWindowPosition> last_;
};

// Writes the position as the file's whole content; failures are ignored.
void save_window_position(const std::filesystem::path& path, int32_t x, int32_t y);

// Moves the window to the saved position when it fits one of the connected monitors; answers
// whether it did.
bool restore_window_position(fw::Window& window, const std::filesystem::path& path);

}  // namespace quillet
