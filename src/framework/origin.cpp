#include "framework/origin.hpp"

#include <cctype>

#include "base/ascii.hpp"

namespace quillet::fw {

namespace {

bool is_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
    for (char c : text) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

}  // namespace

std::string origin_of(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view scheme = url.substr(0, scheme_end);
    if (!is_scheme(scheme)) return {};
    std::string_view authority = url.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The last "@" is used, so user information that itself holds "@" is dropped whole.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);

    std::string_view host = authority, port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return {};
        host = authority.substr(0, close + 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return {};
        if (!rest.empty()) port = rest.substr(1);
    } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        // Without brackets the first colon splits host from port, so an unbracketed host with
        // further colons leaves a port containing a colon, which the digit check below rejects.
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return {};

    std::string origin = base::ascii_lower(scheme) + "://" + base::ascii_lower(host);
    if (port.empty()) return origin;
    // The limit is checked after each digit, so the number never overflows; "0080" gives 80,
    // "65536" gives empty text, and a colon with no digits after it gives the origin without a
    // port.
    unsigned long number = 0;
    for (char c : port) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return {};
        number = number * 10 + static_cast<unsigned long>(c - '0');
        if (number > 65535) return {};
    }
    return origin + ":" + std::to_string(number);
}

}  // namespace quillet::fw
