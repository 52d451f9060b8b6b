#pragma once
// The updater's built-in commands for the pages, with the resource handles they exchange:
//   updater.check {timeout}                 -> null, or {rid, currentVersion, version, date, body}
//   updater.download {rid, timeout, onEvent} -> the handle of the verified program
//   updater.install {updateRid, bytesRid}   -> null once the program on disk is replaced
//   updater.download_and_install {rid, timeout, onEvent}
//   resource.close {rid}
// onEvent names a progress channel; its messages go to the calling page as the event
// "fw:channel" with {id, message}, the message {"event": "Started", "data": {contentLength}},
// {"event": "Progress", "data": {chunkLength}} (at most one every 100 ms) or {"event":
// "Finished"}. Checks, downloads and installs run on the blocking pool.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "framework/commands.hpp"
#include "framework/updater.hpp"

namespace quillet::fw {

class App;

// Name of the event that carries channel messages to a page.
inline constexpr std::string_view kChannelEvent = "fw:channel";

class UpdaterCommands {
  public:
    explicit UpdaterCommands(Updater updater) : updater_(std::move(updater)) {}

    // Whether this handles the built-in command name.
    static bool handles(std::string_view name);
    void handle(App& app, const std::string& label, const std::string& name, const ojson& args,
                const Responder& responder);

  private:
    struct Downloaded {
        uint32_t update_rid = 0;
        std::shared_ptr<const std::string> bytes;
    };
    using Resource = std::variant<Release, Downloaded>;

    uint32_t add(Resource resource);
    std::optional<Resource> find(uint32_t rid) const;
    void check(App& app, const ojson& args, const Responder& responder);
    void download(App& app, const std::string& label, const ojson& args, bool then_install,
                  const Responder& responder);
    Status install(App& app, const Release& release, const std::string& bytes);

    Updater updater_;
    mutable std::mutex mutex_;
    uint32_t next_rid_ = 1;
    std::map<uint32_t, Resource> resources_;
    std::mutex install_mutex_;  // one install at a time
};

}  // namespace quillet::fw
