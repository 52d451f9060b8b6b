/*
 * Exercises the application object through the in-memory backend. It covers window creation during
 * run, the setup hook, and the page-to-native command transport with its origin and permission
 * checks. It also covers event delivery, window requests made from other threads, the thread
 * spawner and the blocking pool. Harness wraps a MemoryApp whose world appends each backend action
 * to a log and can be told to fail named actions, so tests read the log instead of a display. Work
 * submitted from other threads is queued and runs only when the test pumps the backend on its own
 * thread, so checks on such work must follow a pump.
 */
#include "framework/app.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "framework/builtin_commands.hpp"
#include "framework/memory/memory_backend.hpp"
#include "framework/threads.hpp"

namespace fw = quillet::fw;
using fw::memory::call_from_page;
using fw::memory::MemoryBackend;
using fw::memory::MemoryWorld;
using quillet::ojson;

namespace {

// Two hidden windows, both in the permission set, with only three built-ins granted, so tests can
// probe both granted and refused built-ins.
fw::AppContext small_context() {
    fw::AppContext ctx;
    ctx.product_name = "Quillet";
    ctx.version = "0.1.26";
    ctx.windows = {fw::WindowConfig{.label = "main", .url = "index.html", .visible = false},
                   fw::WindowConfig{.label = "pet-chat", .url = "chat.html", .visible = false}};
    ctx.permission_windows = {"main", "pet-chat"};
    ctx.granted_builtins = {"app.version", "window.set_position", "window.outer_position"};
    return ctx;
}

// world, backend and app are initialised by copying from memory, which works only because memory
// is declared first.
struct Harness {
    fw::memory::MemoryApp memory;
    std::shared_ptr<MemoryWorld> world = memory.world;
    MemoryBackend* backend = memory.backend;
    std::shared_ptr<fw::App> app = memory.app;

    // create_windows is false so that run() creates the configured windows itself, which the first
    // test observes.
    explicit Harness(fw::AppContext ctx = small_context())
        : memory(std::move(ctx), /*create_windows=*/false) {}

    // Runs the app on this thread until the setup hook returned and the loop is idle.
    int run_with_setup(fw::App::SetupHook hook) {
        // A successful hook is followed by exit(0), so run() returns as soon as the loop has
        // drained instead of waiting forever. A failed status, or a hook that already requested
        // exit, keeps its own outcome.
        app->set_setup_hook([hook, this](fw::App& a) {
            auto s = hook(a);
            if (s && !a.exit_requested()) a.exit(0);
            return s;
        });
        return app->run();
    }
};

}  // namespace

TEST(App, RunCreatesConfiguredWindowsHiddenBeforeSetup) {
    Harness h;
    std::vector<std::string> seen;
    int code = h.run_with_setup([&](fw::App& a) {
        seen = a.window_labels();
        // Configured windows already exist when the hook runs and keep visible = false.
        EXPECT_FALSE(*a.get_window("main")->is_visible());
        return quillet::Status{};
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"main", "pet-chat"}));
    // Creating main is the first logged action, so window creation precedes anything the hook
    // does.
    EXPECT_EQ(h.world->log.front(), "create_window main");
}

TEST(App, FailingSetupHookEndsWith101AndItsMessage) {
    Harness h;
    testing::internal::CaptureStderr();
    // A failed hook status makes run() return 101 and print the hook's message under two layers of
    // context.
    h.app->set_setup_hook([](fw::App&) -> quillet::Status { return quillet::fail("boom"); });
    int code = h.app->run();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("Failed to setup app: error encountered during setup hook: boom"),
              std::string::npos);
}

TEST(App, WindowCreationFailureEndsWith101) {
    Harness h;
    // The failure is injected into the second window's creation; the backend's text reaches stderr
    // and run() still returns 101.
    h.world->failures["create_window pet-chat"] = "no display";
    testing::internal::CaptureStderr();
    int code = h.app->run();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_NE(err.find("error while running Quillet: no display"), std::string::npos);
}

