#pragma once
// The playback diagnostics log "pet-video-diagnostic.log" in the application log folder: one
// UTF-8 line per record, time, stage, source and detail separated by tabs, only ever appended.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet {

inline constexpr const char* kDiagnosticsLogFile = "pet-video-diagnostic.log";

// UTC in RFC 3339 with a +00:00 offset; a non-zero fraction of a second is written with the
// fewest of 3, 6 or 9 digits that hold it exactly.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// Line feeds, carriage returns and tabs each become one space.
std::string clean_diagnostic_field(std::string_view text);

// One record: time, tab, stage, tab, source, tab, detail, line feed.
std::string diagnostic_line(std::chrono::system_clock::time_point time, std::string_view stage,
                            std::string_view source, std::string_view detail);

// The command: appends one record stamped with the current time.
Status record_pet_video_diagnostic(fw::App& app, const std::string& stage,
                                   const std::string& source, const std::string& detail);

}  // namespace quillet
