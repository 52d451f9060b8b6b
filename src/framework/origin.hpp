#pragma once
// The origin of a page's address ("scheme://host[:port]"): what the permission check of page
// calls and the delivery of events compare with the program's own origin, so both read an
// address the same way.
#include <string>
#include <string_view>

namespace quillet::fw {

// The scheme and the host, lower-cased, and the port when the address names one (without
// leading zeros); user information, path, query and fragment are not part of it. Empty for an
// address without a host or with a malformed scheme or port.
std::string origin_of(std::string_view url);

}  // namespace quillet::fw
