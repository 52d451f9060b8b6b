#pragma once
// Evidence images and event videos from the cloud services, for the pages: the trust check on
// the parsed address, the image cache (read through) and the video copy, answered as a data
// URL (images) or base64 text (videos). The fetching functions touch no window and may run on
// any thread, several at once: concurrent calls for one image share one fetch, and every
// cache file is written under a temporary name of its own and renamed into place.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/auth_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/paths.hpp"
#include "net/client_profiles.hpp"
#include "net/url.hpp"

namespace quillet::media {

inline constexpr std::uint64_t kMaxEventImageBytes = 5 * 1024 * 1024;
inline constexpr std::uint64_t kMaxEventVideoBytes = 50 * 1024 * 1024;

// The three build-time hosts the commands trust.
struct TrustedHosts {
    std::string ai;
    std::string media;
    std::string web;
};
TrustedHosts builtin_trusted_hosts();

// Scheme exactly "https" and a host equal to one of hosts; nothing else is looked at.
bool is_trusted_url(const net::Url& url, const std::vector<std::string>& hosts);

// The image cache's file name for an address: the lower-case hexadecimal SHA-256 of the whole
// address as it is fetched (the parser's serialisation without the fragment), so each
// address has a file of its own, followed by "." and the extension of the last path segment
// when that is 1 to 8 ASCII letters and digits ("current.png" gives "<digest>.png").
std::string event_image_cache_name(const net::Url& url);

// The ASCII letters, digits and "-" of an event id.
std::string sanitize_event_id(std::string_view event_id);

// Standard base64 (with padding).
std::string encode_base64(std::string_view bytes);

// The video client's limit, on the wait for the answer and again on reading the whole body.
inline constexpr std::chrono::milliseconds kEventVideoLimit = std::chrono::seconds(60);

// What the fetching commands need from the program, so tests can give their own.
struct EventMediaContext {
    TrustedHosts hosts;
    const fw::PathService* paths = nullptr;
    std::optional<std::string> token;
    std::chrono::milliseconds video_limit = kEventVideoLimit;
    net::ClientProfile image_client = net::ClientProfiles{}.account;
};

Result<std::string> prepare_event_image(const EventMediaContext& context, const std::string& url);
Result<std::string> prepare_event_video(const EventMediaContext& context,
                                        const std::string& event_id, const std::string& url);

// Commands.
Result<std::string> prepare_event_image(const net::ClientProfiles& clients,
                                        const fw::AppHandle& app,
                                        const std::shared_ptr<account::AuthState>& auth,
                                        const std::string& url);
// The video client reaches hosts as the account profile of clients does.
Result<std::string> prepare_event_video(const net::ClientProfiles& clients,
                                        const fw::AppHandle& app,
                                        const std::shared_ptr<account::AuthState>& auth,
                                        const std::string& event_id, const std::string& url);

}  // namespace quillet::media