TEST(CommandTransport, NamedCommandsReachTheHandlerOnlyFromOwnPagesInConfiguredWindows) {
    Harness h;
    int handled = 0;
    // Returning false declines the call, and the transport then answers "not found". n defaults to
    // 0 when absent.
    h.app->set_command_handler([&](fw::App&, fw::Invoke& call) {
        if (call.name != "ping") return false;
        ++handled;
        call.responder.resolve(ojson{{"pong", call.args->value("n", 0)}});
        return true;
    });
    (void)h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    (void)h.app->build_window(
        {.label = "event-video", .url = "https://media.example/v", .visible = false});

    // call_from_page uses the app's own origin unless one is passed, which the configured main
    // window accepts.
    auto ok = call_from_page(*h.app, *h.backend, "main", "ping", {{"n", 3}});
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, (ojson{{"pong", 3}}));

    // Command names are case-sensitive: Ping reaches the handler, is declined, and is reported as
    // not found.
    auto unknown = call_from_page(*h.app, *h.backend, "main", "Ping", ojson::object());
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value, "Command Ping not found");

    // The ACL refuses these before the handler runs. An origin sharing the app origin as a prefix
    // is refused, and event-video, outside the permission windows, refuses even the app origin.
    struct Case {
        std::string label, origin;
    } refused[] = {{"main", "https://media.example"},
                   {"main", "app://localhost.evil"},
                   {"event-video", "app://localhost"},
                   {"event-video", "https://media.example"}};
    for (const auto& c : refused) {
        auto r = call_from_page(*h.app, *h.backend, c.label, "ping", ojson::object(), c.origin);
        EXPECT_FALSE(r.ok) << c.label << " " << c.origin;
        EXPECT_EQ(r.value, "Command ping not allowed by ACL");
    }
    // Only the first ping reached the handler; no refused call got through.
    EXPECT_EQ(handled, 1);
}

TEST(CommandTransport, BuiltinsFollowThePermissionSet) {
    Harness h;
    auto main = *h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    (void)h.app->build_window({.label = "live", .url = "live.html", .visible = false});

    // A granted built-in answers from the context, here its version string.
    auto version = call_from_page(*h.app, *h.backend, "main", "app.version", ojson::object());
    EXPECT_TRUE(version.ok);
    EXPECT_EQ(version.value, "0.1.26");

    auto moved =
        call_from_page(*h.app, *h.backend, "main", "window.set_position", {{"x", -5}, {"y", 7}});
    EXPECT_TRUE(moved.ok);
    // Negative coordinates pass through unchanged to the window's outer position.
    EXPECT_EQ(*main->outer_position(), (fw::PhysicalPosition{-5, 7}));

    // window.set_title is a built-in but is not in granted_builtins, so it is refused rather than
    // reported as not found.
    auto title = call_from_page(*h.app, *h.backend, "main", "window.set_title", {{"title", "x"}});
    EXPECT_FALSE(title.ok);
    EXPECT_EQ(title.value, "Command window.set_title not allowed by ACL");

    // "live" is not among the windows the permission set applies to in this context.
    auto other = call_from_page(*h.app, *h.backend, "live", "app.version", ojson::object());
    // The window is unknown to the permission set, so even a granted built-in is refused there.
    EXPECT_FALSE(other.ok);
}

TEST(CommandTransport, DottedNamesThatAreNoBuiltinGoToTheCommandHandler) {
    Harness h;
    std::vector<std::string> seen;
    // Records every name the handler is offered, to count which calls bypass the built-ins.
    h.app->set_command_handler([&](fw::App&, fw::Invoke& call) {
        seen.push_back(call.name);
        if (call.name != "pet.ping") return false;
        call.responder.resolve(nullptr);
        return true;
    });
    (void)h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    EXPECT_TRUE(call_from_page(*h.app, *h.backend, "main", "pet.ping", ojson::object()).ok);
    // None of these is a built-in. Each is offered to the handler, declined, and answered as not
    // found; a trailing space or a capital letter is enough to miss a built-in name.
    for (const char* name : {"window.nope", "a.b", ".", "app.version ", "Window.set_title"}) {
        auto r = call_from_page(*h.app, *h.backend, "main", name, ojson::object());
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, "Command " + std::string(name) + " not found");
    }
    // pet.ping plus the five names of the loop gives six, so the successful built-in calls never
    // reach the handler.
    EXPECT_EQ(seen.size(), 6u) << "only names outside the built-ins reach the handler";
    EXPECT_TRUE(fw::is_builtin_command("window.set_title"));
    EXPECT_FALSE(fw::is_builtin_command("window.nope"));
}

TEST(CommandTransport, DialogFiltersOfAnyShapeAreAnsweredNotThrown) {
    auto ctx = small_context();
    // dialog.open is granted only in this test, on top of small_context's three built-ins.
    ctx.granted_builtins.insert("dialog.open");
    Harness h(ctx);
    (void)h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    h.world->dialog_answer = {"/tmp/a.png"};
    // Filter names that are numbers or null, bare numbers in the list, and non-string extensions
    // must not abort the call; the dialog still runs and returns the world's scripted answer.
    for (ojson filters : {ojson::parse(R"([{"name": 5, "extensions": ["png"]}])"),
                          ojson::parse(R"([{"name": null}, 3, {"extensions": [1, "gif"]}])")}) {
        auto chosen = call_from_page(*h.app, *h.backend, "main", "dialog.open",
                                     {{"title", "x"}, {"filters", filters}});
        EXPECT_TRUE(chosen.ok) << filters.dump();
        EXPECT_EQ(chosen.value, "/tmp/a.png");
    }
}

