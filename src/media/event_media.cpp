#include "media/event_media.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

#include "account/token_store.hpp"
#include "base/file_reader.hpp"
#include "base/file_writer.hpp"
#include "config/app_config.hpp"
#include "media/sha256.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"

namespace quillet::media {
namespace {

namespace fs = std::filesystem;

bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string image_type_for_name(std::string_view name) {
    auto dot = name.rfind('.');
    std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (extension == "png") return "image/png";
    if (extension == "webp") return "image/webp";
    return "image/jpeg";
}

std::string data_url(std::string_view type, std::string_view bytes) {
    return "data:" + std::string(type) + ";base64," + encode_base64(bytes);
}

// The address as the parser serialised it, without the fragment, which is never sent.
std::string request_address(net::Url url) {
    url.fragment.reset();
    return url.href();
}

// Writes the whole file durably under a temporary name of its own and renames it into place,
// so a cache file is never seen half written, however many calls write it at once.
Status write_file(const fs::path& path, std::string_view bytes) {
    if (auto written = base::write_file_durably(path, bytes); !written)
        return fail(written.error().text);
    return {};
}

// Calls for one cache file share one fetch: the first call for it reads the cache or
// downloads and stores the picture, and calls that come while it runs take its answer, so two
// pages asking for the same picture at once cost one download.
class SharedFetches {
  public:
    template <typename Fetch>
    Result<std::string> run(const std::string& key, Fetch fetch) {
        std::promise<Result<std::string>> mine;
        std::shared_future<Result<std::string>> running;
        {
            std::lock_guard lock(mutex_);
            auto [it, first] = running_.try_emplace(key);
            if (!first) {
                running = it->second;
            } else {
                it->second = mine.get_future().share();
            }
        }
        if (running.valid()) return running.get();
        Result<std::string> result = fetch();
        {
            std::lock_guard lock(mutex_);
            running_.erase(key);
        }
        mine.set_value(result);
        return result;
    }

