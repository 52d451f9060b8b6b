#include "media/media_address.hpp"

#include "config/app_config.hpp"
#include "net/url.hpp"

namespace quillet::media {

std::string media_service_base_url() { return std::string(config::media_service_base_url()); }

Result<std::string> check_media_url(std::string_view address, std::string_view base) {
    std::string working =
        address.starts_with('/') ? std::string(base) + std::string(address) : std::string(address);
    // Read as the page that shows the address reads it.
    auto parsed = net::parse_url(working);
    if (!parsed) return fail(std::string(kMediaAddressInvalid));
    // The base is ours; should it ever not parse, nothing is trusted.
    auto trusted = net::parse_url(base);
    if (!trusted || !trusted->host || trusted->host->empty() || parsed->scheme != "https" ||
        parsed->host != trusted->host)
        return fail(std::string(kMediaSourceUntrusted));
    return working;
}

}  // namespace quillet::media
