#include "shell/startup_settings.hpp"

#include <string_view>

#include "net/http_client.hpp"
#include "net/service_address.hpp"

namespace quillet {

net::ClientProfiles StartupSettings::client_profiles() const {
    net::ClientProfiles clients;
    clients.ai_base_url = ai_base_url;
    clients.reach_through(reach);
    return clients;
}

StartupSettings read_startup_settings(const EnvLookup& env) {
    StartupSettings settings;
    settings.ai_base_url = net::ai_service_base_url(env("DESKTOP_PET_AI_SERVER_URL"));
    if (const char* ca = env("QUILLET_CA_FILE"); ca != nullptr && *ca != '\0') {
        settings.reach.extra_ca_file = ca;
    } else {
        settings.reach.extra_ca_file = net::builtin_extra_ca_file();
    }
    if (const char* connect_to = env("QUILLET_CONNECT_TO"); connect_to != nullptr) {
        std::string_view entries(connect_to);
        while (!entries.empty()) {
            auto comma = entries.find(',');
            std::string_view entry = entries.substr(0, comma);
            if (!entry.empty()) settings.reach.connect_to.emplace_back(entry);
            entries.remove_prefix(comma == std::string_view::npos ? entries.size() : comma + 1);
        }
    }
    return settings;
}

}  // namespace quillet
