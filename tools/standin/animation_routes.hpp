#pragma once
// The custom-animation side of the stand-in: per-pet manifests, bundles by name (with single
// byte ranges "bytes=N-"), and the animation-ready event stream. Faults come from the stand-in's
// scripts on the same routes: "GET /api/pet-animations/bundles/{name}" (cut-off bodies, wrong
// ranges), "GET /api/pet-animations/{pet}/manifest" and "GET /api/pet-animation-events".
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "standin.hpp"

namespace quillet::standin {

inline constexpr std::string_view kBundleRoute = "GET /api/pet-animations/bundles/{name}";
inline constexpr std::string_view kManifestRoute = "GET /api/pet-animations/{pet}/manifest";
inline constexpr std::string_view kAnimationEventsRoute = "GET /api/pet-animation-events";

// The pet of the program's stand-in that has a custom animation.
inline constexpr std::string_view kDemoAnimationPet = "pet-tuanzi";

class AnimationCatalog {
  public:
    // The manifest answered for pet, inside the envelope's "data".
    void set_manifest(const std::string& pet, ojson manifest);
    void set_bundle(const std::string& name, std::string bytes);
    // {"url": "/api/pet-animations/bundles/<name>", "sha256": ..., "sizeBytes": ...} of a
    // bundle set before; null when there is none.
    ojson bundle_entry(const std::string& name) const;

    // Sends the line (followed by "\n") to every open event stream.
    void announce(const std::string& line);
    // Ends every open event stream, now and later; call before the stand-in stops.
    void close_streams();

    // Makes pet's manifest offer every <action>.zip of folder as its action bundles, with the
    // version that the file "version" names ("v1" without it); every event stream then
    // announces that animation right after it connects.
    Status load_action_bundles(const std::string& pet, const std::filesystem::path& folder);

    // Route bodies.
    Reply manifest_reply(const LoggedRequest& req, const std::string& pet) const;
    Reply bundle_reply(const LoggedRequest& req, const std::string& name) const;
    Reply events_reply(const LoggedRequest& req);

  private:
    struct Subscriber {
        std::deque<std::string> lines;
        bool closed = false;
    };
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, ojson> manifests_;
    std::map<std::string, std::shared_ptr<const std::string>> bundles_;
    std::vector<std::weak_ptr<Subscriber>> subscribers_;  // held by their open streams
    std::vector<std::string> on_connect_;                 // lines every new stream starts with
    bool closed_ = false;
};

// Adds the routes to standin; the catalog answers them. The manifest and the event stream
// answer 401 without a token the stand-in issued; bundles need none.
std::shared_ptr<AnimationCatalog> add_animation_routes(Standin& standin);

// Lowercase hexadecimal SHA-256 of bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace quillet::standin
