#pragma once
// The playback diagnostics log "pet-video-diagnostic.log" in the application log folder: one
// UTF-8 line per record, time, stage, source and detail separated by tabs, appended. It keeps
// to a few MiB as a desktop program's log does: a file that a record would take past 4 MiB is
// moved to "pet-video-diagnostic.log.1" (replacing the one before) and a new file begun.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet {

inline constexpr const char* kDiagnosticsLogFile = "pet-video-diagnostic.log";
inline constexpr const char* kPreviousLogSuffix = ".1";
inline constexpr std::size_t kDiagnosticsLogMaxBytes = 4 * 1024 * 1024;
// A field longer than this is cut at a character boundary, so that one record stays a line.
inline constexpr std::size_t kDiagnosticFieldMaxBytes = 16 * 1024;

// UTC in RFC 3339 with a +00:00 offset; a non-zero fraction of a second is written with the
// fewest of 3, 6 or 9 digits that hold it exactly.
std::string format_rfc3339_utc(std::chrono::system_clock::time_point time);

// Line feeds, carriage returns and tabs each become one space.
std::string clean_diagnostic_field(std::string_view text);

// The longest start of text of at most max_bytes that ends on a whole UTF-8 character.
std::string_view cut_at_character(std::string_view text, std::size_t max_bytes);

// One record: time, tab, stage, tab, source, tab, detail, line feed; each field cleaned and cut
// to kDiagnosticFieldMaxBytes.
std::string diagnostic_line(std::chrono::system_clock::time_point time, std::string_view stage,
                            std::string_view source, std::string_view detail);

// Appends line to the log at path in one write. When the file is not empty and the line would
// take it past max_bytes, the file is first moved to path + ".1" (or, should that fail, emptied)
// and the line begins a new one. Writers in other threads or processes take turns through a
// lock on the file, so one rotation never takes another's place. A name that is not a regular
// file is refused without waiting on it. Errors are the system's texts.
Status append_diagnostic_line(const std::filesystem::path& path, std::string_view line,
                              std::size_t max_bytes = kDiagnosticsLogMaxBytes);

// The command: appends one record stamped with the current time.
Status record_pet_video_diagnostic(fw::App& app, const std::string& stage,
                                   const std::string& source, const std::string& detail);

}  // namespace quillet
