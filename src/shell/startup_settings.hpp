#pragma once
// The settings the program reads once when it starts: the build settings with the overrides
// the environment gives. Nothing below start-up reads the environment; these values go down
// with the client profiles and the updater's configuration.
//
// DESKTOP_PET_AI_SERVER_URL: the AI service's base address (valid UTF-8; empty counts as set).
// QUILLET_CA_FILE: an extra CA bundle trusted beside the system's, when not empty; else the
// build's. QUILLET_CONNECT_TO: comma-separated "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries
// that lead the service host names to another address (a local stand-in).
#include <functional>
#include <string>

#include "net/client_profiles.hpp"
#include "net/client_reach.hpp"

namespace quillet {

// A variable's value, null when it is not set (std::getenv for the program).
using EnvLookup = std::function<const char*(const char*)>;

struct StartupSettings {
    std::string ai_base_url;  // without a trailing "/"
    net::ClientReach reach;

    // The built-in profiles on this base address, every one with this reach.
    net::ClientProfiles client_profiles() const;
};

StartupSettings read_startup_settings(const EnvLookup& env);

}  // namespace quillet
