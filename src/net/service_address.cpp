#include "net/service_address.hpp"

#include <cstdlib>

#include "net/text.hpp"
#include "net/url.hpp"

#ifndef QUILLET_AI_BASE_URL
#define QUILLET_AI_BASE_URL "https://ai.quillet.example"
#endif

namespace quillet::net {

std::string builtin_ai_base_url() { return QUILLET_AI_BASE_URL; }

std::string host_of_address(std::string_view address) {
    auto url = parse_url(address);
    return url && url->host ? *url->host : std::string();
}

std::string builtin_ai_service_host() { return host_of_address(builtin_ai_base_url()); }

std::string ai_service_base_url() {
    const char* value = std::getenv("DESKTOP_PET_AI_SERVER_URL");
    std::string base =
        (value != nullptr && is_valid_utf8(value)) ? std::string(value) : builtin_ai_base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

}  // namespace quillet::net
