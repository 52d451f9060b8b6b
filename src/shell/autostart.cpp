#include "shell/autostart.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace quillet {

std::vector<std::string> autostart_reg_command(bool enabled, std::string_view program_path) {
    if (enabled) {
        return {"reg",
                "add",
                kAutostartRunKey,
                "/v",
                kAutostartValueName,
                "/t",
                "REG_SZ",
                "/d",
                "\"" + std::string(program_path) + "\"",
                "/f"};
    }
    return {"reg", "delete", kAutostartRunKey, "/v", kAutostartValueName, "/f"};
}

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

Result<std::string> autostart_desktop_entry(const std::filesystem::path& program) {
    const std::string path = program.string();
    // A literal "%" is written "%%", but desktops look the program up by the launch line's
    // first word before they expand it, so no entry starts a program whose path holds one.
    if (path.find('%') != std::string::npos)
        return fail("an autostart entry cannot start a program whose path holds \"%\": " + path);
    auto exec = quote_exec_argument(path);
    if (!exec) return fail("the program path contains control characters: " + path);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillet\n"
           "Exec=" +
           *exec +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

Result<std::filesystem::path> autostart_entry_path() {
    std::filesystem::path config;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return fail("cannot find the user's configuration folder");
        config = std::filesystem::path(home) / ".config";
    }
    return config / "autostart" / kAutostartEntryName;
}

Result<std::filesystem::path> program_file_of_link(const std::filesystem::path& target) {
    constexpr std::string_view kDeleted = " (deleted)";
    const std::string text = target.string();
    std::error_code error;
    if (!text.ends_with(kDeleted) || std::filesystem::exists(target, error)) return target;
    // The file was replaced or removed while the program runs (an upgrade does that); the
    // program now at the original path is the one to start.
    std::filesystem::path original = text.substr(0, text.size() - kDeleted.size());
    if (std::filesystem::is_regular_file(original, error)) return original;
    return fail("the running program file was removed: " + original.string());
}

Result<std::filesystem::path> running_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail(error.message());
    return program_file_of_link(path);
}

Status set_autostart_entry(bool enabled, const std::filesystem::path& entry_path,
                           const std::filesystem::path& program) {
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(entry_path, error);
        if (error) return fail(kAutostartFailed);
        return {};
    }
    auto entry = autostart_desktop_entry(program);
    if (!entry) return fail(entry.error());
    std::filesystem::create_directories(entry_path.parent_path(), error);
    if (error) return fail(kAutostartFailed);
    // Written beside the entry and renamed over it, so a session never sees half an entry.
    auto temporary = entry_path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << *entry;
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, error);
            return fail(kAutostartFailed);
        }
    }
    std::filesystem::rename(temporary, entry_path, error);
    if (error) {
        std::filesystem::remove(temporary, error);
        return fail(kAutostartFailed);
    }
    return {};
}

Status set_autostart(bool enabled) {
    auto entry_path = autostart_entry_path();
    if (!entry_path) return fail(entry_path.error());
    std::filesystem::path program;
    if (enabled) {
        auto running = running_program_path();
        if (!running) return fail(running.error());
        program = std::move(*running);
    }
    return set_autostart_entry(enabled, *entry_path, program);
}

}  // namespace quillet
