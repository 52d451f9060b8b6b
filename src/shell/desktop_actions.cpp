#include "shell/desktop_actions.hpp"

#include "media/pet_events.hpp"
#include "shell/window_motion.hpp"

namespace quillet {

namespace {

// The outcome of a simulation is not looked at.
void simulate(fw::App& app, std::string_view kind) { (void)media::simulate_pet_event(app, kind); }

}  // namespace

Status desktop_action(fw::App& app, const std::string& action) {
    if (action == "idle" || action == "walk") {
        (void)app.emit(kPetModeEvent, action);
    } else if (action == "quit") {
        app.exit(0);
    } else if (action == "reset_position") {
        if (auto window = app.get_window(kPetWindowLabel)) {
            (void)place_pet_at_bottom_right(*window);
        }
    } else if (action == "simulate_eat") {
        simulate(app, "eat");
    } else if (action == "simulate_drink") {
        simulate(app, "drink");
    } else if (action == "simulate_play") {
        simulate(app, "play");
    } else if (action == "simulate_sleep") {
        simulate(app, "sleep");
    } else if (action == "simulate_all") {
        for (auto kind : kSimulateAllKinds) simulate(app, kind);
    }
    return {};
}

}  // namespace quillet
