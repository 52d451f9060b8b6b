#include "shell/dock_state.hpp"

#include <unistd.h>

#include <filesystem>

namespace quillet {

ojson to_json(const WindowDockResult& result) {
    ojson out;
    out["docked"] = result.docked;
    out["application"] = result.application;
    out["edge"] = result.edge;
    out["targetX"] = result.target_x;
    out["targetY"] = result.target_y;
    return out;
}

ojson to_json(const DockPatrolResult& result) {
    ojson out;
    out["moved"] = result.moved;
    out["direction"] = result.direction;
    out["targetX"] = result.target_x;
    out["targetY"] = result.target_y;
    return out;
}

ojson to_json(const DockFollowResult& result) {
    ojson out;
    out["status"] = result.status;
    out["application"] = result.application;
    out["edge"] = result.edge;
    return out;
}

Result<ojson> current_window_dock(const DockState& dock_state) {
    WindowDockResult result;
    if (auto dock = dock_state.current()) {
        result.docked = true;
        result.application = std::move(dock->application);
        result.edge = std::move(dock->edge);
    }
    return to_json(result);
}

Status release_window_dock(fw::App& app, DockState& dock_state) {
    dock_state.clear();  // the lock is held only for the clearing, not across the deletion
    remove_window_dock_file(app);
    return {};
}

void remove_window_dock_file(fw::App& app) {
    auto folder = app.paths().resolve(fw::BaseFolder::Roaming);
    if (!folder) return;
    // unlink() removes files only: a folder of that name, even an empty one, stays.
    (void)::unlink((*folder / kWindowDockFile).c_str());
}

}  // namespace quillet
