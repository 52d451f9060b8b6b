#pragma once
// Starting the program at the user's sign-in, as each platform keeps it: on Windows a value
// under the per-user Run key, written by the "reg" tool; on Linux an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop, whose launch line quotes the program's path so
// that no character in it can change what is run. The backends carry it out
// (Backend::set_autostart); the rules are here, as functions of their inputs.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace quillet::fw {

inline constexpr const char* kAutostartRunKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// The "reg" tool's command line that adds (enabled) or deletes the value named value_name,
// program name first, each element one argument. The value is the program's path in double
// quotes, so that Windows starts exactly that file also when the path holds blanks.
std::vector<std::string> autostart_reg_command(bool enabled, std::string_view value_name,
                                               std::string_view program_path);

// One argument of a desktop entry's Exec key: in double quotes with '"', '`', '$' and '\'
// escaped, then the key's own escaping of '\'. Control characters cannot be written safely,
// and '%' is not allowed inside a quoted argument: both are refused.
std::optional<std::string> quote_exec_argument(std::string_view argument);

// The autostart entry named name that starts program with no arguments; an error text for a
// path that no entry can start (one holding a control character or "%").
Result<std::string> autostart_desktop_entry(std::string_view name,
                                            const std::filesystem::path& program);

// $XDG_CONFIG_HOME/autostart/file_name, or ~/.config/autostart/file_name when the variable is
// unset, empty or relative.
Result<std::filesystem::path> xdg_autostart_entry_path(std::string_view file_name);

// Writes (enabled) the entry named name that starts program, or deletes it; deleting an absent
// entry succeeds. The entry is written beside its place and renamed over it, so a session never
// sees half an entry. Answers false when the file system refused (the entry cannot be written
// or removed), an error text when no entry can start program.
Result<bool> set_xdg_autostart_entry(bool enabled, const std::filesystem::path& entry_path,
                                     std::string_view name, const std::filesystem::path& program);

// The Linux registration, Backend::set_autostart of a desktop backend: the entry file_name in
// the XDG autostart folder, named name, starting program (enabled) or deleted. The program is
// the file at the path it started from: an update replaces that file, a removed one is an
// error.
Result<bool> set_xdg_autostart(bool enabled, std::string_view file_name, std::string_view name,
                               const Result<std::filesystem::path>& program);

}  // namespace quillet::fw
