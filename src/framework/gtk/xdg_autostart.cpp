#include "framework/gtk/xdg_autostart.hpp"

#include <system_error>

#include "base/file_writer.hpp"
#include "framework/gtk/xdg_paths.hpp"

namespace quillet::fw::gtk {

std::optional<std::string> quote_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || c == '%') return std::nullopt;
        switch (c) {
            // Each escape of the launch line is escaped once more for the key's string value,
            // which is unescaped first.
            case '"':
            case '`':
            case '$':
                quoted += "\\\\";
                quoted += c;
                break;
            case '\\':
                quoted += "\\\\\\\\";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

Result<std::string> autostart_desktop_entry(std::string_view name,
                                            const std::filesystem::path& program) {
    const std::string path = program.string();
    // A literal "%" is written "%%", but desktops look the program up by the launch line's
    // first word before they expand it, so no entry starts a program whose path holds one.
    if (path.find('%') != std::string::npos)
        return fail("an autostart entry cannot start a program whose path holds \"%\": " + path);
    auto exec = quote_exec_argument(path);
    if (!exec) return fail("the program path contains control characters: " + path);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           std::string(name) +
           "\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> xdg_autostart_entry_path(std::string_view file_name) {
    auto config = xdg_base_folder(XdgBase::Config);
    if (!config) return config;
    return *config / "autostart" / file_name;
}

Result<bool> set_xdg_autostart_entry(bool enabled, const std::filesystem::path& entry_path,
                                     std::string_view name, const std::filesystem::path& program) {
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(entry_path, error);
        return !error;
    }
    auto entry = autostart_desktop_entry(name, program);
    if (!entry) return fail(entry.error());
    std::filesystem::create_directories(entry_path.parent_path(), error);
    if (error) return false;
    base::WriteFileOptions options;
    options.temporary = entry_path.filename().string() + ".tmp";
    return base::write_file_durably(entry_path, *entry, options).has_value();
}

Result<bool> set_xdg_autostart(bool enabled, std::string_view file_name, std::string_view name,
                               const Result<std::filesystem::path>& program) {
    auto entry = xdg_autostart_entry_path(file_name);
    if (!entry) return fail(entry.error());
    if (!enabled) return set_xdg_autostart_entry(false, *entry, name, {});
    if (!program) return fail(program.error());
    std::error_code error;
    if (!std::filesystem::is_regular_file(*program, error))
        return fail("the running program file was removed: " + program->string());
    return set_xdg_autostart_entry(true, *entry, name, *program);
}

}  // namespace quillet::fw::gtk
