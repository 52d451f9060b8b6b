#pragma once
// The AI service's base address and the addresses made from it. Start-up reads the override
// once and hands the address down with the client profiles.
#include <string>
#include <string_view>

namespace quillet::net {

// The override (DESKTOP_PET_AI_SERVER_URL's value; null when unset) when it is valid UTF-8
// (untrimmed; empty counts as set), else the built-in address; every trailing "/" removed.
std::string ai_service_base_url(const char* override_value);

// A media address sent by the AI service as a full address: "" for an empty text; an address
// starting with "http://", "https://" or "data:" (exact case) as it is; anything else, its
// leading "/" removed, joined to the service base address base.
std::string absolutize_media_url(std::string_view base, std::string_view text);

// The built-in address of the AI service (a build setting).
std::string builtin_ai_base_url();

// The host of a base address as the URL parser serialises it, the form trust checks compare;
// empty when the address does not parse or has no host.
std::string host_of_address(std::string_view address);

// The AI service host: the host of the built-in address.
std::string builtin_ai_service_host();

// "Bearer " followed by the token.
inline std::string bearer(const std::string& token) { return "Bearer " + token; }

}  // namespace quillet::net
