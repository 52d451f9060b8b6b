#pragma once
// Addresses parsed and serialised as browsers do (the WHATWG URL Standard): special schemes,
// hosts through UTS #46 domain-to-ASCII, IPv4 and IPv6 forms, percent-encoding sets, dot
// segments and file paths. Trust checks and cache names read addresses through this parser
// so that they see each address exactly as the HTTP client that later fetches
// `href()` does.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::net {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;
    std::string password;
    // The serialised host: a lower-case ASCII domain, dotted IPv4, "[...]" IPv6, an opaque
    // host or the empty host; none for addresses without an authority.
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    // A list of segments, or one opaque text for addresses such as "mailto:x".
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool is_special() const;
    std::string href() const;  // the whole serialisation
    std::string origin() const;
    std::string protocol() const { return scheme + ":"; }
    std::string hostname() const { return host.value_or(""); }
    std::string host_and_port() const;  // the standard's "host" getter
    std::string port_text() const;
    std::string pathname() const;
    std::string search() const;
    std::string hash() const;
};

// Parses UTF-8 input, relative to base when one is given. Answers none for a failure.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace quillet::net
