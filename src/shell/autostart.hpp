#pragma once
// Starting the program at sign-in. On Linux this is an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/quillet.desktop, whose launch line quotes the program's path so
// that no character in it can change what is run. The exact "reg" command line that keeps the
// value under the per-user Run key on Windows is kept as a function for that backend.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"

namespace quillet {

inline constexpr const char* kAutostartFailed = "设置开机启动失败";
inline constexpr const char* kAutostartRunKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kAutostartValueName = "Quillet";
inline constexpr const char* kAutostartEntryName = "quillet.desktop";

// The "reg" tool's command line, program name first, each element one argument.
std::vector<std::string> autostart_reg_command(bool enabled, std::string_view program_path);

// One argument of a desktop entry's Exec key: in double quotes with '"', '`', '$' and '\'
// escaped, then the key's own escaping of '\'. Control characters cannot be written safely,
// and '%' is not allowed inside a quoted argument: both are refused.
std::optional<std::string> quote_exec_argument(std::string_view argument);

// The autostart entry that starts program with no arguments; an error text for a path that no
// entry can start (one holding a control character or "%").
Result<std::string> autostart_desktop_entry(const std::filesystem::path& program);

// $XDG_CONFIG_HOME/autostart/quillet.desktop, or ~/.config/autostart/quillet.desktop when the
// variable is unset, empty or relative.
Result<std::filesystem::path> autostart_entry_path();

// The program file that the target of /proc/self/exe names. A running program whose file was
// replaced is named with " (deleted)" appended: then the file now at the original path, or an
// error text when there is none.
Result<std::filesystem::path> program_file_of_link(const std::filesystem::path& target);

// The full path of the running program file.
Result<std::filesystem::path> running_program_path();

// Writes (enabled) or deletes the entry at entry_path; deleting an absent entry succeeds.
Status set_autostart_entry(bool enabled, const std::filesystem::path& entry_path,
                           const std::filesystem::path& program);

// The command: starts or stops starting the running program at sign-in.
Status set_autostart(bool enabled);

}  // namespace quillet
