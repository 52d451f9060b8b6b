#pragma once
// The program's managed values, registered in one place: the sign-in slots, the chat and dock
// states, and what the commands take as settings (client profiles, sign-in retry, install
// limits, thread spawner). Start-up and every test application register them through this one
// function, so a command finds each value it declares.
#include "account/auth_state.hpp"
#include "framework/app.hpp"
#include "shell/setup_app.hpp"

namespace quillet {

// Registers on app: an AuthState sharing auth's slots, an empty AiChatState and DockState, and
// setup's client profiles, sign-in retry, install limits and spawner.
void manage_program_values(fw::App& app, const account::AuthState& auth, const SetupOptions& setup);

}  // namespace quillet
