#pragma once
// The media service's base address and the check that lets only HTTPS addresses on the media
// service host reach the pages.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillet::media {

inline constexpr std::string_view kMediaAddressInvalid = "媒体地址无效";
inline constexpr std::string_view kMediaSourceUntrusted = "媒体来源不受信任";

// The media service's base address (config::media_service_base_url); its host is the one the
// pages' policy and the evidence checks trust.
std::string media_service_base_url();

// An address the page may show: a path beginning with "/" is joined to base (no separator
// added); the result must parse as an absolute address whose scheme is https and whose host is
// base's host exactly. Answers the working text itself (an absolute address unchanged), or
// kMediaAddressInvalid / kMediaSourceUntrusted.
Result<std::string> check_media_url(std::string_view address, std::string_view base);

// check_media_url against the built-in base address.
inline Result<std::string> check_media_url(std::string_view address) {
    return check_media_url(address, media_service_base_url());
}

}  // namespace quillet::media
