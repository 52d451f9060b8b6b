#pragma once
// Starting the program at the user's sign-in, as Windows keeps it: a value under the per-user
// Run key, written by the "reg" tool. A backend carries the registration out
// (Backend::set_autostart); the Linux one writes an XDG autostart entry
// (framework/gtk/xdg_autostart.hpp).
#include <string>
#include <string_view>
#include <vector>

namespace quillet::fw {

inline constexpr const char* kAutostartRunKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The "reg" tool's command line that adds (enabled) or deletes the value named value_name,
// program name first, each element one argument. The value is the program's path in double
// quotes, so that Windows starts exactly that file also when the path holds blanks.
std::vector<std::string> autostart_reg_command(bool enabled, std::string_view value_name,
                                               std::string_view program_path);

}  // namespace quillet::fw
