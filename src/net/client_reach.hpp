#pragma once
// How a client reaches hosts beyond the plain rules. Start-up reads it once from the build
// settings and the environment and hands it to every client of the program.
#include <optional>
#include <string>
#include <vector>

namespace quillet::net {

struct ClientReach {
    // A CA bundle trusted beside the system's store.
    std::optional<std::string> extra_ca_file;
    // "HOST:PORT:CONNECT-HOST:CONNECT-PORT" entries: connections to HOST:PORT go to the other
    // address, while names and certificates are checked as usual (so a development run reaches
    // a local stand-in under the service host names).
    std::vector<std::string> connect_to;
    bool operator==(const ClientReach&) const = default;
};

}  // namespace quillet::net
