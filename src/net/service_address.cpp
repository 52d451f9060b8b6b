/*
 * Builds the AI service's base address from an override or the built-in one, and joins media paths
 * the service sends to that base.
 */
#include "net/service_address.hpp"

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

std::string ai_service_base_url(const char* override_value) {
    std::string base = (override_value != nullptr && is_valid_utf8(override_value))
                           ? std::string(override_value)
                           : builtin_ai_base_url();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::string absolutize_media_url(std::string_view base, std::string_view text) {
    if (text.empty()) return "";
    if (text.starts_with("http://") || text.starts_with("https://") || text.starts_with("data:")) {
        return std::string(text);
    }
    auto first = text.find_first_not_of('/');
    std::string_view rest = first == std::string_view::npos ? "" : text.substr(first);
    return std::string(base) + "/" + std::string(rest);
}

}  // namespace quillet::net
