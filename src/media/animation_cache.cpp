/*
 * Answers the pages' animation commands from the on-disk cache under the roaming folder. The sync
 * tries a download first and falls back to the newest cached version folder. The cached load trims
 * the id and reads that newest folder after putting back any interrupted swaps. The frames command
 * lists one action's PNG files, sorts them by name and turns each into a base64 data URL. Frame
 * reads are bounded twice, by a size pass over lstat and by capped reads, so both the per-frame
 * and per-action limits hold.
 */
#include "media/animation_cache.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/file_reader.hpp"
#include "media/action_install.hpp"
#include "media/animation_download.hpp"
#include "media/bundle_download.hpp"
#include "media/frame_picture.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace fs = std::filesystem;
using Outcome = Result<std::optional<InstalledAnimation>>;

namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";

// Staging folders carry this suffix, so a half-built set is never picked as the newest version.
bool ends_with_staging(const std::string& name) { return name.ends_with(".downloading"); }

// Used both when the size pass finds the sum over the action limit and when a capped read stops
// because the remaining action budget, not the per-frame cap, was reached.
std::string frames_too_large_text(const InstallLimits& limits) {
    return "frames exceed " + std::to_string(limits.max_action_bytes) + " bytes";
}

}  // namespace

Outcome sync_custom_pet_animations(const net::ClientProfiles& clients, const InstallLimits& limits,
                                   const fw::AppHandle& app,
                                   const std::shared_ptr<account::AuthState>& auth,
                                   const std::string& pet_identity_id) {
    auto downloaded = download_custom_animation(clients, limits, *app, *auth, pet_identity_id);
    if (downloaded && *downloaded) return downloaded;
    auto cached = load_latest_cached_animation(*app, pet_identity_id);
    // The cache answers when the download succeeded with nothing, when the cache read failed, or
    // when it found a version; only a failed download with nothing cached is left, so a cached
    // version hides a network failure.
    if (downloaded || !cached || *cached) return cached;
    emit_animation_progress(*app, pet_identity_id, "failed", 0, 0, 0, downloaded.error());
    return fail(downloaded.error());
}

Outcome load_cached_custom_pet_animations(const fw::AppHandle& app,
                                          const std::string& pet_identity_id) {
    std::string trimmed(net::trim_unicode(pet_identity_id));
    // A blank id answers none before any path is resolved.
    if (trimmed.empty()) return std::optional<InstalledAnimation>();
    return load_latest_cached_animation(*app, trimmed);
}

Outcome load_latest_cached_animation(fw::App& app, const std::string& pet_identity_id) {
    auto roaming = app.paths().resolve(fw::BaseFolder::Roaming);
    if (!roaming) return fail(roaming.error());
    // An unsafe id answers none rather than failing, so only resolving the roaming folder can fail
    // this call.
    if (!is_safe_folder_name(pet_identity_id)) return std::optional<InstalledAnimation>();
    fs::path pet_folder = *roaming / kAnimationsFolder / pet_identity_id;
    // An install that the program left between two moves is put back first, so that a crash
    // does not leave the pet without its animation until the next sync online.
    restore_interrupted_whole_set(pet_folder);
    std::error_code ec;
    // A missing pet folder sets ec, the loop never runs and the answer is none.
    fs::directory_iterator it(pet_folder, ec), end;
    std::optional<std::string> newest;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
        std::string name = it->path().filename().string();
        if (ends_with_staging(name)) continue;
        // Plain byte comparison of names: "9" beats "10", so newest means the greatest name, not
        // the highest number.
        if (!newest || name > *newest) newest = std::move(name);
    }
    if (!newest) return std::optional<InstalledAnimation>();
    restore_interrupted_action_swaps(pet_folder / *newest);
    return read_installed_animation(pet_folder / *newest, *newest);
}

Result<std::vector<std::string>> load_custom_pet_animation_frames(
    const InstallLimits& limits, const fw::AppHandle& app, const std::string& pet_identity_id,
    const std::string& animation_version, const std::string& action) {
    // Each part becomes a path component, so all three must pass is_safe_folder_name before any
    // path is built.
    for (const std::string* part : {&pet_identity_id, &animation_version, &action}) {
        if (!is_safe_folder_name(*part)) return fail("专属动作标识无效");
    }
    auto roaming = app->paths().resolve(fw::BaseFolder::Roaming);
    if (!roaming) return fail(roaming.error());
    fs::path folder =
        *roaming / kAnimationsFolder / pet_identity_id / animation_version / "frames" / action;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return fail("读取专属动作帧失败：" + ec.message());
    std::vector<fs::path> frames;
    for (; !ec && it != end; it.increment(ec)) {
        // Only the extension is checked here; entries that are not regular files are refused
        // later, when read.
        if (has_png_extension(it->path().filename().native())) frames.push_back(it->path());
    }
    if (frames.empty()) return fail("专属动作帧为空");
    // Sorted by native bytes, so "001.png" comes before "010.png", but "10.png" comes before
    // "2.png".
    std::sort(frames.begin(), frames.end(),
              [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return read_frame_data_urls(frames, limits);
}

Result<std::vector<std::string>> read_frame_data_urls(const std::vector<fs::path>& files,
                                                      const InstallLimits& limits) {
    // The sizes first, from the folder alone: frames past the bounds are refused before any is
    // read (a file that is no regular one fails when it is read).
    std::uint64_t total = 0;
    for (const auto& file : files) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > limits.max_frame_bytes) return fail(std::string(base::kFileTooLargeText));
        total += size;
        // With max_action_bytes 100, frames of 60 and 50 bytes fail on the second before either is
        // read.
        if (total > limits.max_action_bytes) return fail(frames_too_large_text(limits));
    }
    std::vector<std::string> urls;
    urls.reserve(files.size());
    // Each read is capped at the smaller of the per-frame limit and what remains, so a file that
    // grew after lstat still cannot push the total past max_action_bytes.
    std::uint64_t left = limits.max_action_bytes;
    for (const auto& file : files) {
        // Never blocks on what stands at the name: a FIFO, a device, a folder or a link is
        // refused unread.
        auto bytes = base::read_file(file, std::min(limits.max_frame_bytes, left), false);
        if (!bytes) {
            if (bytes.error() == base::kFileTooLargeText && left < limits.max_frame_bytes)
                return fail(frames_too_large_text(limits));
            return fail(bytes.error());
        }
        left -= bytes->size();
        if (auto fault = frame_picture_fault(*bytes, limits.max_frame_side)) return fail(*fault);
        std::string url(kDataUrlPrefix);
        std::size_t prefix = url.size();
        // Four characters per three bytes rounded up, plus one for the NUL that EVP_EncodeBlock
        // writes: 10 bytes need 4*4+1 = 17.
        url.resize(prefix + 4 * ((bytes->size() + 2) / 3) + 1);
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + prefix),
                                      reinterpret_cast<const unsigned char*>(bytes->data()),
                                      static_cast<int>(bytes->size()));
        // The returned count excludes the NUL, so the URL ends at the last base64 character.
        url.resize(prefix + static_cast<std::size_t>(written));
        urls.push_back(std::move(url));
    }
    return urls;
}

}  // namespace quillet::media