  private:
    std::mutex mutex_;
    std::map<std::string, std::shared_future<Result<std::string>>> running_;
};

SharedFetches& image_fetches() {
    static SharedFetches fetches;
    return fetches;
}

// The extension of the address's last path segment when it is a plain one (1 to 8 ASCII
// letters and digits), which gives a cached picture its media type; empty otherwise.
std::string plain_extension(const net::Url& url) {
    if (url.opaque_path || url.path.empty()) return "";
    const std::string& last = url.path.back();
    auto dot = last.rfind('.');
    if (dot == std::string::npos) return "";
    std::string extension = last.substr(dot + 1);
    if (extension.empty() || extension.size() > 8) return "";
    for (char c : extension) {
        if (!is_ascii_alnum(c)) return "";
    }
    return extension;
}

net::Headers authorization(const std::optional<std::string>& token) {
    if (!token) return {};
    return {{"Authorization", "Bearer " + *token}};
}

}  // namespace

TrustedHosts builtin_trusted_hosts() {
    auto hosts = config::service_hosts();
    return {std::string(hosts.ai), std::string(hosts.media), std::string(hosts.web)};
}

bool is_trusted_url(const net::Url& url, const std::vector<std::string>& hosts) {
    if (url.scheme != "https" || !url.host) return false;
    for (const auto& host : hosts) {
        if (*url.host == host) return true;
    }
    return false;
}

std::string event_image_cache_name(const net::Url& url) {
    std::string name = sha256_hex(request_address(url));
    if (auto extension = plain_extension(url); !extension.empty()) name += "." + extension;
    return name;
}

std::string sanitize_event_id(std::string_view event_id) {
    std::string out;
    for (char c : event_id) {
        if (is_ascii_alnum(c) || c == '-') out += c;
    }
    return out;
}

std::string encode_base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length: encode in blocks of a multiple of three bytes.
    constexpr std::size_t kBlock = 3 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
        std::size_t n = std::min(kBlock, bytes.size() - at);
        written += static_cast<std::size_t>(EVP_EncodeBlock(
            reinterpret_cast<unsigned char*>(out.data() + written),
            reinterpret_cast<const unsigned char*>(bytes.data() + at), static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

namespace {

Result<std::string> fetch_event_image(const EventMediaContext& context, const net::Url& parsed,
                                      const std::string& name, const fs::path& folder,
                                      const fs::path& cache_file) {
    // Whatever cannot be read as a regular file of the image bound (missing, a folder, a
    // FIFO, a device, a link) is a miss, never waited on.
    auto cached = base::read_file(cache_file, kMaxEventImageBytes, false);
    if (cached && !cached->empty()) return data_url(image_type_for_name(name), *cached);

    auto client = net::build_http_client(context.image_client);
    net::HttpRequest request;
    request.url = request_address(parsed);
    request.headers = authorization(context.token);
    auto response = client.send(request);
    if (!response) return fail("证据图片下载失败：" + response.error());
    int status = response->status();
    if (status < 200 || status > 299) {
        return fail("证据图片服务返回 HTTP " + net::status_with_reason(status));
    }
    if (auto declared = response->content_length(); declared && *declared > kMaxEventImageBytes) {
        return fail("证据图片过大");
    }
    std::string type = "image/jpeg";
    if (auto header = response->header("Content-Type")) {
        bool clean = true;
        for (unsigned char c : *header) {
            if (c != '\t' && (c < 0x20 || c > 0x7E)) clean = false;
        }
        if (clean) {
            type = header->substr(0, header->find(';'));
            if (type != "image/png" && type != "image/jpeg" && type != "image/webp") {
                return fail("证据图片格式不受支持");
            }
        }
    }
    auto body = response->read_up_to(kMaxEventImageBytes);
    if (!body) return fail("读取证据图片失败：" + body.error());
    if (!*body) return fail("证据图片过大");

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail("创建截图缓存失败：" + ec.message());
    // A folder at the file's name cannot be replaced by a file: the picture is answered
    // without a copy. Anything else there (a FIFO, a link) is replaced.
    if (fs::symlink_status(cache_file, ec).type() == fs::file_type::directory) {
        return data_url(type, **body);
    }
    if (auto written = write_file(cache_file, **body); !written) {
        return fail("保存截图缓存失败：" + written.error());
    }
    return data_url(type, **body);
}

}  // namespace

Result<std::string> prepare_event_image(const EventMediaContext& context, const std::string& url) {
    auto parsed = net::parse_url(url);
    if (!parsed) return fail("证据图片地址无效");
    if (!is_trusted_url(*parsed, {context.hosts.ai, context.hosts.media, context.hosts.web})) {
        return fail("证据图片来源不受信任");
    }
    std::string name = event_image_cache_name(*parsed);
    auto local = context.paths->resolve(fw::BaseFolder::Local);
    if (!local) return fail(local.error());
    fs::path folder = *local / "event-images";
    fs::path cache_file = folder / name;
    return image_fetches().run(cache_file.string(), [&] {
        return fetch_event_image(context, *parsed, name, folder, cache_file);
    });
}

Result<std::string> prepare_event_video(const EventMediaContext& context,
                                        const std::string& event_id, const std::string& url) {
    auto parsed = net::parse_url(url);
    if (!parsed) return fail("视频地址无效");
    if (!is_trusted_url(*parsed, {context.hosts.media})) return fail("视频来源不受信任");

    // The video client reaches hosts as the image client does.
    auto client = net::build_http_client(
        net::ClientProfile{context.video_limit, context.video_limit, net::kDefaultBodyLimit,
                           net::kDefaultLineLimit, context.image_client.reach});
    net::HttpRequest request;
    request.url = request_address(*parsed);
    request.headers = authorization(context.token);
    auto response = client.send(request);
    if (!response) return fail("视频下载失败：" + response.error());
    int status = response->status();
    if (status < 200 || status > 299) {
        return fail("视频服务返回 HTTP " + net::status_with_reason(status));
    }
    if (auto declared = response->content_length(); declared && *declared > kMaxEventVideoBytes) {
        return fail("视频片段过大");
    }
    auto body = response->read_up_to(kMaxEventVideoBytes);
    if (!body) return fail("读取视频失败：" + body.error());
    if (!*body) return fail("视频片段过大");

    std::string clean_id = sanitize_event_id(event_id);
    if (clean_id.empty()) return fail("事件编号无效");
    auto local = context.paths->resolve(fw::BaseFolder::Local);
    if (!local) return fail(local.error());
    fs::path folder = *local / "event-videos";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    if (auto written = write_file(folder / (clean_id + ".mp4"), **body); !written) {
        return fail("保存视频失败：" + written.error());
    }
    return encode_base64(**body);
}

Result<std::string> prepare_event_image(const net::ClientProfiles& clients,
                                        const fw::AppHandle& app,
                                        const std::shared_ptr<account::AuthState>& auth,
                                        const std::string& url) {
    EventMediaContext context{builtin_trusted_hosts(), &app->paths(),
                              account::current_token(*auth)};
    context.image_client = clients.account;
    return prepare_event_image(context, url);
}

Result<std::string> prepare_event_video(const net::ClientProfiles& clients,
                                        const fw::AppHandle& app,
                                        const std::shared_ptr<account::AuthState>& auth,
                                        const std::string& event_id, const std::string& url) {
    EventMediaContext context{builtin_trusted_hosts(), &app->paths(),
                              account::current_token(*auth)};
    context.image_client = clients.account;
    return prepare_event_video(context, event_id, url);
}

}  // namespace quillet::media
