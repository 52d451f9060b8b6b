#pragma once
// The named commands of the pages: each with its arguments in decoding order, its mode and its
// body. Commands whose bodies are not built yet are absent and answer "Command {name} not
// found" until they are added here, one line each.
#include "framework/app.hpp"
#include "shell/command_bridge.hpp"
#include "shell/dock_state.hpp"

namespace quillet::bridge {

// The commands answered without work.
DockPatrolResult patrol_docked_window(const fw::AppHandle& app,
                                      const std::shared_ptr<DockState>& dock_state);
DockFollowResult follow_docked_window(const fw::AppHandle& app,
                                      const std::shared_ptr<DockState>& dock_state);
WindowDockResult dock_pet_to_nearest_window(const fw::AppHandle& app,
                                            const std::shared_ptr<DockState>& dock_state,
                                            int32_t visual_width, int32_t visual_height);
bool should_quiet_for_fullscreen(const fw::AppHandle& app);
void reconnect_event_service(const fw::AppHandle& app,
                             const std::shared_ptr<account::AuthState>& auth);
void refresh_today_events(const fw::AppHandle& app,
                          const std::shared_ptr<account::AuthState>& auth);

// Builds the program's table.
CommandTable build_command_table();

// The program's table, built once.
const CommandTable& command_table();

}  // namespace quillet::bridge