TEST(CommandTransport, MalformedMessagesAreRejectedAndTheAppGoesOn) {
    Harness h;
    h.app->set_command_handler([](fw::App&, fw::Invoke& call) {
        // The handler accepts anything, so every rejection below comes from the transport's own
        // parsing.
        call.responder.resolve(call.args.has_value());
        return true;
    });
    (void)h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    // Covers non-JSON, a non-object, a non-string cmd, a missing cmd, and one byte over
    // kMaxCallMessageBytes.
    for (std::string message :
         std::vector<std::string>{"not json", "[1,2]", "{\"cmd\": 5}", "{}",
                                  std::string(fw::kMaxCallMessageBytes + 1, ' ')}) {
        std::optional<std::pair<bool, ojson>> got;
        h.app->handle_page_message("main", "app://localhost", message,
                                   fw::Responder([&](bool ok, const ojson& v) {
                                       got = {ok, v};
                                   }));
        // Each malformed message must still be answered, never left without a response.
        ASSERT_TRUE(got.has_value());
        EXPECT_FALSE(got->first);
    }
    std::optional<std::pair<bool, ojson>> bytes;
    // With bytes set, the call carries raw bytes and args stays empty, so the handler resolves
    // with false.
    h.app->handle_page_message("main", "app://localhost", R"({"cmd":"x","bytes":true})",
                               fw::Responder([&](bool ok, const ojson& v) {
                                   bytes = {ok, v};
                               }));
    EXPECT_EQ(bytes->second, false);  // the handler saw no JSON arguments
}

TEST(CommandTransport, DeeplyNestedMessagesAreRefusedWithoutACrash) {
    Harness h;
    int handled = 0;
    h.app->set_command_handler([&](fw::App&, fw::Invoke& call) {
        ++handled;
        call.responder.resolve(call.args.value_or(nullptr));
        return true;
    });
    (void)h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    auto send = [&](const std::string& message) {
        std::optional<std::pair<bool, ojson>> got;
        h.app->handle_page_message("main", "app://localhost", message,
                                   fw::Responder([&](bool ok, const ojson& v) {
                                       got = {ok, v};
                                   }));
        return got;
    };
    // A million opening and closing brackets, sent both as the whole message and nested inside
    // args.
    constexpr std::size_t depth = 1000000;
    const std::string deep = std::string(depth, '[') + std::string(depth, ']');
    for (const std::string& message :
         {deep, R"({"cmd":"record_pet_video_diagnostic","args":{"detail":)" + deep + "}}"}) {
        auto got = send(message);
        ASSERT_TRUE(got.has_value());
        // Both forms are answered with the same rejection text, and the handler never runs.
        EXPECT_EQ(*got, std::pair(false, ojson("invalid call message")));
    }
    EXPECT_EQ(handled, 0);
    // Nesting of any real call still passes.
    auto nested = send(R"({"cmd":"x","args":{"a":[[[{"b":[1]}]]]}})");
    ASSERT_TRUE(nested.has_value());
    EXPECT_TRUE(nested->first);
    // The handler resolves with args unchanged, so the echo shows the nested arguments arrived
    // intact.
    EXPECT_EQ(nested->second, ojson::parse(R"({"a":[[[{"b":[1]}]]]})"));
}

TEST(Responder, AnswersExactlyOnce) {
    int calls = 0;
    fw::Responder r([&](bool, const ojson&) { ++calls; });
    // Copies share the answered state: the first answer wins and the later reject is dropped.
    auto copy = r;
    r.resolve(1);
    copy.reject(std::string("late"));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(copy.answered());
}

TEST(Events, ReachEveryOwnPageButNotForeignOnes) {
    Harness h;
    (void)h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    (void)h.app->build_window({.label = "pet-chat", .url = "chat.html", .visible = false});
    (void)h.app->build_window(
        {.label = "event-video", .url = "https://media.example/v", .visible = false});

    // Emitted on the loop's thread, the event is delivered at once.
    ASSERT_TRUE(h.app->emit("pet-mode", ojson{{"mode", "rest"}}));
    // From another thread the event is queued to the loop.
    std::thread([&] { (void)h.app->emit("typing-intense", nullptr); }).join();
    // The pump delivers the event queued from the other thread, after pet-mode.
    h.backend->pump();

    for (auto label : {"main", "pet-chat"}) {
        auto events = fw::memory::events_received(*h.world, label);
        ASSERT_EQ(events.size(), 2u) << label;
        EXPECT_EQ(events[0].first, "pet-mode");
        EXPECT_EQ(events[0].second, (ojson{{"mode", "rest"}}));
        EXPECT_EQ(events[1].first, "typing-intense");
    }
    // A window showing a remote URL receives no app events.
    EXPECT_TRUE(fw::memory::events_received(*h.world, "event-video").empty());
}

