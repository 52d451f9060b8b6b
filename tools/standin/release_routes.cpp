#include "release_routes.hpp"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "framework/updater.hpp"
#include "release_signing.hpp"

namespace quillet::standin {

namespace {

struct Shelf {
    std::mutex mutex;
    std::string release_file;                  // empty: nothing published
    std::map<std::string, std::string> files;  // name under /downloads/ -> bytes
};

// The shelf of each stand-in with release routes.
std::mutex shelves_mutex;
std::map<const Standin*, std::shared_ptr<Shelf>> shelves;

std::shared_ptr<Shelf> shelf_of(const Standin& standin) {
    std::lock_guard lock(shelves_mutex);
    auto it = shelves.find(&standin);
    return it == shelves.end() ? nullptr : it->second;
}

Reply bytes_reply(std::string bytes, const std::string& type) {
    Reply reply;
    reply.content_type = type;
    reply.body = std::move(bytes);
    return reply;
}

}  // namespace

void add_release_routes(Standin& standin) {
    auto shelf = std::make_shared<Shelf>();
    {
        std::lock_guard lock(shelves_mutex);
        shelves[&standin] = shelf;
    }
    standin.add_route(kReleaseFileRoute, [shelf](const LoggedRequest&, const RouteMatch&) {
        std::lock_guard lock(shelf->mutex);
        // Until a release is published, the file route answers 404.
        if (shelf->release_file.empty()) return json_reply(ojson{{"error", "no release"}}, 404);
        return bytes_reply(shelf->release_file, "application/json");
    });
    standin.add_route(kReleaseProgramRoute, [shelf](const LoggedRequest&, const RouteMatch& m) {
        std::lock_guard lock(shelf->mutex);
        // The name is taken percent-decoded from the path, so "/downloads/quillet-1.0" looks up
        // "quillet-1.0".
        auto it = shelf->files.find(m.decoded.at("name"));
        if (it == shelf->files.end()) return json_reply(ojson{{"error", "no such file"}}, 404);
        return bytes_reply(it->second, "application/octet-stream");
    });
    standin.add_route(
        "POST /__standin/release", [&standin](const LoggedRequest& req, const RouteMatch&) {
            // Parsed without exceptions; a body that is not a JSON object answers 400. Missing
            // fields default to empty strings, and tamper defaults to false.
            auto body = ojson::parse(req.body, nullptr, false);
            if (!body.is_object()) return json_reply(ojson{{"ok", false}}, 400);
            ReleaseRequest request;
            request.key_file = body.value("key_file", std::string());
            request.program_file = body.value("file", std::string());
            request.version = body.value("version", std::string());
            request.notes = body.value("notes", std::string());
            request.tamper = body.value("tamper", false);
            // A trusted_comment that is not a string is ignored, which leaves the release tool's
            // default comment.
            if (auto comment = body.find("trusted_comment");
                comment != body.end() && comment->is_string())
                request.trusted_comment = comment->get<std::string>();
            auto published = publish_release(standin, request);
            if (!published)
                return json_reply(ojson{{"ok", false}, {"error", published.error()}}, 400);
            return json_reply(ojson{{"ok", true}});
        });
}

Status publish_release(Standin& standin, const ReleaseRequest& request) {
    auto shelf = shelf_of(standin);
    if (!shelf) return fail("the stand-in has no release routes");
    auto key = release_key::read_secret_key(request.key_file);
    if (!key) return fail(key.error());
    std::ifstream in(request.program_file, std::ios::binary);
    if (!in) return fail("cannot read " + request.program_file);
    std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = "quillet-" + request.version;
    release_key::SignOptions options;
    options.trusted_comment = request.trusted_comment.value_or(
        release_key::release_trusted_comment(1765843200, name, request.version));
    std::string signature = release_key::sign(program, *key, options);
    // The signature is made before this change, so a tampered program has one bit of its last byte
    // flipped and no longer matches it. An empty program is never changed.
    if (request.tamper && !program.empty()) program.back() ^= 0x20;
    release_key::ReleaseInfo info{request.version, request.notes, "2026-12-16T00:00:00Z",
                                  std::string(fw::release_platform()),
                                  standin.base_url() + "/downloads/" + name};
    // The lock is taken only after reading and signing, so downloads are not held up meanwhile. A
    // new release replaces the release file, while programs published under other names stay
    // downloadable.
    std::lock_guard lock(shelf->mutex);
    shelf->release_file = release_key::release_json(info, signature);
    shelf->files[name] = std::move(program);
    return {};
}

}  // namespace quillet::standin
