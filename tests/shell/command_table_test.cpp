/*
 * Checks the shell's command table three ways: against a hand-kept list of every command with its
 * mode and ordered argument specs, against the command names the pages' TypeScript list declares,
 * and against how calls behave. TableHarness builds a ShellHarness with its windows and installs
 * dispatch_invoke, so call() runs a page call through the in-memory backend and returns what the
 * page would see. Later tests cover fixed answers, decoding errors that stop before a body,
 * unknown names, and signed-out bodies. A silent loopback service keeps network commands waiting,
 * to show the event loop still answers local commands meanwhile.
 */
#include "shell/command_table.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "account/token_store.hpp"
#include "base/file_reader.hpp"
#include "framework/memory/memory_backend.hpp"
#include "support/loopback.hpp"
#include "support/shell_harness.hpp"

namespace quillet::bridge {
namespace {

using quillet::testing_support::ShellHarness;
using K = ArgKind;

// The mode and argument list one command should have; the test compares args with the table's by
// equality, so both order and kind must match.
struct Expected {
    Mode mode;
    std::vector<ArgSpec> args;
};

// Every command of the pages: its mode and its arguments in decoding order.
const std::map<std::string, Expected>& all_commands() {
    // One-letter aliases keep each map entry to a line or two; S, A and O are the three modes.
    const auto S = Mode::Sync, A = Mode::Async, O = Mode::Ordered;
    // Argument specs shared by many commands, each a kind paired with the key it is decoded from.
    const ArgSpec app{K::App, "app"}, auth{K::Auth, "auth"}, state{K::ChatState, "state"},
        dock{K::DockState, "dockState"};
    // t and i build Text and Integer specs for the given key.
    auto t = [](std::string_view k) { return ArgSpec{K::Text, k}; };
    auto i = [](std::string_view k) { return ArgSpec{K::Integer, k}; };
    // A function-local static is built once on first call, so the returned reference stays valid
    // for every test.
    static const std::map<std::string, Expected> commands{
        {"throw_pet", {S, {app, {K::Real, "velocityX"}, {K::Real, "velocityY"}}}},
        {"start_pet_ai",
         {S,
          {app,
           auth,
           state,
           t("requestId"),
           t("question"),
           t("conversationId"),
           t("desktopContext"),
           {K::OptionalText, "mediaUrl"},
           {K::OptionalText, "mediaType"}}}},
        {"set_autostart", {S, {{K::Flag, "enabled"}}}},
        {"cancel_pet_ai", {S, {state, t("requestId")}}},
        {"poll_qr_login", {A, {t("sessionId"), t("pollToken"), auth}}},
        {"desktop_action", {S, {app, t("action")}}},
        {"start_qr_login", {A, {auth}}},
        {"logout_desktop", {S, {auth}}},
        {"open_live_window", {S, {app, auth}}},
        {"set_always_on_top", {S, {app, {K::Flag, "enabled"}}}},
        {"resize_pet_window",
         {S, {app, {K::Unsigned, "width"}, {K::Unsigned, "height"}, {K::OptionalText, "anchor"}}}},
        {"upload_chat_media", {A, {auth, t("path")}}},
        {"list_live_cameras", {O, {app, auth}}},
        {"animate_pet_window",
         {S, {app, i("targetX"), i("targetY"), i("arcHeight"), {K::OptionalCount, "durationMs"}}}},
        {"drop_pet_to_desktop", {S, {app}}},
        {"release_window_dock", {S, {app, dock}}},
        {"current_window_dock", {S, {dock}}},
        {"prepare_event_image", {A, {app, t("url"), auth}}},
        {"prepare_event_video", {A, {app, t("eventId"), t("url"), auth}}},
        {"patrol_docked_window", {S, {app, dock}}},
        {"follow_docked_window", {S, {app, dock}}},
        {"refresh_today_events", {S, {app, auth}}},
        {"open_pet_chat_window", {S, {app, auth}}},
        {"current_desktop_user", {A, {auth}}},
        {"load_pet_conversation", {A, {auth, t("conversationId")}}},
        {"list_pet_conversations", {A, {auth}}},
        {"reconnect_event_service", {S, {app, auth}}},
        {"open_event_video_window", {S, {app, t("url")}}},
        {"get_live_camera_playback", {O, {t("cameraId"), app, auth}}},
        {"dock_pet_to_nearest_window", {S, {app, dock, i("visualWidth"), i("visualHeight")}}},
        {"sync_custom_pet_animations", {A, {app, auth, t("petIdentityId")}}},
        {"should_quiet_for_fullscreen", {S, {app}}},
        {"persist_typing_care_message",
         {A, {auth, t("conversationId"), t("content"), t("triggerId")}}},
        {"record_pet_video_diagnostic", {S, {app, t("stage"), t("source"), t("detail")}}},
        {"load_custom_pet_animation_frames",
         {S, {app, t("petIdentityId"), t("animationVersion"), t("action")}}},
        {"load_cached_custom_pet_animations", {A, {app, t("petIdentityId")}}},
    };
    return commands;
}

// Only the names, as a sorted set, for comparing with the table and the pages.
std::set<std::string> expected_names() {
    std::set<std::string> names;
    for (const auto& [name, expected] : all_commands()) names.insert(name);
    return names;
}

// Copied into a set so that duplicates collapse and order no longer matters to missing_from.
std::set<std::string> table_names() {
    const auto names = command_table().names();
    return {names.begin(), names.end()};
}

// The names of `a` that `b` lacks, space-separated; empty when there are none.
std::string missing_from(const std::set<std::string>& a, const std::set<std::string>& b) {
    std::string out;
    for (const auto& name : a) {
        // A space goes only between names: with a = {x, y, z} and b = {y}, the result is "x z".
        if (!b.contains(name)) out += (out.empty() ? "" : " ") + name;
    }
    return out;
}

TEST(CommandTable, RegisteredCommandsHaveTheirArgumentsInOrderAndTheirMode) {
    const auto& table = command_table();
    // The same names both ways: none missing from the table, none the list does not know.
    EXPECT_EQ(missing_from(expected_names(), table_names()), "") << "expected, not in the table";
    EXPECT_EQ(missing_from(table_names(), expected_names()), "") << "in the table, not expected";
    for (const auto& [name, expected] : all_commands()) {
        const Command* command = table.find(name);
        // A null find already shows up as a name mismatch, so it is skipped here rather than
        // dereferenced.
        if (command == nullptr) continue;  // reported above
        EXPECT_EQ(command->mode, expected.mode) << name;
        // Equal vectors mean the same kinds and keys in the same decoding order.
        EXPECT_EQ(command->args, expected.args) << name;
    }
}

// The command names the pages' typed command list declares: the keys of its `Commands`
// interface, one per line as "name: Command<".
std::set<std::string> page_command_names(const std::string& source) {
    std::set<std::string> names;
    auto start = source.find("export interface Commands {");
    // No interface gives an empty set, so the test then reports every table name as missing from
    // the pages.
    if (start == std::string::npos) return names;
    // The end is the first closing brace at the start of a line; braces of nested types are
    // indented, so they do not end the body early.
    auto end = source.find("\n}", start);
    // When no closing brace exists, the length stays npos and substr takes the rest of the file.
    std::string body = source.substr(start, end == std::string::npos ? end : end - start);
    // Matches a key at the start of a line, optionally marked with ?, whose type begins with
    // Command<. For example, "\n  throw_pet: Command<...>" captures throw_pet, while keys of other
    // types are skipped.
    static const std::regex entry(R"(\n\s*([A-Za-z_][A-Za-z0-9_]*)\??\s*:\s*Command<)");
    for (std::sregex_iterator it(body.begin(), body.end(), entry), done; it != done; ++it) {
        names.insert((*it)[1]);
    }
    return names;
}

TEST(CommandTable, ThePagesDeclareTheSameCommandsAsTheTable) {
    // Reads the file from the source tree, capped at 1 << 20 bytes (1 MiB).
    auto source = base::read_file(QUILLET_SOURCE_DIR "/web/src/framework/commands.ts", 1 << 20);
    // Stops the test when the file cannot be read, printing the reader's error.
    ASSERT_TRUE(source) << source.error();
    const auto pages = page_command_names(*source);
    EXPECT_EQ(missing_from(table_names(), pages), "") << "in the table, not in commands.ts";
    EXPECT_EQ(missing_from(pages, table_names()), "") << "in commands.ts, not in the table";
}

struct TableHarness : ShellHarness {
    explicit TableHarness(SetupOptions setup = {})
        : ShellHarness(config::create_app_context(), std::move(setup)) {
        // The windows exist before any call, since call() sends from the "main" page and the tests
        // inspect that window.
        create_windows();
        // Routes page commands through dispatch_invoke, the same path a real page message takes.
        app->set_command_handler(dispatch_invoke);
    }
    fw::memory::PageAnswer call(const std::string& name, const ojson& args = ojson::object()) {
        // On failure ok is false and value holds the error text the page would get.
        return fw::memory::call_from_page(*app, *backend, "main", name, args);
    }
};

TEST(CommandTable, CommandsWithoutWorkGiveFixedAnswersWhateverTheDockState) {
    TableHarness h;
    // Each check runs once undocked and once docked, to show the answers ignore the dock state.
    for (bool docked : {false, true}) {
        // Set only on the second pass; the dock state then stays set for the checks that follow
        // the loop.
        if (docked) h.dock->set(WindowDock{"editor", "top"});
        auto patrol = h.call("patrol_docked_window");
        ASSERT_TRUE(patrol.ok) << patrol.value;
        // dump() compares key order as well as values.
        EXPECT_EQ(patrol.value.dump(), R"({"moved":false,"direction":"","targetX":0,"targetY":0})");
        auto follow = h.call("follow_docked_window");
        EXPECT_EQ(follow.value.dump(), R"({"status":"none","application":"","edge":""})");
        auto dock =
            h.call("dock_pet_to_nearest_window", {{"visualWidth", 280}, {"visualHeight", 280}});
        EXPECT_EQ(dock.value.dump(),
                  R"({"docked":false,"application":"","edge":"","targetX":0,"targetY":0})");
        auto quiet = h.call("should_quiet_for_fullscreen");
        EXPECT_TRUE(quiet.ok);
        EXPECT_EQ(quiet.value, false);
        for (const char* name : {"reconnect_event_service", "refresh_today_events"}) {
            auto answer = h.call(name);
            // Both answer null even though no token is stored.
            EXPECT_TRUE(answer.ok) << name;  // also signed out
            EXPECT_TRUE(answer.value.is_null()) << name;
        }
    }
    // Docking does not dock: the state keeps what it held.
    auto dock = h.dock->current();
    ASSERT_TRUE(dock);
    EXPECT_EQ(dock->application, "editor");
    // None of them touched a window or a file.
    EXPECT_TRUE(h.log_with_prefix("main.").empty());
}

TEST(CommandTable, FixedAnswerCommandsStillDecodeTheirArguments) {
    TableHarness h;
    // A missing key is reported with its name before any body runs.
    auto missing = h.call("dock_pet_to_nearest_window", {{"visualWidth", 280}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value,
              "invalid args `visualHeight` for command `dock_pet_to_nearest_window`: command "
              "dock_pet_to_nearest_window missing required key visualHeight");
    // Both values are wrong, but only visualWidth is reported: decoding goes in argument order and
    // stops at the first error.
    auto wrong =
        h.call("dock_pet_to_nearest_window", {{"visualWidth", 280.5}, {"visualHeight", "x"}});
    EXPECT_EQ(wrong.value,
              "invalid args `visualWidth` for command `dock_pet_to_nearest_window`: invalid type: "
              "floating point `280.5`, expected i32");
}

TEST(CommandTable, UnknownNamesAreNotFoundWithTheNameAsSent) {
    TableHarness h;
    // Names match exactly, so a different case or a trailing space is not found. The message
    // quotes the name as sent, which is why the second case shows two spaces.
    EXPECT_EQ(h.call("Throw_pet", {{"velocityX", 1}, {"velocityY", 1}}).value,
              "Command Throw_pet not found");
    EXPECT_EQ(h.call("throw_pet ", {{"velocityX", 1}, {"velocityY", 1}}).value,
              "Command throw_pet  not found");
}

TEST(CommandTable, ShellCommandsReachTheirBodies) {
    TableHarness h;
    // Argument errors stop before the body: the window does not move.
    auto bad = h.call("animate_pet_window",
                      {{"targetX", 10}, {"targetY", 10}, {"arcHeight", 0}, {"durationMs", -1}});
    EXPECT_EQ(bad.value,
              "invalid args `durationMs` for command `animate_pet_window`: invalid value: integer "
              "`-1`, expected u64");
    // Flag takes only booleans; 1 is rejected.
    auto flag = h.call("set_autostart", {{"enabled", 1}});
    EXPECT_EQ(flag.value,
              "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, "
              "expected a boolean");
    // Unsigned decodes as u32, so a fraction fails on width before height is looked at.
    auto width = h.call("resize_pet_window", {{"width", 300.5}, {"height", "bad"}});
    EXPECT_EQ(width.value,
              "invalid args `width` for command `resize_pet_window`: invalid type: floating point "
              "`300.5`, expected u32");
    // None of the three rejected calls reached a window setter.
    EXPECT_TRUE(h.log_with_prefix("main.set_").empty());

    // A valid argument reaches the body, which answers null and pins the window.
    auto pinned = h.call("set_always_on_top", {{"enabled", true}});
    ASSERT_TRUE(pinned.ok) << pinned.value;
    EXPECT_TRUE(pinned.value.is_null());
    EXPECT_TRUE(h.window("main").always_on_top);

    auto current = h.call("current_window_dock");
    ASSERT_TRUE(current.ok);
    // Nothing has docked in this harness, so the answer says undocked.
    EXPECT_EQ(current.value["docked"], false);
}

TEST(CommandTable, AccountAndChatCommandsReachTheirBodies) {
    TableHarness h;
    // Signed out: the chat start is refused by its body, the same with absent or null media.
    ojson ask{
        {"requestId", "r1"}, {"question", "hi"}, {"conversationId", "c1"}, {"desktopContext", ""}};
    auto absent = h.call("start_pet_ai", ask);
    // For OptionalText, a null value decodes the same as an absent key.
    ask["mediaUrl"] = nullptr;
    ask["mediaType"] = nullptr;
    auto null = h.call("start_pet_ai", ask);
    EXPECT_FALSE(absent.ok);
    // This refusal comes from the body rather than the decoder, which shows both media forms
    // decoded.
    EXPECT_EQ(absent.value, "请先扫码登录");
    EXPECT_EQ(null.value, absent.value);

    // Cancelling an unknown request still succeeds, with a null answer.
    auto cancel = h.call("cancel_pet_ai", {{"requestId", "unknown"}});
    EXPECT_TRUE(cancel.ok);
    EXPECT_TRUE(cancel.value.is_null());

    auto user = h.call("current_desktop_user");
    ASSERT_TRUE(user.ok) << user.value;
    EXPECT_EQ(user.value["logged_in"], false);

    // The auth argument does not come from the page's args; sessionId is the first key the page
    // must send, so it is the one reported.
    auto poll = h.call("poll_qr_login", {{"pollToken", "p"}});
    EXPECT_EQ(poll.value,
              "invalid args `sessionId` for command `poll_qr_login`: command poll_qr_login "
              "missing required key sessionId");
}

}  // namespace
// A service that takes every connection and never answers: each call waits on it until its own
// time limits end it, or until the service lets go.
class SilentService {
  public:
    // Listens on loopback with a backlog of 64; the thread keeps every accepted socket open and
    // unread until accept fails.
    SilentService() {
        auto listening = testing_support::listen_loopback(64);
        EXPECT_GE(listening.fd, 0);
        fd_ = listening.fd;
        port_ = listening.port;
        thread_ = std::thread([this] {
            for (;;) {
                int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                // accept fails once let_go shuts the listening socket down; that ends the loop.
                if (connection < 0) break;
                std::lock_guard lock(mutex_);
                connections_.push_back(connection);
            }
            // The thread alone closes the sockets. let_go only shuts them down, so no descriptor
            // is closed while accept may still use it.
            std::lock_guard lock(mutex_);
            for (int c : connections_) ::close(c);
            ::close(std::exchange(fd_, -1));
        });
    }
    // let_go must come before join: otherwise accept blocks forever and join never returns.
    ~SilentService() {
        let_go();
        thread_.join();
    }
    int port() const { return port_; }
    // Locked because the accepting thread appends to the list concurrently.
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return connections_.size();
    }
    // Stops taking connections and closes those taken: the calls waiting fail at once, and so
    // do their retries.
    void let_go() {
        std::lock_guard lock(mutex_);
        // After the thread exits, fd_ is -1, so a second let_go, such as the destructor's after an
        // explicit one, skips the listener.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
        for (int c : connections_) ::shutdown(c, SHUT_RDWR);
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<int> connections_;
};

TEST(CommandTable, CommandsThatWaitOnTheServiceLeaveTheEventLoopFree) {
    SilentService service;
    SetupOptions setup;
    // AI calls go to the silent service.
    setup.clients.ai_base_url = "http://127.0.0.1:" + std::to_string(service.port());
    // The media host's pictures and videos are fetched over TLS from the silent service.
    setup.clients.reach_through(
        {std::nullopt, {"media.quillet.example:443:127.0.0.1:" + std::to_string(service.port())}});

    TableHarness h(setup);
    // A stored token lets the signed-in commands proceed as far as the network instead of refusing
    // at once.
    account::set_auth_storage_dir(h.auth, h.roaming.path());
    h.auth.token().write([](std::optional<std::string>& slot) { slot = "token-1"; });

    // The pump below waits for at least eight connections, so each of these eight calls must open
    // its own connection.
    const std::vector<std::pair<std::string, ojson>> waiting{
        {"start_qr_login", ojson::object()},
        {"poll_qr_login", {{"sessionId", "s1"}, {"pollToken", "p1"}}},
        {"current_desktop_user", ojson::object()},
        {"prepare_event_image", {{"url", "https://media.quillet.example/pets/a/avatar.png"}}},
        {"prepare_event_image", {{"url", "https://media.quillet.example/pets/b/avatar.png"}}},
        {"prepare_event_image", {{"url", "https://media.quillet.example/pets/c/avatar.png"}}},
        {"prepare_event_image", {{"url", "https://media.quillet.example/pets/d/avatar.png"}}},
        {"prepare_event_video",
         {{"eventId", "e1"}, {"url", "https://media.quillet.example/videos/e1.mp4"}}},
    };
    // Atomic, because the responders may run off the test thread.
    std::atomic<std::size_t> answered{0};
    for (const auto& [name, args] : waiting) {
        // Counts every answer, success or failure alike.
        fw::Responder responder([&answered](bool, const ojson&) { ++answered; });
        std::string text = ojson{{"cmd", name}, {"args", args}}.dump();
        // Posted to the backend, so each message is handled on the event loop as a page message
        // would be; the text is copied into the task.
        h.backend->post([&h, text, responder] {
            h.app->handle_page_message("main", std::string(fw::kPageOrigin), text, responder);
        });
    }
    // Every one of them is waiting on the service...
    ASSERT_TRUE(h.backend->pump_until([&] { return service.connections() >= waiting.size(); },
                                      std::chrono::seconds(5)));
    EXPECT_EQ(answered, 0u);
    // ...while commands that need no network answer at once, the local cache command among
    // them.
    auto started = std::chrono::steady_clock::now();
    // These run while eight calls are still waiting; if a waiting call blocked the event loop,
    // they would stall past the 2 s limit.
    auto quiet = h.call("should_quiet_for_fullscreen");
    EXPECT_TRUE(quiet.ok) << quiet.value;
    auto cached = h.call("load_cached_custom_pet_animations", {{"petIdentityId", "pet-1"}});
    EXPECT_TRUE(cached.ok) << cached.value;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(answered, 0u);

    // Shutting the sockets down makes the waiting calls and their retries fail, so all eight
    // answer within 10 s.
    service.let_go();
    EXPECT_TRUE(h.backend->pump_until([&] { return answered == waiting.size(); },
                                      std::chrono::seconds(10)));
}

}  // namespace quillet::bridge
