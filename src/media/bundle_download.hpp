#pragma once
// What both custom-animation install paths share: the bundle record of the manifest, the
// download client, the resumable download of one bundle into its partial file (hashed with
// SHA-256 on the way), the folder count that checks an unpacked action, and the progress event
// "custom-animation-progress".
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"
#include "media/install_limits.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"

namespace quillet::media {

inline constexpr std::string_view kProgressEvent = "custom-animation-progress";

// One downloadable zip named by the manifest. url and sha256 are taken only when they are JSON
// strings; size_bytes only when it is a whole JSON number from 0 up, else 0 (not stated).
struct AnimationBundle {
    std::optional<std::string> url;
    std::optional<std::string> sha256;
    std::uint64_t size_bytes = 0;
};
AnimationBundle read_animation_bundle(const ojson& value);

struct BundleDownload {
    std::string sha256;  // 64 lowercase hexadecimal characters, of the whole partial file
    std::uint64_t received_bytes = 0;
    std::uint64_t total_bytes = 0;
};

// Downloads url into partial, continuing from the bytes it already holds with a "Range"
// request, and answers the digest of the whole file. A partial file longer than a stated size
// starts over; one exactly that long is not fetched again. A 416 to the ranged request takes
// the held bytes as the whole file when its "Content-Range" ("bytes */N") says they are, and
// otherwise drops them and asks once more from the first byte; so does a 2xx answer to it
// that names a content coding (its bytes are coded). A body may run past the stated size,
// since the caller's digest check decides, but one that passes twice that size plus 16 MiB
// fails as endless, and so does one that passes what the bundle may unpack to
// (limits.max_action_bytes or max_set_bytes) plus 16 MiB, whatever size is stated. A partial
// file cut as endless, or one that cannot be written (a full disk), is removed; one cut by the
// network is kept for the next sync to resume. Only a regular file at the partial file's name
// is read; a FIFO or a link there is replaced. The sign-in is sent only to the
// AI service's own origin.
// action: the one action whose bundle this is, or none for the whole set; the two differ in
// their texts and first percent. client: one of the animation_downloads profile; ai_base_url:
// the AI service's base address, which a relative url is joined to. The writes
// take their bytes from the limits' disk room. Emits "downloading" progress before the body
// and after every read.
Result<BundleDownload> download_bundle_to_file(
    const std::optional<std::string>& action, fw::App& app, std::string_view pet_identity_id,
    const std::string& token, const std::string& url, std::uint64_t size_bytes,
    const std::filesystem::path& partial, const net::HttpClient& client,
    std::string_view ai_base_url, const InstallLimits& limits);

// The number of entries of the folder's listing, files and folders alike; the listing's error
// text when it cannot be listed (a missing folder included).
Result<std::uint64_t> count_dir_entries(const std::filesystem::path& folder);

// 0 when total is 0; otherwise received * 100 / total (the product saturating), at most 100.
std::uint8_t byte_percent(std::uint64_t received, std::uint64_t total);

// Emits "custom-animation-progress" to every page: {petIdentityId, stage, percent,
// receivedBytes, totalBytes, message}. A failed emit is ignored.
void emit_animation_progress(fw::App& app, std::string_view pet_identity_id, std::string_view stage,
                             std::uint8_t percent, std::uint64_t received_bytes,
                             std::uint64_t total_bytes, std::string_view message);

// Writes all n bytes to the descriptor, taking them from room (ENOSPC once it is full); the
// system's text on failure.
Status write_all(int fd, const char* data, std::size_t n, const DiskRoom& room);

}  // namespace quillet::media
