#pragma once
// The named actions of the menus: the pet's behaviour through "pet-mode", quitting, moving the
// pet window back to the bottom-right corner, and simulated pet events.
#include <array>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet {

inline constexpr const char* kPetModeEvent = "pet-mode";

// The kinds "simulate_all" sends, in order.
inline constexpr std::array<std::string_view, 8> kSimulateAllKinds{
    "eat", "drink", "litter", "sleep", "move", "groom", "play", "alert"};

// Carries out the action (compared exactly); unknown actions and failing steps do nothing.
// Always succeeds.
Status desktop_action(fw::App& app, const std::string& action);

}  // namespace quillet
