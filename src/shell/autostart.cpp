/*
 * Asks the backend to change the sign-in registration: an error keeps its own text, and a false
 * answer becomes kAutostartFailed.
 */
#include "shell/autostart.hpp"

namespace quillet {

Status set_autostart(fw::App& app, bool enabled) {
    auto changed = app.backend().set_autostart(enabled);
    if (!changed) return fail(changed.error());
    if (!*changed) return fail(kAutostartFailed);
    return {};
}

}  // namespace quillet
