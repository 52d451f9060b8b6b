/*
 * Tests read_startup_settings, which takes a lookup function instead of the real environment. It
 * reads the AI server URL, an extra CA file and connect-to overrides, falling back to the built-in
 * values, and spreads them into every client profile. A map stands in for the environment so that
 * each case sets only the variables it needs.
 */
#include "shell/startup_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "net/http_client.hpp"
#include "net/service_address.hpp"

namespace quillet {
namespace {

using Env = std::map<std::string, std::string>;

// A missing name answers nullptr, as getenv does. The returned pointers stay valid while the map
// lives.
StartupSettings read(const Env& env) {
    return read_startup_settings([&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

// Trailing slashes are stripped from the URL, and an empty URL is taken as given. A URL holding a
// byte that is not valid text falls back to the built-in one, and so does an empty CA file.
// Connect-to entries are split on commas with the empty ones dropped.
TEST(StartupSettings, TheBuildSettingsUnlessTheEnvironmentOverridesThem) {
    const std::string builtin = net::ai_service_base_url(nullptr);
    const auto builtin_ca = net::builtin_extra_ca_file();
    struct Case {
        Env env;
        std::string base;
        std::optional<std::string> ca;
        std::vector<std::string> connect_to;
    };
    const Case cases[] = {
        {{}, builtin, builtin_ca, {}},
        {{{"DESKTOP_PET_AI_SERVER_URL", "http://127.0.0.1:9///"}},
         "http://127.0.0.1:9",
         builtin_ca,
         {}},
        {{{"DESKTOP_PET_AI_SERVER_URL", ""}}, "", builtin_ca, {}},
        {{{"DESKTOP_PET_AI_SERVER_URL", "https://h\xff"}}, builtin, builtin_ca, {}},
        {{{"QUILLET_CA_FILE", ""}}, builtin, builtin_ca, {}},
        {{{"QUILLET_CA_FILE", "/tmp/ca.pem"}}, builtin, "/tmp/ca.pem", {}},
        {{{"QUILLET_CONNECT_TO", "a.example:443:127.0.0.1:1,,b.example:443:127.0.0.1:2,"}},
         builtin,
         builtin_ca,
         {"a.example:443:127.0.0.1:1", "b.example:443:127.0.0.1:2"}},
        {{{"QUILLET_CONNECT_TO", ""}}, builtin, builtin_ca, {}},
    };
    for (const Case& c : cases) {
        auto settings = read(c.env);
        // The first variable's name labels a failing case, or "(none)" when the map is empty.
        std::string what = c.env.empty() ? "(none)" : c.env.begin()->first;
        EXPECT_EQ(settings.ai_base_url, c.base) << what;
        EXPECT_EQ(settings.reach.extra_ca_file, c.ca) << what;
        EXPECT_EQ(settings.reach.connect_to, c.connect_to) << what;
    }
}

// Each of the five profiles gets the same reach as the settings but keeps its own default limits.
// The base URL loses its trailing slash.
TEST(StartupSettings, EveryClientProfileCarriesThemWithItsOwnLimits) {
    auto settings = read({{"DESKTOP_PET_AI_SERVER_URL", "https://ai.example/"},
                          {"QUILLET_CA_FILE", "/tmp/ca.pem"},
                          {"QUILLET_CONNECT_TO", "ai.example:443:127.0.0.1:9"}});
    const auto clients = settings.client_profiles();
    EXPECT_EQ(clients.ai_base_url, "https://ai.example");
    const net::ClientProfiles built_in;
    const std::pair<const net::ClientProfile*, const net::ClientProfile*> profiles[] = {
        {&clients.account, &built_in.account},
        {&clients.chat, &built_in.chat},
        {&clients.cameras, &built_in.cameras},
        {&clients.animation_downloads, &built_in.animation_downloads},
        {&clients.animation_events, &built_in.animation_events},
    };
    for (const auto& [profile, defaults] : profiles) {
        EXPECT_EQ(profile->reach, settings.reach);
        EXPECT_EQ(profile->connect_limit, defaults->connect_limit);
        EXPECT_EQ(profile->request_limit, defaults->request_limit);
        EXPECT_EQ(profile->body_limit, defaults->body_limit);
    }
}

}  // namespace
}  // namespace quillet
