#pragma once
// Whether an address lies on the AI service's own origin, which alone may receive the sign-in.
#include <string>
#include <string_view>

namespace quillet::net {

// Whether url lies on the origin (scheme, host and port, as written) of the base address:
// it begins with that origin, followed by its end, "/", "?" or "#". An origin whose authority
// holds a user part or a backslash never matches, since readers disagree on such addresses.
bool on_service_origin(std::string_view url, std::string_view base);

}  // namespace quillet::net