TEST(Window, RequestsFromOtherThreadsRunOnTheLoopInOrder) {
    Harness h;
    auto main = *h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    std::thread([&] {
        (void)main->show();
        (void)main->set_focus();
        (void)main->set_position({1, 2});
    }).join();
    // Calls made from another thread are only queued, so the window is still hidden.
    EXPECT_FALSE(h.world->windows["main"].visible);  // queued, not run yet
    h.backend->pump();
    // The three queued requests appear as the last three log entries, in the order they were made.
    std::vector<std::string> tail(h.world->log.end() - 3, h.world->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"main.show", "main.set_focus",
                                              "main.set_outer_position 1,2"}));

    // A getter from another thread waits for the loop to answer.
    auto visible = std::async(std::launch::async, [&] { return main->is_visible(); });
    // The getter blocks its thread until the loop answers, so the test pumps until the future is
    // ready. Without the pump, is_visible would never return.
    EXPECT_TRUE(h.backend->pump_until([&] {
        return visible.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    }));
    EXPECT_TRUE(*visible.get());
}

TEST(Window, CloseRequestCanBeRefused) {
    Harness h;
    auto main = *h.app->build_window({.label = "main", .url = "index.html", .visible = false});
    main->on_window_event([](fw::WindowEvent& e) {
        if (e.kind == fw::WindowEventKind::CloseRequested) e.prevent_close();
    });
    fw::WindowEvent close{fw::WindowEventKind::CloseRequested};
    // dispatch_event returns false when a handler called prevent_close, and true for events that
    // are not prevented.
    EXPECT_FALSE(main->dispatch_event(close));
    fw::WindowEvent moved{fw::WindowEventKind::Moved};
    EXPECT_TRUE(main->dispatch_event(moved));
}

TEST(Threads, ReportCreationFailureAndHonourTheStackSize) {
    fw::Spawner refusing;
    // A spawner whose start function always fails, to check the error is passed up rather than
    // lost.
    refusing.start = [](std::string, std::function<void()>, std::size_t) -> quillet::Status {
        return quillet::fail("Resource temporarily unavailable");
    };
    auto failed = refusing.detached("t", [] {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Resource temporarily unavailable");
    // run_and_join reports the start failure too; the 0 is the stack size argument.
    auto not_joined = refusing.run_and_join(
        "t", [] {}, 0);
    ASSERT_FALSE(not_joined);
    EXPECT_EQ(not_joined.error(), "Resource temporarily unavailable");

    std::size_t seen = 0;
    ASSERT_TRUE(fw::Spawner{}.run_and_join(
        "ctx",
        [&] {
            // pthread_getattr_np is a glibc call that reads the running thread's actual stack
            // size.
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &seen);
            pthread_attr_destroy(&attr);
        },
        8 * 1024 * 1024));
    // The thread got at least the 8 MiB requested.
    EXPECT_GE(seen, 8u * 1024 * 1024);
}

TEST(BlockingPool, ReportsAbnormalEnds) {
    fw::BlockingPool pool(2);
    std::promise<std::string> failure;
    // The second callback receives the exception's message prefixed with "background task failed:
    // ".
    pool.submit([] { throw std::runtime_error("disk gone"); },
                [&](const std::string& text) { failure.set_value(text); });
    EXPECT_EQ(failure.get_future().get(), "background task failed: disk gone");
    std::promise<int> done;
    // The pool keeps serving jobs after one has thrown.
    pool.submit([&] { done.set_value(7); });
    EXPECT_EQ(done.get_future().get(), 7);
}

TEST(BlockingPool, AJobHoldingTheLastReferenceToTheAppEndsCleanly) {
    // An asynchronous command's job keeps the application (and so the pool) alive; when the
    // rest of the program has already let go, the pool is destroyed on its own worker.
    for (int round = 0; round < 20; ++round) {
        // A fresh app per round, since each round ends by destroying it.
        fw::memory::MemoryApp memory(small_context(), /*create_windows=*/false);
        std::weak_ptr<fw::App> weak = memory.app;
        std::promise<void> release;
        auto released = release.get_future().share();
        // The job's captured handle becomes the last reference once the test resets its own
        // pointer below.
        memory.app->blocking_pool().submit([handle = memory.app, released] { released.wait(); });
        memory.app.reset();
        release.set_value();
        // Waits up to about two seconds for the job to finish and drop the app. Expiry shows the
        // pool was torn down from its own worker without hanging.
        for (int i = 0; i < 2000 && !weak.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(weak.expired());
    }
}
