#pragma once
// The limits of each kind of client the program makes, with their defaults, and the AI
// service's base address the calls are built on. Start-up makes one table from the build
// settings and the environment's overrides and passes it down to the code that builds the
// clients; a test builds its own.
#include <chrono>
#include <string>

#include "net/http_client.hpp"
#include "net/service_address.hpp"

namespace quillet::net {

struct ClientProfiles {
    // The AI service's base address, without a trailing "/".
    std::string ai_base_url = ai_service_base_url(nullptr);
    // Sign-in, user profile, evidence images: 6 s connect, 12 s per wait, 4 MiB bodies.
    ClientProfile account{std::chrono::seconds(6), std::chrono::seconds(12), 4 * 1024 * 1024};
    // Chat stream, conversations, upload, typing care, manifests: 8 s, 30 s per wait, 8 MiB.
    ClientProfile chat{std::chrono::seconds(8), std::chrono::seconds(30)};
    // The camera list and playback addresses: 10 s connect, 10 s per wait.
    ClientProfile cameras{std::chrono::seconds(10), std::chrono::seconds(10)};
    // Animation bundles: 8 s to connect, 900 s for the answer and for every single read of its
    // body.
    ClientProfile animation_downloads{std::chrono::seconds(8), std::chrono::seconds(900)};
    // The animation-ready stream: 8 s to connect, no limit on the wait for the head or for any
    // read.
    ClientProfile animation_events{std::chrono::seconds(8), kNoLimit};

    // Sets the reach of every profile.
    void reach_through(const ClientReach& reach) {
        for (ClientProfile* profile :
             {&account, &chat, &cameras, &animation_downloads, &animation_events})
            profile->reach = reach;
    }
};

}  // namespace quillet::net
