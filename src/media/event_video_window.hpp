#pragma once
// open_event_video_window: the window "event-video" showing a media-service video address as a
// remote page, which gets no commands and no events.
#include <string>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "media/event_media.hpp"

namespace quillet::media {

inline constexpr std::string_view kEventVideoWindow = "event-video";

Status open_event_video_window(fw::App& app, const std::string& media_host, const std::string& url);

// Command: trusts the built-in media service host.
Status open_event_video_window(const fw::AppHandle& app, const std::string& url);

}  // namespace quillet::media
