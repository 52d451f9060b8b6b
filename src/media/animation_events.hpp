#pragma once
// The animation-ready stream: one endless background connection to the AI service's event
// stream while a user is signed in, forwarding every announcement line to the pages as
// "custom-animation-ready".
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/auth_state.hpp"
#include "framework/app.hpp"
#include "net/client_profiles.hpp"

namespace quillet::media {

inline constexpr std::string_view kAnimationReadyEvent = "custom-animation-ready";

// The payload of one "data: " line: {type, petIdentityId, animationVersion, jobId, action,
// complete}, from a JSON object (each key optional, typed, given once) or an array of at most
// six values in that order; none when the line cannot be read.
std::optional<ojson> parse_animation_ready_event(std::string_view json_text);

struct AnimationEventsOptions {
    std::chrono::milliseconds signed_out_wait{3000};  // also after a stream that ended
    std::chrono::milliseconds failed_wait{5000};      // a connection failed or was refused
    std::size_t max_line_bytes = 1024 * 1024;         // a longer line is a read failure
    net::ClientProfile stream = net::ClientProfiles{}.animation_events;
    std::string ai_base_url = net::ClientProfiles{}.ai_base_url;
    // Tests end the loop: asked before every connection.
    std::function<bool()> keep_going;
};

// The loop: never returns unless options.keep_going says so.
void watch_animation_events(const fw::AppHandle& app, const account::AuthState& auth,
                            const AnimationEventsOptions& options = {});

// Thread body started once by the start-up worker: the loop with the animation_events profile
// and the base address of clients.
void animation_events_thread(fw::AppHandle app, account::AuthState auth,
                             net::ClientProfiles clients);

}  // namespace quillet::media
