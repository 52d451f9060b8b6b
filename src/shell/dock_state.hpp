#pragma once
// The record of another application's window on whose edge the pet sits. Nothing in the
// program docks the pet, so the state stays empty; it is kept so the docking commands and the
// pages have a single source of truth.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet {

struct WindowDock {
    std::string application;
    std::string edge;  // "top", "left", "right" or "desktop_item"
};

// A lock over an optional dock. The lock can be marked broken (a holder failed while holding
// it): readers then see the state as empty and writers leave it unchanged.
class DockState {
  public:
    DockState() = default;
    DockState(const DockState&) = delete;
    DockState& operator=(const DockState&) = delete;

    // A copy of the dock, or nothing when empty or the lock is broken.
    std::optional<WindowDock> current() const {
        std::lock_guard lock(mutex_);
        if (broken_) return std::nullopt;
        return dock_;
    }

    // Stores a dock; a broken lock leaves the state unchanged. Returns whether it was stored.
    bool set(WindowDock dock) {
        std::lock_guard lock(mutex_);
        if (broken_) return false;
        dock_ = std::move(dock);
        return true;
    }

    // Empties the state; a broken lock leaves it unchanged. Returns whether it was emptied.
    bool clear() {
        std::lock_guard lock(mutex_);
        if (broken_) return false;
        dock_.reset();
        return true;
    }

    // Marks the lock unusable, as after a holder failed while holding it.
    void mark_broken() {
        std::lock_guard lock(mutex_);
        broken_ = true;
    }

    bool broken() const {
        std::lock_guard lock(mutex_);
        return broken_;
    }

  private:
    mutable std::mutex mutex_;
    std::optional<WindowDock> dock_;
    bool broken_ = false;
};

inline constexpr const char* kWindowDockFile = "window-dock.json";

// Result records of the docking commands, written with their keys in this order.
struct WindowDockResult {
    bool docked = false;
    std::string application;
    std::string edge;
    int32_t target_x = 0;
    int32_t target_y = 0;
};
struct DockPatrolResult {
    bool moved = false;
    std::string direction;
    int32_t target_x = 0;
    int32_t target_y = 0;
};
struct DockFollowResult {
    std::string status = "none";  // "none", "moved" or "lost"
    std::string application;
    std::string edge;
};
ojson to_json(const WindowDockResult& result);
ojson to_json(const DockPatrolResult& result);
ojson to_json(const DockFollowResult& result);

// The dock as a WindowDockResult: docked with the dock's application and edge, or not docked
// when the state is empty or its lock is broken. Never fails.
Result<ojson> current_window_dock(const DockState& dock_state);

// Empties the dock state and deletes the dock file. Never fails.
Status release_window_dock(fw::App& app, DockState& dock_state);

// Deletes "window-dock.json" in the roaming folder; every failure is ignored.
void remove_window_dock_file(fw::App& app);

}  // namespace quillet
