/*
 * Routes the pages' updater commands and resource.close, keeping found releases and downloaded
 * program bytes as numbered handles in resources_, guarded by mutex_. Slow work goes to the app's
 * blocking pool, and the responder is resolved or rejected from there, so handle returns as soon
 * as the work is queued. A check adds a Release handle. A download needs that handle, reports
 * progress through a Channel, and then either installs at once or replaces any earlier Downloaded
 * entry. An install needs both handles, drops the bytes handle first, and waits on install_mutex_
 * so that only one install runs at a time.
 */
#include "framework/updater_commands.hpp"

#include <chrono>

#include "framework/app.hpp"

namespace quillet::fw {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kDefaultCheckLimit{30000};
constexpr milliseconds kDefaultDownloadLimit{300000};
// Upper cap for any timeout argument: 24 × 3600 × 1000 = 86,400,000 ms.
constexpr milliseconds kLongestLimit{24 * 3600 * 1000};
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// Only an unsigned integer from 1 to UINT32_MAX counts as a handle; a missing key, a negative
// number, a fraction, a string, 0 or a larger value gives nullopt. add starts at 1, so 0 never
// names a resource.
std::optional<uint32_t> rid_arg(const ojson& args, const char* key) {
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    auto value = it->get<uint64_t>();
    if (value == 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

// A missing or non-numeric timeout gives the fallback. Values are clamped to 1 ms at the bottom
// and kLongestLimit at the top, and anything in between is truncated: 2500.7 becomes 2500 ms, and
// 90000000 becomes 86400000.
milliseconds timeout_arg(const ojson& args, milliseconds fallback) {
    auto it = args.find("timeout");
    if (it == args.end() || !it->is_number()) return fallback;
    double ms = it->get<double>();
    // The negated comparison also sends NaN to 1 ms, since every comparison with NaN is false.
    if (!(ms >= 1)) return milliseconds(1);
    return ms >= static_cast<double>(kLongestLimit.count())
               ? kLongestLimit
               : milliseconds(static_cast<int64_t>(ms));
}

// Sends the messages of one progress channel to one page, Progress pieces gathered up.
class Channel {
  public:
    // With no usable onEvent id, id_ stays empty and every send does nothing.
    Channel(AppHandle app, std::string label, std::optional<uint32_t> id)
        : app_(std::move(app)), label_(std::move(label)), id_(id) {}

    // Wraps the message as {event: kChannelEvent, payload: {id, message}} and posts the delivery
    // to the app's loop. The lambda captures its own copies of app and label, so it does not
    // depend on this Channel still existing.
    void send(const std::string& event, ojson data = nullptr) {
        if (!id_) return;
        ojson message{{"event", event}};
        if (!data.is_null()) message["data"] = std::move(data);
        ojson envelope{{"event", kChannelEvent},
                       {"payload", {{"id", *id_}, {"message", std::move(message)}}}};
        app_->post([app = app_, label = label_, envelope = std::move(envelope)] {
            app->backend().send_to_page(label, envelope);
        });
    }
    // Counts bytes into pending_ and flushes only when kProgressInterval has passed since the last
    // flush. last_ starts at the clock's epoch, so the first piece flushes at once. For example,
    // 4096-byte pieces arriving every 10 ms come out as one Progress of about 40960 every 100 ms.
    void piece(std::size_t length) {
        pending_ += length;
        auto now = std::chrono::steady_clock::now();
        if (now - last_ < kProgressInterval) return;
        flush();
        last_ = now;
    }
    // Skips empty totals, so a Progress message never carries chunkLength 0.
    void flush() {
        if (pending_ == 0) return;
        send("Progress", {{"chunkLength", pending_}});
        pending_ = 0;
    }

  private:
    AppHandle app_;
    std::string label_;
    std::optional<uint32_t> id_;
    uint64_t pending_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

bool UpdaterCommands::handles(std::string_view name) {
    return name.starts_with("updater.") || name == "resource.close";
}

// Handles only ever count up and are never reused, even after erase.
uint32_t UpdaterCommands::add(Resource resource) {
    std::lock_guard lock(mutex_);
    uint32_t rid = next_rid_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
}

// Returns a copy of the variant so the caller can use it after the lock is released. A Downloaded
// copy shares its bytes through the shared_ptr.
std::optional<UpdaterCommands::Resource> UpdaterCommands::find(uint32_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return std::nullopt;
    return it->second;
}

void UpdaterCommands::handle(App& app, const std::string& label, const std::string& name,
                             const ojson& args, const Responder& responder) {
    if (name == "updater.check") return check(app, args, responder);
    if (name == "updater.download") return download(app, label, args, false, responder);
    if (name == "updater.download_and_install") return download(app, label, args, true, responder);
    if (name == "updater.install") {
        auto update_rid = rid_arg(args, "updateRid"), bytes_rid = rid_arg(args, "bytesRid");
        auto update = update_rid ? find(*update_rid) : std::nullopt;
        auto downloaded = bytes_rid ? find(*bytes_rid) : std::nullopt;
        if (!update || !std::holds_alternative<Release>(*update))
            return responder.reject(std::string("no such update"));
        // The bytes must come from a download of this very update handle. Bytes downloaded under
        // another handle are refused.
        if (!downloaded || !std::holds_alternative<Downloaded>(*downloaded) ||
            std::get<Downloaded>(*downloaded).update_rid != *update_rid)
            return responder.reject(std::string("no downloaded program for this update"));
        auto release = std::get<Release>(*update);
        auto bytes = std::get<Downloaded>(*downloaded).bytes;
        {
            // An install uses the downloaded program up, whatever its outcome.
            std::lock_guard lock(mutex_);
            resources_.erase(*bytes_rid);
        }
        // Capturing the app's shared_ptr keeps the App alive while the task runs. The bytes
        // shared_ptr keeps the program alive after its handle was erased above.
        app.blocking_pool().submit([this, app = app.shared_from_this(), release, bytes, responder] {
            auto status = install(*app, release, *bytes);
            status ? responder.resolve(nullptr) : responder.reject(status.error());
        });
        return;
    }
    if (name == "resource.close") {
        auto rid = rid_arg(args, "rid");
        std::lock_guard lock(mutex_);
        // erase returns 0 for an unknown handle, which rejects. A handle of either kind can be
        // closed.
        if (!rid || !resources_.erase(*rid))
            return responder.reject(std::string("no such resource"));
        return responder.resolve(nullptr);
    }
    responder.reject("Command " + name + " not found");
}

void UpdaterCommands::check(App& app, const ojson& args, const Responder& responder) {
    auto limit = timeout_arg(args, kDefaultCheckLimit);
    // The updater's result has three outcomes: an error rejects, an empty optional (no update)
    // resolves null, and a release gets a fresh handle.
    app.blocking_pool().submit([this, app = app.shared_from_this(), limit, responder] {
        auto found = updater_.check(limit);
        if (!found) return responder.reject(found.error());
        if (!*found) return responder.resolve(nullptr);
        const Release& release = **found;
        ojson record{{"rid", 0},
                     {"currentVersion", updater_.current_version()},
                     {"version", release.version},
                     {"date", release.pub_date},
                     {"body", release.notes}};
        // add stores its own copy of the release, and the handle replaces the placeholder 0.
        record["rid"] = add(release);
        responder.resolve(record);
    });
}

void UpdaterCommands::download(App& app, const std::string& label, const ojson& args,
                               bool then_install, const Responder& responder) {
    // The handle is checked before anything is queued, so a bad rid rejects right away.
    auto rid = rid_arg(args, "rid");
    auto update = rid ? find(*rid) : std::nullopt;
    if (!update || !std::holds_alternative<Release>(*update))
        return responder.reject(std::string("no such update"));
    auto limit = timeout_arg(args, kDefaultDownloadLimit);
    // The worker task shares ownership of the Channel, and the progress callbacks below use it
    // only through that capture.
    auto channel =
        std::make_shared<Channel>(app.shared_from_this(), label, rid_arg(args, "onEvent"));
    app.blocking_pool().submit([this, app = app.shared_from_this(),
                                release = std::get<Release>(*update), update_rid = *rid, limit,
                                channel, then_install, responder] {
        DownloadProgress progress{
            [&](std::optional<uint64_t> length) {
                channel->send("Started",
                              {{"contentLength", length ? ojson(*length) : ojson(nullptr)}});
            },
            [&](std::size_t length) { channel->piece(length); }};
        auto bytes = updater_.download(release, limit, progress);
        // Flushes before looking at the result, so bytes received before a failure are still
        // reported. Finished is sent only on success.
        channel->flush();
        if (!bytes) return responder.reject(bytes.error());
        channel->send("Finished");
        // For download_and_install the bytes are never stored: no handle is made and the reply is
        // null.
        if (then_install) {
            auto status = install(*app, release, *bytes);
            return status ? responder.resolve(nullptr) : responder.reject(status.error());
        }
        auto shared = std::make_shared<const std::string>(std::move(*bytes));
        {
            // One downloaded program is kept at a time.
            std::lock_guard lock(mutex_);
            // Any earlier Downloaded entry is dropped first, so an older bytesRid stops working
            // once a newer download finishes.
            std::erase_if(resources_, [](const auto& entry) {
                return std::holds_alternative<Downloaded>(entry.second);
            });
        }
        responder.resolve(add(Downloaded{update_rid, std::move(shared)}));
    });
}

Status UpdaterCommands::install(App& app, const Release& release, const std::string& bytes) {
    std::lock_guard lock(install_mutex_);
    auto program = app.backend().program_path();
    // The error from program_path is prefixed so the page sees why the install could not start.
    if (!program) return fail("cannot install the update: " + program.error());
    return updater_.install(release, bytes, *program);
}

}  // namespace quillet::fw
