#include "media/bundle_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "base/posix_io.hpp"
#include "media/sha256.hpp"
#include "net/service_address.hpp"
#include "net/service_origin.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kRehashRead = 1024 * 1024;
constexpr std::size_t kBodyRead = 64 * 1024;
// Room a body may take beyond twice a stated size before it counts as endless.
constexpr std::uint64_t kOversizeRoom = 16 * 1024 * 1024;

// The most bytes a body may bring the partial file to: the manifest's size may be wrong, and
// the digest decides, but a body far above it is endless; so is one past what the bundle may
// unpack to, with room for the archive's own records, whatever size is stated (none, or one
// far past the bound).
std::uint64_t endless_body_bound(std::uint64_t size_bytes, std::uint64_t bundle_bound) {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t bound =
        bundle_bound > kMax - kOversizeRoom ? kMax : bundle_bound + kOversizeRoom;
    if (size_bytes == 0 || size_bytes > (kMax - kOversizeRoom) / 2) return bound;
    return std::min(bound, size_bytes * 2 + kOversizeRoom);
}

// Opens the partial file for writing: appended to when it holds bytes, else made anew in place
// of whatever stood at its name (a FIFO or a link left there is replaced, never opened).
Result<base::Fd> open_partial(const fs::path& partial, bool append) {
    if (!append && ::unlink(partial.c_str()) != 0 && errno != ENOENT)
        return fail(base::errno_text(errno));
    int flags =
        O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (append ? O_APPEND : O_CREAT | O_EXCL);
    base::Fd out(::open(partial.c_str(), flags, 0644));
    if (!out) {
        if (errno == ELOOP || errno == ENXIO) return fail(std::string(base::kNotRegularFileText));
        return fail(base::errno_text(errno));
    }
    struct stat info {};
    if (::fstat(out.get(), &info) != 0) return fail(base::errno_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(std::string(base::kNotRegularFileText));
    int status = ::fcntl(out.get(), F_GETFL);
    if (status >= 0) ::fcntl(out.get(), F_SETFL, status & ~O_NONBLOCK);
    return out;
}

// The texts of one action's download, or of the whole set's.
struct Texts {
    std::string progress, send, range, read;
    std::string status(int code) const { return status_prefix + std::to_string(code); }
    std::string status_prefix;
};

Texts texts_of(const std::optional<std::string>& action) {
    if (action) {
        const std::string& a = *action;
        return Texts{"正在下载 " + a + " 动作", "下载 " + a + " 动作失败",
                     "动作断点位置不匹配，请稍后重试", "读取 " + a + " 动作失败",
                     "下载 " + a + " 动作失败：HTTP "};
    }
    return Texts{"正在续传专属动作，当前继续使用Pombiloo猫", "下载 PNG 帧压缩包失败",
                 "动画服务返回的断点位置不匹配，请稍后重试",
                 "读取 PNG 帧压缩包失败，可稍后继续下载", "下载 PNG 帧压缩包失败：HTTP "};
}

// A header value that holds only tabs and visible ASCII; anything else counts as empty.
std::string clean_header(const std::optional<std::string>& value) {
    if (!value) return "";
    for (unsigned char c : *value) {
        if (c != '\t' && (c < 32 || c > 126)) return "";
    }
    return *value;
}

}  // namespace

Status write_all(int fd, const char* data, std::size_t n, const DiskRoom& room) {
    std::size_t allowed = room.take(n);
    if (auto wrote = base::write_all(fd, std::string_view(data, allowed)); !wrote) return wrote;
    if (allowed < n) return fail(base::errno_text(ENOSPC));
    return {};
}

AnimationBundle read_animation_bundle(const ojson& value) {
    AnimationBundle bundle;
    bundle.url = net::text_field(value, "url");
    bundle.sha256 = net::text_field(value, "sha256");
    if (const auto* size = net::find_key(value, "sizeBytes")) {
        if (size->is_number_unsigned()) {
            bundle.size_bytes = size->get<std::uint64_t>();
        } else if (size->is_number_integer() && size->get<std::int64_t>() >= 0) {
            bundle.size_bytes = static_cast<std::uint64_t>(size->get<std::int64_t>());
        }
    }
    return bundle;
}

std::uint8_t byte_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return 0;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t product = received > kMax / 100 ? kMax : received * 100;
    std::uint64_t percent = product / total;
    return static_cast<std::uint8_t>(percent > 100 ? 100 : percent);
}

void emit_animation_progress(fw::App& app, std::string_view pet_identity_id, std::string_view stage,
                             std::uint8_t percent, std::uint64_t received_bytes,
                             std::uint64_t total_bytes, std::string_view message) {
    ojson payload = ojson::object();
    payload["petIdentityId"] = std::string(pet_identity_id);
    payload["stage"] = std::string(stage);
    payload["percent"] = percent;
    payload["receivedBytes"] = received_bytes;
    payload["totalBytes"] = total_bytes;
    payload["message"] = std::string(message);
    (void)app.emit(kProgressEvent, payload);
}

Result<std::uint64_t> count_dir_entries(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return fail(ec.message());
    std::uint64_t count = 0;
    for (; !ec && it != end; it.increment(ec)) ++count;
    return count;
}

