#pragma once
// Starting the program at the user's sign-in on Linux: an XDG autostart entry,
// $XDG_CONFIG_HOME/autostart/<name>.desktop, whose launch line quotes the program's path so
// that no character in it can change what is run. The backend's Backend::set_autostart.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillet::fw::gtk {

// One argument of a desktop entry's Exec key: in double quotes with '"', '`', '$' and '\'
// escaped, then the key's own escaping of '\'. Control characters cannot be written safely,
// and '%' is not allowed inside a quoted argument: both are refused.
std::optional<std::string> quote_exec_argument(std::string_view argument);

// The autostart entry named name that starts program with no arguments; an error text for a
// path that no entry can start (one holding a control character or "%").
Result<std::string> autostart_desktop_entry(std::string_view name,
                                            const std::filesystem::path& program);

// file_name in the autostart folder of the XDG configuration folder (xdg_base_folder).
Result<std::filesystem::path> xdg_autostart_entry_path(std::string_view file_name);

// Writes (enabled) the entry named name that starts program, or deletes it; deleting an absent
// entry succeeds. The entry is written beside its place and renamed over it, so a session never
// sees half an entry. Answers false when the file system refused (the entry cannot be written
// or removed), an error text when no entry can start program.
Result<bool> set_xdg_autostart_entry(bool enabled, const std::filesystem::path& entry_path,
                                     std::string_view name, const std::filesystem::path& program);

// The registration itself: the entry file_name in the XDG autostart folder, named name,
// starting program (enabled) or deleted. The program is the file at the path it started from:
// an update replaces that file, a removed one is an error.
Result<bool> set_xdg_autostart(bool enabled, std::string_view file_name, std::string_view name,
                               const Result<std::filesystem::path>& program);

}  // namespace quillet::fw::gtk
