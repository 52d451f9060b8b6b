/*
 * Keeps uploaded multipart files in memory and serves them back by a numbered name. It also lists
 * the uploads with their sizes and SHA-256 digests for checks. Fixed media are served too: avatar
 * PNGs and an event MP4 read from the media directory, plus an HTML page that plays the video and
 * records in its title what a bridge message got. The upload, fetch and list routes share one
 * Uploads through a shared_ptr, guarded by its mutex. Each file's number is its 1-based position
 * in that list, so a name only resolves to an upload made during this run.
 */
#include "chat_media_routes.hpp"

#include <openssl/sha.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>

#include "standin.hpp"

namespace quillet::standin {
namespace {

// Reads the whole file under QUILLET_STANDIN_MEDIA_DIR in binary mode, so PNG and MP4 bytes come
// back unchanged.
std::string read_media_file(const std::string& name) {
    std::ifstream in(std::string(QUILLET_STANDIN_MEDIA_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lowercase hex of the digest, two characters per byte with the high nibble first: byte 0x3c
// becomes "3c", giving 64 characters in all.
std::string sha256_hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Searches for key= only after the first '?', and stoull parses the leading digits after it:
// "?bytes=2048&x=1" gives 2048. With no '?', no key or no digits, the result is nullopt.
std::optional<std::size_t> query_number(const std::string& target, const std::string& key) {
    auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    auto at = target.find(key + "=", q);
    if (at == std::string::npos) return std::nullopt;
    try {
        return static_cast<std::size_t>(std::stoull(target.substr(at + key.size() + 1)));
    } catch (...) {
        return std::nullopt;
    }
}

// Status stays at Reply's default, and no headers are added.
Reply bytes_reply(std::string body, std::string type) {
    Reply reply;
    reply.content_type = std::move(type);
    reply.body = std::move(body);
    return reply;
}

// Every upload accepted, in arrival order. The list only grows, and the mutex guards it across
// requests handled at the same time.
struct Uploads {
    std::mutex mutex;
    std::vector<FormPart> parts;
};

}  // namespace

void add_chat_media_routes(Standin& standin) {
    auto uploads = std::make_shared<Uploads>();

    standin.add_route("POST /api/upload/media", [&standin, uploads](const LoggedRequest& req,
                                                                    const RouteMatch&) {
        // The token is checked before any part is looked at, so an unsigned request stores
        // nothing.
        if (!standin.token_user(req)) return envelope_reply(401, "unauthorized", nullptr, 401);
        for (const auto& part : req.form_parts) {
            // Only the first part named pics is stored, because the loop returns after it.
            if (part.name != "pics") continue;
            std::lock_guard lock(uploads->mutex);
            uploads->parts.push_back(part);
            // The stored name joins the 1-based position and the sender's file name. For example,
            // the third upload of "my cat.jpg" gives "3-my cat.jpg", which the loop below turns
            // into "3-my_cat.jpg".
            std::string stored = std::to_string(uploads->parts.size()) + "-" + part.file_name;
            std::string url;
            for (char c : stored) {
                // Letters, digits, dots and dashes are kept, and every other byte becomes an
                // underscore, including each byte of a multi-byte name. The address therefore
                // needs no escaping.
                bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
                url += plain ? std::string(1, c) : "_";
            }
            // Kept under the media service's address, a host the pages may show pictures from.
            return envelope_reply(200, "ok",
                                  ojson{{"url", standin.media_base_url() + "/uploads/" + url}});
        }
        // Reached when no part is named pics.
        return envelope_reply(400, "没有收到文件", nullptr);
    });

    standin.add_route("GET /uploads/{name}",
                      [uploads](const LoggedRequest& req, const RouteMatch& m) {
                          std::lock_guard lock(uploads->mutex);
                          // Only the number before the first dash picks the file: "3-my_cat.jpg"
                          // gives index 3, and the rest of the name is not compared. A name that
                          // does not start with digits makes stoul throw, which leaves 0 and gives
                          // a 404.
                          const std::string& name = m.decoded.at("name");
                          auto dash = name.find('-');
                          std::size_t index = 0;
                          try {
                              index = std::stoul(name.substr(0, dash));
                          } catch (...) {
                          }
                          // Index 0, or an index past the end, answers 404; otherwise the 1-based
                          // number maps to parts[index - 1].
                          if (index == 0 || index > uploads->parts.size())
                              return json_reply(ojson{}, 404);
                          const auto& part = uploads->parts[index - 1];
                          // Video players read an MP4 by ranges.
                          return byte_range_reply(req, part.content, part.content_type);
                      });

    standin.add_route("GET /__standin/uploads", [uploads](const LoggedRequest&, const RouteMatch&) {
        std::lock_guard lock(uploads->mutex);
        ojson list = ojson::array();
        // The digest is computed over the stored bytes on each listing, so a test can compare it
        // with a digest of the file it sent.
        for (const auto& part : uploads->parts) {
            list.push_back(ojson{{"field", part.name},
                                 {"fileName", part.file_name},
                                 {"contentType", part.content_type},
                                 {"size", part.content.size()},
                                 {"sha256", sha256_hex(part.content)}});
        }
        return json_reply(list);
    });

    standin.add_route("GET /media/images/{name}", [](const LoggedRequest&, const RouteMatch& m) {
        // Only the name avatar-user.png picks the user's picture; any other name gets the pet's.
        std::string name =
            m.decoded.at("name") == "avatar-user.png" ? "avatar-user.png" : "avatar-pet.png";
        return bytes_reply(read_media_file(name), "image/png");
    });

    standin.add_route("GET /media/videos/{name}", [](const LoggedRequest& req, const RouteMatch&) {
        std::string video = read_media_file("event-video.mp4");
        // resize pads with zero bytes or cuts: ?bytes=1000000 gives a body of 1,000,000 bytes, and
        // ?bytes=10 gives only the first ten bytes.
        if (auto size = query_number(req.target, "bytes")) video.resize(*size, '\0');
        return byte_range_reply(req, std::move(video), "video/mp4");
    });

    standin.add_route(
        "GET /media/event-video/{id}", [&standin](const LoggedRequest&, const RouteMatch& m) {
            // The video route ignores its name, so every id plays the same file. The address is
            // built under media_base_url, the same host the page itself is served from.
            std::string src = standin.media_base_url() + "/media/videos/" + m.raw.at("id") + ".mp4";
            // The page reports in its title whether a command call got through.
            std::string page =
                "<!doctype html><meta charset=utf-8><title>event video</title>"
                "<video controls autoplay muted playsinline src=\"" +
                src +
                "\"></video><script>"
                "(async()=>{let r='no bridge';try{const h=window.webkit&&window.webkit."
                "messageHandlers&&window.webkit.messageHandlers.quillet;if(h){const a=await "
                "h.postMessage(JSON.stringify({cmd:'current_desktop_user',args:{}}));r='answer:'+"
                "JSON.stringify(a);}}catch(e){r='refused:'+e}document.title='bridge '+r;})();"
                "</script>";
            return bytes_reply(std::move(page), "text/html; charset=utf-8");
        });
}

}  // namespace quillet::standin
