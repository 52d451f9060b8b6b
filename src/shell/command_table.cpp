/*
 * Builds the program's command table. Each entry binds a page's command name to a module function,
 * a mode and the arguments decoded for it, in order. That order is both the decoding order and the
 * body's parameter order, so lambdas reorder or drop values where a module function wants them
 * differently. Settings and platform come from the app's managed values and are not listed among
 * the arguments. command_table builds the table on its first call and keeps it for the process;
 * the fixed-answer functions at the top serve the commands that do no work.
 */
#include "shell/command_table.hpp"

#include "account/qr_login.hpp"
#include "account/token_store.hpp"
#include "account/user_profile.hpp"
#include "ai_chat/chat_media_upload.hpp"
#include "ai_chat/chat_stream.hpp"
#include "ai_chat/chat_window.hpp"
#include "ai_chat/pet_conversations.hpp"
#include "ai_chat/typing_care.hpp"
#include "media/animation_cache.hpp"
#include "media/event_media.hpp"
#include "media/event_video_window.hpp"
#include "media/live_cameras.hpp"
#include "shell/autostart.hpp"
#include "shell/desktop_actions.hpp"
#include "shell/diagnostics_log.hpp"
#include "shell/window_motion.hpp"

namespace quillet::bridge {

// Always answers false, an empty text and 0, 0; the app and dock state are still decoded first, so
// an unmanaged dock state still rejects the call.
DockPatrolResult patrol_docked_window(const fw::AppHandle&, const std::shared_ptr<DockState>&) {
    return DockPatrolResult{false, "", 0, 0};
}

// Answers "none" with two empty texts.
DockFollowResult follow_docked_window(const fw::AppHandle&, const std::shared_ptr<DockState>&) {
    return DockFollowResult{"none", "", ""};
}

// The two sizes are decoded and range-checked as i32, then ignored.
WindowDockResult dock_pet_to_nearest_window(const fw::AppHandle&, const std::shared_ptr<DockState>&,
                                            int32_t, int32_t) {
    return WindowDockResult{false, "", "", 0, 0};
}

// Answers false whatever the screen state.
bool should_quiet_for_fullscreen(const fw::AppHandle&) { return false; }

// Does nothing, yet auth must be managed for the call to resolve with null.
void reconnect_event_service(const fw::AppHandle&, const std::shared_ptr<account::AuthState>&) {}

// Like reconnect_event_service, it resolves with null once app and auth decode.
void refresh_today_events(const fw::AppHandle&, const std::shared_ptr<account::AuthState>&) {}

namespace {

// What the program set for its modules, from the application's managed values.
constexpr arg::Setting<net::ClientProfiles> clients{"clients"};
// These keys name a setting only in setting_not_managed's abort message; none is read from the
// call's JSON.
constexpr arg::Setting<account::LoginRetry> login_retry{"loginRetry"};
constexpr arg::Setting<media::InstallLimits> install_limits{"installLimits"};
constexpr arg::Setting<fw::Spawner> spawner{"spawner"};

}  // namespace

CommandTable build_command_table() {
    using namespace arg;
    using fw::AppHandle;
    constexpr Mode sync = Mode::Sync;
    CommandTable t;

    // Pet window motion.
    t.add(command(
        "throw_pet", sync,
        [](const AppHandle& a, double vx, double vy) { return throw_pet(*a, vx, vy); }, app,
        real("velocityX"), real("velocityY")));
    t.add(command(
        "set_always_on_top", sync,
        [](const AppHandle& a, bool on) { return set_always_on_top(*a, on); }, app,
        flag("enabled")));
    // width and height must be whole numbers within the u32 range; an absent or null anchor
    // reaches resize_pet_window as an empty optional.
    t.add(command(
        "resize_pet_window", sync,
        [](const AppHandle& a, uint32_t w, uint32_t h, const std::optional<std::string>& anchor) {
            return resize_pet_window(*a, w, h, anchor);
        },
        app, unsigned32("width"), unsigned32("height"), optional_text("anchor")));
    // targetX, targetY and arcHeight must fit in i32, so 2.5 fails as a type mismatch; durationMs
    // may be absent or null.
    t.add(command(
        "animate_pet_window", sync,
        [](const AppHandle& a, int32_t x, int32_t y, int32_t arc, std::optional<uint64_t> ms) {
            return animate_pet_window(*a, x, y, arc, ms);
        },
        app, integer("targetX"), integer("targetY"), integer("arcHeight"),
        optional_count("durationMs")));
    t.add(command(
        "drop_pet_to_desktop", sync, [](const AppHandle& a) { return drop_pet_to_desktop(*a); },
        app));

    // Desktop actions, dock state, autostart, diagnostics.
    t.add(command(
        "desktop_action", sync,
        [](const AppHandle& a, const std::string& action) { return desktop_action(*a, action); },
        app, text("action")));
    // platform supplies the handle without listing an app argument, so enabled is the only listed
    // argument.
    t.add(command(
        "set_autostart", sync, [](const AppHandle& a, bool on) { return set_autostart(*a, on); },
        platform, flag("enabled")));
    t.add(command(
        "release_window_dock", sync,
        [](const AppHandle& a, const std::shared_ptr<DockState>& d) {
            return release_window_dock(*a, *d);
        },
        app, dock_state));
    // Takes no app; the call fails only when dock state is unmanaged.
    t.add(command(
        "current_window_dock", sync,
        [](const std::shared_ptr<DockState>& d) { return current_window_dock(*d); }, dock_state));
    t.add(command(
        "record_pet_video_diagnostic", sync,
        [](const AppHandle& a, const std::string& stage, const std::string& source,
           const std::string& detail) {
            return record_pet_video_diagnostic(*a, stage, source, detail);
        },
        app, text("stage"), text("source"), text("detail")));

    // Sign-in and user profile. The calls that wait on the service run on the blocking pool,
    // so a slow service never holds the event loop; the pages await each of them.
    constexpr Mode async = Mode::Async;
    // Module functions passed directly must take their parameters in the listed order: here
    // clients, login_retry, auth.
    t.add(command("start_qr_login", async, account::start_qr_login, clients, login_retry, auth));
    // sessionId and pollToken are decoded before auth, so a missing key is reported even when auth
    // is unmanaged.
    t.add(command("poll_qr_login", async, account::poll_qr_login, clients, login_retry,
                  text("sessionId"), text("pollToken"), auth));
    // Runs on the event loop, unlike its async neighbours.
    t.add(command("logout_desktop", sync, account::logout_desktop, auth));
    t.add(command("current_desktop_user", async, account::current_desktop_user, clients, auth));

    // AI chat.
    t.add(command("start_pet_ai", sync, ai_chat::start_pet_ai, clients, spawner, app, auth, state,
                  text("requestId"), text("question"), text("conversationId"),
                  text("desktopContext"), optional_text("mediaUrl"), optional_text("mediaType")));
    // Needs only the chat state and the request id, so it answers even when auth is unmanaged.
    t.add(command("cancel_pet_ai", sync, ai_chat::cancel_pet_ai, state, text("requestId")));

    // Pet conversations and history.
    t.add(command("list_pet_conversations", async, ai_chat::list_pet_conversations, clients, auth));
    t.add(command("load_pet_conversation", async, ai_chat::load_pet_conversation, clients, auth,
                  text("conversationId")));

    // Custom animations.
    t.add(command("sync_custom_pet_animations", async, media::sync_custom_pet_animations, clients,
                  install_limits, app, auth, text("petIdentityId")));
    // Needs no clients or auth, only the app and the identity id.
    t.add(command("load_cached_custom_pet_animations", async,
                  media::load_cached_custom_pet_animations, app, text("petIdentityId")));
    // Sync, so frame loading runs on the event loop, after install_limits, app and the three texts
    // decode.
    t.add(command("load_custom_pet_animation_frames", sync, media::load_custom_pet_animation_frames,
                  install_limits, app, text("petIdentityId"), text("animationVersion"),
                  text("action")));

    // Live cameras. The two camera calls wait on the media service, so they run off the event
    // loop, one at a time and answered in call order.
    t.add(command("open_live_window", sync, media::open_live_window, app, auth));
    // The handle is decoded but unused; the body passes only clients and auth to
    // list_live_cameras.
    t.add(command(
        "list_live_cameras", Mode::Ordered,
        [](const net::ClientProfiles& c, const AppHandle&,
           const std::shared_ptr<account::AuthState>& a) { return media::list_live_cameras(c, a); },
        clients, app, auth));
    // cameraId is decoded second but passed between clients and auth.
    t.add(command(
        "get_live_camera_playback", Mode::Ordered,
        [](const net::ClientProfiles& c, const std::string& id, const AppHandle&,
           const std::shared_ptr<account::AuthState>& a) {
            return media::get_live_camera_playback(c, id, a);
        },
        clients, text("cameraId"), app, auth));

    // Typing care.
    t.add(command("persist_typing_care_message", async, ai_chat::persist_typing_care_message,
                  clients, auth, text("conversationId"), text("content"), text("triggerId")));

    // Chat window, chat media upload, evidence images and event videos. The evidence picture
    // and the event video are fetched from the media service, off the event loop.
    t.add(command("open_pet_chat_window", sync, ai_chat::open_pet_chat_window, app, auth));
    t.add(command(
        "upload_chat_media", async,
        [](const net::ClientProfiles& c, const std::shared_ptr<account::AuthState>& a,
           const std::string& path) -> Result<ojson> {
            // Converts the upload record with ai_chat::to_json itself, so an upload error becomes
            // the rejection text and a success becomes the record's JSON.
            auto upload = ai_chat::upload_chat_media(c, *a, path);
            if (!upload) return fail(upload.error());
            return ai_chat::to_json(*upload);
        },
        clients, auth, text("path")));
    // url is decoded before auth yet passed last, in the order prepare_event_image takes them.
    t.add(command(
        "prepare_event_image", async,
        [](const net::ClientProfiles& c, const AppHandle& a, const std::string& url,
           const std::shared_ptr<account::AuthState>& s) {
            return media::prepare_event_image(c, a, s, url);
        },
        clients, app, text("url"), auth));
    // eventId and url are decoded before auth, but auth is passed third, ahead of them.
    t.add(command(
        "prepare_event_video", async,
        [](const net::ClientProfiles& c, const AppHandle& a, const std::string& id,
           const std::string& url, const std::shared_ptr<account::AuthState>& s) {
            return media::prepare_event_video(c, a, s, id, url);
        },
        clients, app, text("eventId"), text("url"), auth));
    // Passes the handle itself, not the App it points to.
    t.add(command(
        "open_event_video_window", sync,
        [](const AppHandle& a, const std::string& url) {
            return media::open_event_video_window(a, url);
        },
        app, text("url")));

    // Answered without work.
    t.add(command("patrol_docked_window", sync, patrol_docked_window, app, dock_state));
    t.add(command("follow_docked_window", sync, follow_docked_window, app, dock_state));
    t.add(command("dock_pet_to_nearest_window", sync, dock_pet_to_nearest_window, app, dock_state,
                  integer("visualWidth"), integer("visualHeight")));
    t.add(command("should_quiet_for_fullscreen", sync, should_quiet_for_fullscreen, app));
    t.add(command("reconnect_event_service", sync, reconnect_event_service, app, auth));
    t.add(command("refresh_today_events", sync, refresh_today_events, app, auth));

    return t;
}

const CommandTable& command_table() {
    // Built once on first use; C++ initialises this static on one thread even if the first calls
    // race.
    static const CommandTable table = build_command_table();
    return table;
}

}  // namespace quillet::bridge
