#include "media/media_address.hpp"

#include <algorithm>
#include <optional>

#include "net/text.hpp"

#ifndef QUILLET_MEDIA_BASE_URL
#define QUILLET_MEDIA_BASE_URL "https://media.quillet.example"
#endif

namespace quillet::media {
namespace {

struct SchemeAndHost {
    std::string scheme;  // lower case
    std::string host;    // lower case
};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The scheme and host of an absolute address, read as browsers read them for the common forms;
// none when the address cannot be an absolute one. A host in a form this reader does not
// normalise (non-ASCII, percent-encoded, numeric IPv4 shorthands) keeps its raw text, so it
// never equals a plain host name and is refused rather than trusted.
std::optional<SchemeAndHost> scheme_and_host(std::string_view input) {
    // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
    auto edge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!input.empty() && edge(input.front())) input.remove_prefix(1);
    while (!input.empty() && edge(input.back())) input.remove_suffix(1);
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }
    auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = text[i];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    SchemeAndHost out{net::ascii_lower(std::string_view(text).substr(0, colon)), ""};
    constexpr std::string_view kSpecial[] = {"http", "https", "ws", "wss", "ftp"};
    if (std::ranges::find(kSpecial, out.scheme) == std::end(kSpecial)) return out;

    // Special schemes: any run of "/" and "\" starts the authority, which ends at the first
    // "/", "\", "?" or "#"; user information ends at its last "@".
    std::size_t start = colon + 1;
    while (start < text.size() && (text[start] == '/' || text[start] == '\\')) ++start;
    std::size_t end = text.find_first_of("/\\?#", start);
    std::string_view authority =
        std::string_view(text).substr(start, end == std::string::npos ? end : end - start);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (auto port_colon = authority.rfind(':');
        port_colon != std::string_view::npos && authority.find(']', port_colon) == authority.npos) {
        host = authority.substr(0, port_colon);
        std::string_view port = authority.substr(port_colon + 1);
        if (port.size() > 5 || !std::ranges::all_of(port, is_digit) ||
            (!port.empty() && std::stoul(std::string(port)) > 65535))
            return std::nullopt;
    }
    if (host.empty()) return std::nullopt;
    bool bracketed = host.front() == '[' && host.back() == ']';
    if (!bracketed && std::ranges::any_of(host, [](char c) {
            return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f ||
                   std::string_view("#/:<>?@[\\]^|").find(c) != std::string_view::npos;
        }))
        return std::nullopt;
    out.host = net::ascii_lower(host);
    return out;
}

}  // namespace

std::string media_service_base_url() { return QUILLET_MEDIA_BASE_URL; }

Result<std::string> check_media_url(std::string_view address, std::string_view base) {
    std::string working =
        address.starts_with('/') ? std::string(base) + std::string(address) : std::string(address);
    auto parsed = scheme_and_host(working);
    if (!parsed) return fail(std::string(kMediaAddressInvalid));
    // The base is ours; should it ever not parse, nothing is trusted.
    auto trusted = scheme_and_host(base);
    if (!trusted || trusted->host.empty() || parsed->scheme != "https" ||
        parsed->host != trusted->host)
        return fail(std::string(kMediaSourceUntrusted));
    return working;
}

}  // namespace quillet::media
