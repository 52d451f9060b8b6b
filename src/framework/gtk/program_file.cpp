#include "framework/gtk/program_file.hpp"

#include <string_view>
#include <system_error>

namespace quillet::fw::gtk {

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

Result<std::filesystem::path> running_program_file() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("the program file cannot be found: " + error.message());
    return program_file_of_link(self);
}

}  // namespace quillet::fw::gtk
