/*
 * Checks whether a URL starts on a base address's scheme and authority, compared byte for byte as
 * written.
 */
#include "net/service_origin.hpp"

namespace quillet::net {

bool on_service_origin(std::string_view url, std::string_view base) {
    auto scheme_end = base.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return false;
    auto authority_start = scheme_end + 3;
    auto authority_end = base.find_first_of("/?#", authority_start);
    if (authority_end == std::string_view::npos) authority_end = base.size();
    std::string_view authority = base.substr(authority_start, authority_end - authority_start);
    if (authority.empty() || authority.find_first_of("@\\") != std::string_view::npos) return false;
    std::string_view origin = base.substr(0, authority_end);
    if (!url.starts_with(origin)) return false;
    if (url.size() == origin.size()) return true;
    char next = url[origin.size()];
    return next == '/' || next == '?' || next == '#';
}

}  // namespace quillet::net
