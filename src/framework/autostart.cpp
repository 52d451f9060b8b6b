/*
 * Builds the reg tool's argument list for the Run value: add writes the quoted program path,
 * delete removes it.
 */
#include "framework/autostart.hpp"

namespace quillet::fw {

std::vector<std::string> autostart_reg_command(bool enabled, std::string_view value_name,
                                               std::string_view program_path) {
    // Both forms end in /f, so reg overwrites or deletes without prompting.
    if (enabled) {
        return {"reg",
                "add",
                kAutostartRunKey,
                "/v",
                std::string(value_name),
                "/t",
                "REG_SZ",
                "/d",
                "\"" + std::string(program_path) + "\"",
                "/f"};
    }
    return {"reg", "delete", kAutostartRunKey, "/v", std::string(value_name), "/f"};
}

}  // namespace quillet::fw
