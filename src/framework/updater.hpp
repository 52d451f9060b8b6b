#pragma once
// The self-updater: reads the release file at the configured release address, offers a release
// only when its version is newer than the running one and is the version that its signature's
// trusted comment names ("version:" field), downloads the new program and checks its minisign
// signature against the configured public key, and installs it by writing it beside the
// program (temporary name, mode 0755, flushed) and renaming it over the program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app_context.hpp"

namespace quillet::fw {

// One release, as the release file describes it for this platform.
struct Release {
    std::string version;
    std::string notes;
    std::string pub_date;
    std::string url;
    std::string signature;  // base64 of the text of the signature file of the program
};

// This build's key in the release file's "platforms": "linux-x86_64", "linux-aarch64".
std::string_view release_platform();

// Reads a release file: {"version", "notes", "pub_date", "platforms": {platform: {"url",
// "signature"}}}. "notes" and "pub_date" may be absent.
Result<Release> parse_release(std::string_view text, std::string_view platform);

inline constexpr std::size_t kMaxReleaseFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxProgramBytes = 512 * 1024 * 1024;

struct DownloadProgress {
    std::function<void(std::optional<uint64_t> length)> on_start;
    std::function<void(std::size_t length)> on_piece;
};

// Removes what an install cut short left beside the program: its temporary files
// (".<name>.update-" and six letters). Called at start, once this process is the only one.
void remove_update_leftovers(const std::filesystem::path& program);

class Updater {
  public:
    Updater(UpdaterConfig config, std::string current_version)
        : config_(std::move(config)), current_version_(std::move(current_version)) {}

    const std::string& current_version() const { return current_version_; }

    // The release at the first release address that answers, when its version is newer than
    // the running one; none when it is not.
    Result<std::optional<Release>> check(std::chrono::milliseconds timeout) const;

    // The release's program, once its signature has been checked.
    Result<std::string> download(const Release& release, std::chrono::milliseconds timeout,
                                 const DownloadProgress& progress = {}) const;

    // Checks the version and the signature once more, then replaces the file at program with
    // bytes. On failure the file at program is unchanged.
    Status install(const Release& release, std::string_view bytes,
                   const std::filesystem::path& program) const;

  private:
    Status newer(const Release& release) const;
    Status verified(const Release& release, std::optional<std::string_view> bytes) const;

    UpdaterConfig config_;
    std::string current_version_;
};

}  // namespace quillet::fw
