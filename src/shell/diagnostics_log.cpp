#include "shell/diagnostics_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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

std::string diagnostic_line(std::chrono::system_clock::time_point time, std::string_view stage,
                            std::string_view source, std::string_view detail) {
    std::string line = format_rfc3339_utc(time);
    line += '\t';
    line += clean_diagnostic_field(stage);
    line += '\t';
    line += clean_diagnostic_field(source);
    line += '\t';
    line += clean_diagnostic_field(detail);
    line += '\n';
    return line;
}

Status record_pet_video_diagnostic(fw::App& app, const std::string& stage,
                                   const std::string& source, const std::string& detail) {
    auto folder = app.paths().resolve(fw::BaseFolder::Log);
    if (!folder) return fail(folder.error());
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error) return fail(error.message());
    const auto path = *folder / kDiagnosticsLogFile;
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail(base::errno_text(errno));
    const std::string line =
        diagnostic_line(std::chrono::system_clock::now(), stage, source, detail);
    // One append per record; a short write is continued so the line is whole when it can be.
    if (auto wrote = base::write_all(fd.get(), line); !wrote) return wrote;
    if (::close(fd.release()) != 0 && errno != EINTR) return fail(base::errno_text(errno));
    return {};
}

}  // namespace quillet
