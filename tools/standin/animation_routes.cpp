#include "animation_routes.hpp"

#include <openssl/evp.h>

#include <array>
#include <charconv>
#include <fstream>
#include <sstream>

namespace quillet::standin {

namespace {

// Prefix of bundle URLs; it matches the path of kBundleRoute.
constexpr std::string_view kBundlePath = "/api/pet-animations/bundles/";
// Each action is looked up as <action>.zip in the folder, and its name becomes a key of the
// manifest's actionBundles.
constexpr std::array<std::string_view, 9> kActions{"idle",  "walk", "petting", "sleep", "eat",
                                                   "drink", "play", "alert",   "typing"};

// N of "bytes=N-"; none for any other form.
std::optional<std::size_t> range_start(const LoggedRequest& req) {
    auto value = req.header("Range");
    if (!value || !value->starts_with("bytes=") || !value->ends_with("-")) return std::nullopt;
    std::string_view digits(*value);
    // Strips the six characters of "bytes=" and the final "-": "bytes=400-" leaves "400", while
    // "bytes=-" leaves nothing and gives none.
    digits = digits.substr(6, digits.size() - 7);
    std::size_t start = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), start);
    // The digits must fill the whole text, so "bytes=4x-" or a number too large for size_t also
    // gives none.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return start;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two digits, high half first, so SHA-256's 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < length; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

void AnimationCatalog::set_manifest(const std::string& pet, ojson manifest) {
    std::lock_guard lock(mutex_);
    manifests_[pet] = std::move(manifest);
}

void AnimationCatalog::set_bundle(const std::string& name, std::string bytes) {
    std::lock_guard lock(mutex_);
    // Bundles are held through shared_ptr to const, so a reply can keep serving the old bytes
    // after set_bundle replaces the entry.
    bundles_[name] = std::make_shared<const std::string>(std::move(bytes));
}

ojson AnimationCatalog::bundle_entry(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = bundles_.find(name);
    if (it == bundles_.end()) return nullptr;
    // The hash is computed afresh on each call while the lock is held.
    return ojson{{"url", std::string(kBundlePath) + name},
                 {"sha256", sha256_hex(*it->second)},
                 {"sizeBytes", it->second->size()}};
}

void AnimationCatalog::announce(const std::string& line) {
    {
        std::lock_guard lock(mutex_);
        // Drops subscribers whose streams have ended; their Subscriber objects are freed when the
        // stream's generator is destroyed.
        std::erase_if(subscribers_, [](const auto& s) { return s.expired(); });
        for (auto& weak : subscribers_) {
            if (auto s = weak.lock()) s->lines.push_back(line + "\n");
        }
    }
    // Waiting generators are woken after the lock is released, and each one rechecks its own
    // queue.
    changed_.notify_all();
}

void AnimationCatalog::close_streams() {
    {
        std::lock_guard lock(mutex_);
        // closed_ makes streams opened later close at once, while streams already open still
        // deliver their queued lines before they end.
        closed_ = true;
        for (auto& weak : subscribers_) {
            if (auto s = weak.lock()) s->closed = true;
        }
        subscribers_.clear();
    }
    changed_.notify_all();
}

Status AnimationCatalog::load_action_bundles(const std::string& pet,
                                             const std::filesystem::path& folder) {
    std::string version = "v1";
    // The first line of folder/version names the version; without that file the version stays v1.
    if (std::ifstream file(folder / "version"); file) std::getline(file, version);
    ojson bundles = ojson::object();
    for (std::string_view action : kActions) {
        std::ifstream in(folder / (std::string(action) + ".zip"), std::ios::binary);
        // Actions without a zip are left out of the manifest.
        if (!in) continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // For pet pet-tuanzi, version v1 and action walk, the name is pet-tuanzi-v1-walk.zip.
        std::string name = pet + "-" + version + "-" + std::string(action) + ".zip";
        set_bundle(name, bytes.str());
        bundles[std::string(action)] = bundle_entry(name);
    }
    // When no zip is found, nothing is stored and the pet's manifest stays as it was.
    if (bundles.empty()) return fail("no action bundles in " + folder.string());
    std::string job = "standin-job-" + version;
    set_manifest(pet, ojson{{"animationVersion", version},
                            {"jobId", job},
                            {"actionBundles", bundles},
                            {"complete", false}});
    ojson ready{{"type", "animation-ready"},
                {"petIdentityId", pet},
                {"animationVersion", version},
                {"jobId", job},
                {"action", ""},
                {"complete", true}};
    std::lock_guard lock(mutex_);
    // The ready line reaches only streams that connect from now on, not those already open, and
    // each call adds one more such line.
    on_connect_.push_back("data: " + ready.dump() + "\n");
    return {};
}

Reply AnimationCatalog::manifest_reply(const LoggedRequest&, const std::string& pet) const {
    std::lock_guard lock(mutex_);
    auto it = manifests_.find(pet);
    if (it == manifests_.end()) return envelope_reply(404, "no animation", nullptr, 404);
    return envelope_reply(200, "ok", it->second);
}

Reply AnimationCatalog::bundle_reply(const LoggedRequest& req, const std::string& name) const {
    std::shared_ptr<const std::string> bytes;
    {
        std::lock_guard lock(mutex_);
        if (auto it = bundles_.find(name); it != bundles_.end()) bytes = it->second;
    }
    if (!bytes) return envelope_reply(404, "no such bundle", nullptr, 404);
    Reply reply;
    reply.content_type = "application/zip";
    auto start = range_start(req);
    // Without a usable "bytes=N-" header the whole bundle is sent.
    if (!start) {
        reply.body = *bytes;
        return reply;
    }
    // A start at or past the end answers 416 with the total size; for an empty bundle, every start
    // does.
    if (*start >= bytes->size()) {
        reply.status = 416;
        reply.headers = {{"Content-Range", "bytes */" + std::to_string(bytes->size())}};
        return reply;
    }
    // For a 1000-byte bundle and "bytes=400-", this sends 600 bytes with "bytes 400-999/1000".
    reply.status = 206;
    reply.body = bytes->substr(*start);
    reply.headers = {{"Content-Range", "bytes " + std::to_string(*start) + "-" +
                                           std::to_string(bytes->size() - 1) + "/" +
                                           std::to_string(bytes->size())}};
    return reply;
}

Reply AnimationCatalog::events_reply(const LoggedRequest&) {
    auto subscriber = std::make_shared<Subscriber>();
    // Every stream begins with the connected line and then the on_connect_ lines, all queued
    // before announce can see the subscriber, so they always come first.
    subscriber->lines.push_back("data: {\"type\":\"connected\"}\n");
    {
        std::lock_guard lock(mutex_);
        subscriber->lines.insert(subscriber->lines.end(), on_connect_.begin(), on_connect_.end());
        // A stream opened after close_streams is closed from the start and ends once its initial
        // lines are sent.
        if (closed_) subscriber->closed = true;
        subscribers_.push_back(subscriber);
    }
    Reply reply;
    reply.content_type = "text/event-stream";
    // The generator owns the subscriber and captures this, so the catalog must outlive every open
    // stream; the catalog's weak pointer expires when the generator is destroyed.
    reply.generator = [this, subscriber]() -> std::optional<std::string> {
        std::unique_lock lock(mutex_);
        // Blocks until a line arrives or the stream is closed; queued lines still drain after
        // closing, and an empty queue then ends the stream with nullopt.
        changed_.wait(lock, [&] { return subscriber->closed || !subscriber->lines.empty(); });
        if (subscriber->lines.empty()) return std::nullopt;
        std::string line = std::move(subscriber->lines.front());
        subscriber->lines.pop_front();
        return line;
    };
    return reply;
}

std::shared_ptr<AnimationCatalog> add_animation_routes(Standin& standin) {
    auto catalog = std::make_shared<AnimationCatalog>();
    standin.add_route(std::string(kBundleRoute),
                      [catalog](const LoggedRequest& req, const RouteMatch& m) {
                          return catalog->bundle_reply(req, m.decoded.at("name"));
                      });
    standin.add_route(std::string(kManifestRoute),
                      [catalog, &standin](const LoggedRequest& req, const RouteMatch& m) {
                          if (!standin.token_user(req))
                              return envelope_reply(401, "unauthorized", nullptr, 401);
                          return catalog->manifest_reply(req, m.decoded.at("pet"));
                      });
    standin.add_route(std::string(kAnimationEventsRoute),
                      [catalog, &standin](const LoggedRequest& req, const RouteMatch&) {
                          if (!standin.token_user(req))
                              return envelope_reply(401, "unauthorized", nullptr, 401);
                          return catalog->events_reply(req);
                      });
    return catalog;
}

}  // namespace quillet::standin
