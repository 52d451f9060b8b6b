#include "shell/diagnostics_log.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/posix_io.hpp"

namespace quillet {

std::string format_rfc3339_utc(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto nanos = duration_cast<nanoseconds>(time.time_since_epoch());
    auto seconds = floor<std::chrono::seconds>(nanos);
    const auto fraction = static_cast<long long>((nanos - seconds).count());  // 0..999999999
    const auto days = floor<std::chrono::days>(seconds);
    const year_month_day date{sys_days(days)};
    const hh_mm_ss<std::chrono::seconds> clock{seconds - days};
    char text[48];
    int length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lld",
                               static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                               static_cast<unsigned>(date.day()),
                               static_cast<long long>(clock.hours().count()),
                               static_cast<long long>(clock.minutes().count()),
                               static_cast<long long>(clock.seconds().count()));
    std::string out(text, static_cast<std::size_t>(length));
    if (fraction != 0) {
        if (fraction % 1000000 == 0) {
            std::snprintf(text, sizeof text, ".%03lld", fraction / 1000000);
        } else if (fraction % 1000 == 0) {
            std::snprintf(text, sizeof text, ".%06lld", fraction / 1000);
        } else {
            std::snprintf(text, sizeof text, ".%09lld", fraction);
        }
        out += text;
    }
    out += "+00:00";
    return out;
}

std::string clean_diagnostic_field(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    return out;
}

std::string_view cut_at_character(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    std::size_t end = max_bytes;
    // Back over the continuation bytes (10xxxxxx) of a character that would be cut.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string diagnostic_line(std::chrono::system_clock::time_point time, std::string_view stage,
                            std::string_view source, std::string_view detail) {
    std::string line = format_rfc3339_utc(time);
    for (std::string_view field : {stage, source, detail}) {
        line += '\t';
        line += clean_diagnostic_field(cut_at_character(field, kDiagnosticFieldMaxBytes));
    }
    line += '\n';
    return line;
}

Status append_diagnostic_line(const std::filesystem::path& path, std::string_view line,
                              std::size_t max_bytes) {
    const std::filesystem::path previous = path.string() + kPreviousLogSuffix;
    // A few turns at most: each is lost only to another writer's rotation.
    constexpr int kTurns = 8;
    for (int turn = 0;; ++turn) {
        // Non-blocking, so that a FIFO at the name is refused instead of waited on; the flag
        // changes nothing for a regular file.
        base::Fd fd(::open(
            path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
        if (!fd) return fail(base::errno_text(errno));
        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0) return fail(base::errno_text(errno));
        if (!S_ISREG(opened.st_mode)) return fail(std::string(base::kNotRegularFileText));
        int locked;
        do {
            locked = ::flock(fd.get(), LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        if (locked == 0 && turn < kTurns) {
            // Another writer may have moved the file away while this one waited for it.
            struct stat named {};
            if (::stat(path.c_str(), &named) != 0 || named.st_ino != opened.st_ino ||
                named.st_dev != opened.st_dev)
                continue;
        }
        struct stat now {};
        if (::fstat(fd.get(), &now) != 0) return fail(base::errno_text(errno));
        const auto size = static_cast<std::uintmax_t>(now.st_size);
        if (size > 0 && size + line.size() > max_bytes) {
            if (turn < kTurns && ::rename(path.c_str(), previous.c_str()) == 0) continue;
            // The older file's name is taken by something that cannot be replaced: the oldest
            // part dropped is then all of it.
            if (::ftruncate(fd.get(), 0) != 0) return fail(base::errno_text(errno));
        }
        if (auto wrote = base::write_all(fd.get(), line); !wrote) return wrote;
        return fd.close();
    }
}

Status record_pet_video_diagnostic(fw::App& app, const std::string& stage,
                                   const std::string& source, const std::string& detail) {
    auto folder = app.paths().resolve(fw::BaseFolder::Log);
    if (!folder) return fail(folder.error());
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return fail(error.message());
    return append_diagnostic_line(
        *folder / kDiagnosticsLogFile,
        diagnostic_line(std::chrono::system_clock::now(), stage, source, detail));
}

}  // namespace quillet