Result<BundleDownload> download_bundle_to_file(const std::optional<std::string>& action,
                                               fw::App& app, std::string_view pet_identity_id,
                                               const std::string& token, const std::string& url,
                                               std::uint64_t size_bytes, const fs::path& partial,
                                               const net::HttpClient& client,
                                               std::string_view ai_base_url,
                                               const InstallLimits& limits) {
    const Texts texts = texts_of(action);
    Sha256 sha;
    std::uint64_t held = 0;
    // Only a regular file holds bytes of the bundle: a FIFO or a link at its name counts as
    // none, and is replaced when the file is made anew.
    if (struct stat info{}; ::lstat(partial.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        held = static_cast<std::uint64_t>(info.st_size);

    bool complete = false;
    if (size_bytes != 0 && held > size_bytes) {
        if (::unlink(partial.c_str()) != 0 && errno != ENOENT) return fail(base::errno_text(errno));
        held = 0;
    } else if (held > 0) {
        auto in = base::open_regular_file(partial, false);
        if (!in) return fail(in.error());
        std::vector<char> buffer(kRehashRead);
        for (;;) {
            ssize_t got = ::read(in->get(), buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return fail(base::errno_text(errno));
            }
            if (got == 0) break;
            sha.update(buffer.data(), static_cast<std::size_t>(got));
        }
        complete = size_bytes != 0 && held >= size_bytes;
    }

    std::uint64_t total = held;
    std::optional<net::HttpResponse> response;
    if (!complete) {
        auto send = [&]() -> Status {
            net::HttpRequest request;
            request.url = net::absolutize_media_url(ai_base_url, url);
            if (net::on_service_origin(request.url, ai_base_url))
                request.headers.emplace_back("Authorization",
                                             net::bearer(std::string(net::trim_unicode(token))));
            if (held > 0)
                request.headers.emplace_back("Range", "bytes=" + std::to_string(held) + "-");
            response.reset();
            auto sent = client.send(request);
            if (!sent) return fail(texts.send);
            response.emplace(std::move(*sent));
            return {};
        };
        if (auto sent = send(); !sent) return fail(sent.error());
        std::optional<std::uint64_t> candidate;
        int status = response->status();
        // A host that sends its compressed copy whatever is asked codes the answer to the
        // ranged request too, and coded bytes cannot continue the held ones: ask once more
        // for the whole file, which is read decoded (the held bytes are replaced).
        if (held > 0 && status >= 200 && status <= 299 && response->content_coded()) {
            held = 0;
            sha.reset();
            if (auto sent = send(); !sent) return fail(sent.error());
            status = response->status();
        }
        // A range past the service's file can never be answered: the held bytes are the whole
        // file when the service says it is exactly that long (the digest decides), else they
        // belong to another file and the download starts once more from the first byte.
        if (held > 0 && status == 416) {
            if (clean_header(response->header("Content-Range")) ==
                "bytes */" + std::to_string(held)) {
                response.reset();
                candidate = held;
            } else {
                if (::unlink(partial.c_str()) != 0 && errno != ENOENT)
                    return fail(base::errno_text(errno));
                held = 0;
                sha.reset();
                if (auto sent = send(); !sent) return fail(sent.error());
                status = response->status();
            }
        }
        if (!response) {
            // The held bytes are taken as the whole file; nothing is read.
        } else if (held > 0 && status == 206) {
            std::string range = clean_header(response->header("Content-Range"));
            if (!range.starts_with("bytes " + std::to_string(held) + "-")) return fail(texts.range);
            if (auto stated = response->content_length()) candidate = held + *stated;
        } else if (status >= 200 && status <= 299) {
            held = 0;
            sha.reset();
            candidate = response->content_length();
        } else {
            return fail(texts.status(status));
        }
        total = candidate && *candidate >= size_bytes ? *candidate : size_bytes;
    }

    auto opened = open_partial(partial, held > 0);
    if (!opened) return fail(opened.error());
    base::Fd out = std::move(*opened);
    std::uint8_t first = action ? 0 : byte_percent(held, total);
    emit_animation_progress(app, pet_identity_id, "downloading", first, held, total,
                            texts.progress);

    // A body that is endless, or a partial file that the disk cannot hold, is removed: the
    // next sync would resume from it, and it holds the disk full meanwhile.
    auto discard = [&](std::string text) {
        (void)out.close();
        ::unlink(partial.c_str());
        return fail(std::move(text));
    };
    if (response) {
        const auto bound =
            endless_body_bound(size_bytes, action ? limits.max_action_bytes : limits.max_set_bytes);
        for (;;) {
            auto piece = response->read_chunk();
            if (!piece) return fail(texts.read);
            if (!*piece) break;
            std::string_view data = **piece;
            while (!data.empty()) {
                std::size_t n = std::min(data.size(), kBodyRead);
                if (n > bound - std::min(bound, held)) return discard(texts.read);
                if (auto wrote = write_all(out.get(), data.data(), n, limits.disk_room); !wrote)
                    return discard(wrote.error());
                sha.update(data.data(), n);
                held += n;
                emit_animation_progress(app, pet_identity_id, "downloading",
                                        byte_percent(held, total), held, total, texts.progress);
                data.remove_prefix(n);
            }
        }
    }
    if (auto closed = out.close(); !closed) {
        ::unlink(partial.c_str());
        return fail(closed.error());
    }
    return BundleDownload{sha.hex(), held, total};
}

}  // namespace quillet::media
