/*
 * Tests dispatch of page commands through a CommandTable. It checks how declared argument kinds
 * are decoded from JSON, with exact error texts, and how framework handles and managed state are
 * injected rather than read from the arguments. It also checks how body results, errors and
 * exceptions become answers, and how the Sync, Async and Ordered modes place and order work.
 * Caller drives one call: dispatch reports whether the name is known, then the harness pumps the
 * loop on the test thread until the responder has stored an answer.
 */
#include "shell/command_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "account/qr_login.hpp"
#include "support/shell_harness.hpp"

namespace quillet::bridge {
namespace {

using quillet::testing_support::ShellHarness;

// One response as the responder delivered it.
struct Answer {
    bool ok = false;
    ojson value;
};

// Runs one call through dispatch on the loop thread (the test thread) and waits for its answer.
struct Caller {
    ShellHarness& h;
    const CommandTable& table;

    // Returns nullopt when dispatch doesn't know the name. If handled is given, it receives
    // dispatch's result either way.
    std::optional<Answer> call(const std::string& name, std::optional<ojson> args,
                               bool* handled = nullptr) {
        // The answer is written under a mutex because it is read while pumping. Both live in
        // shared pointers so the responder's copies keep them alive.
        auto answer = std::make_shared<std::optional<Answer>>();
        auto mutex = std::make_shared<std::mutex>();
        fw::Invoke invoke{name, std::move(args), "main",
                          fw::Responder([answer, mutex](bool ok, const ojson& value) {
                              std::lock_guard lock(*mutex);
                              *answer = Answer{ok, value};
                          })};
        bool was_handled = dispatch(table, *h.app, invoke);
        if (handled) *handled = was_handled;
        if (!was_handled) return std::nullopt;
        // Sync answers also need pumping; the unmanaged-state test reads its answer only after
        // pump().
        h.backend->pump_until([&] {
            std::lock_guard lock(*mutex);
            return answer->has_value();
        });
        std::lock_guard lock(*mutex);
        return *answer;
    }
};

// One command with an argument of every kind read from the arguments, echoing what it got.
CommandTable kinds_table(std::atomic<int>* runs) {
    using namespace arg;
    CommandTable t;
    // The order of the arg descriptors sets the order values reach the body and the order errors
    // are checked.
    t.add(command(
        "echo", Mode::Sync,
        [runs](const std::string& a, bool b, double c, int32_t d, uint32_t e,
               const std::optional<std::string>& f, std::optional<uint64_t> g) {
            // Counts body runs so a test can show no body ran after a decoding error.
            ++*runs;
            return ojson::array(
                {a, b, c, d, e, f ? ojson(*f) : ojson(nullptr), g ? ojson(*g) : ojson(nullptr)});
        },
        text("a"), flag("b"), real("c"), integer("d"), unsigned32("e"), optional_text("f"),
        optional_count("g")));
    return t;
}

// Every required key gets a valid value; the optional "f" and "g" are left out.
ojson good_args() { return ojson{{"a", "x"}, {"b", true}, {"c", 1.5}, {"d", -3}, {"e", 7}}; }

TEST(CommandBridge, DecodesEveryKindAndPassesValuesInOrder) {
    ShellHarness h;
    std::atomic<int> runs{0};
    auto table = kinds_table(&runs);
    Caller c{h, table};

    auto all = good_args();
    all["f"] = "anchor";
    all["g"] = 1200;
    all["extra"] = ojson::array({1, 2});  // undeclared keys are ignored
    auto answer = c.call("echo", all);
    ASSERT_TRUE(answer && answer->ok) << answer->value;
    EXPECT_EQ(answer->value, ojson::parse(R"(["x",true,1.5,-3,7,"anchor",1200])"));

    // Optional kinds: a missing key and null are both absent.
    auto nulls = good_args();
    nulls["f"] = nullptr;
    nulls["g"] = nullptr;
    // A missing optional and an explicit null decode alike.
    EXPECT_EQ(c.call("echo", good_args())->value, c.call("echo", nulls)->value);
    EXPECT_EQ(c.call("echo", nulls)->value[5], nullptr);

    // Range edges and numbers that are whole but written as other kinds.
    auto edges = good_args();
    // An integer is accepted for a real and comes back as 3.0.
    edges["c"] = 3;
    edges["d"] = INT32_MIN;
    // The bottom of i32 and the tops of u32 and u64 decode without error.
    edges["e"] = 4294967295u;
    edges["g"] = UINT64_MAX;
    answer = c.call("echo", edges);
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value[2], 3.0);
    EXPECT_EQ(answer->value[3], INT32_MIN);
    EXPECT_EQ(answer->value[4], 4294967295u);
    EXPECT_EQ(answer->value[6], UINT64_MAX);
}

TEST(CommandBridge, DecodingErrorTexts) {
    ShellHarness h;
    std::atomic<int> runs{0};
    auto table = kinds_table(&runs);
    Caller c{h, table};

    struct Case {
        const char* key;
        ojson value;  // discarded json: remove the key
        std::string text;
    };
    const std::string p = "invalid args `";
    // Each text names the key and command in backticks, then says missing, invalid type or invalid
    // value. Out-of-range integers are "invalid value" and wrong JSON kinds are "invalid type",
    // quoting the value.
    const std::vector<Case> cases{
        {"a", ojson(ojson::value_t::discarded),
         "invalid args `a` for command `echo`: command echo missing required key a"},
        {"a", nullptr,
         "invalid args `a` for command `echo`: invalid type: null, expected a string"},
        {"a", 5,
         "invalid args `a` for command `echo`: invalid type: integer `5`, expected a string"},
        {"b", 1,
         "invalid args `b` for command `echo`: invalid type: integer `1`, expected a boolean"},
        {"b", "true",
         "invalid args `b` for command `echo`: invalid type: string \"true\", expected a boolean"},
        {"b", ojson(ojson::value_t::discarded),
         "invalid args `b` for command `echo`: command echo missing required key b"},
        {"c", "1", "invalid args `c` for command `echo`: invalid type: string \"1\", expected f64"},
        {"d", 2147483648LL,
         "invalid args `d` for command `echo`: invalid value: integer `2147483648`, expected i32"},
        {"d", 1.5,
         "invalid args `d` for command `echo`: invalid type: floating point `1.5`, expected i32"},
        {"e", 300.5,
         "invalid args `e` for command `echo`: invalid type: floating point `300.5`, expected u32"},
        {"e", -1, "invalid args `e` for command `echo`: invalid value: integer `-1`, expected u32"},
        {"e", 4294967296LL,
         "invalid args `e` for command `echo`: invalid value: integer `4294967296`, expected u32"},
        {"e", ojson::array(),
         "invalid args `e` for command `echo`: invalid type: sequence, expected u32"},
        {"f", ojson::object(),
         "invalid args `f` for command `echo`: invalid type: map, expected a string"},
        {"g", 1200.5,
         "invalid args `g` for command `echo`: invalid type: floating point `1200.5`, expected "
         "u64"},
        {"g", -1, "invalid args `g` for command `echo`: invalid value: integer `-1`, expected u64"},
        {"g", false,
         "invalid args `g` for command `echo`: invalid type: boolean `false`, expected u64"},
    };
    for (const auto& tc : cases) {
        auto args = good_args();
        if (tc.value.is_discarded()) {
            args.erase(tc.key);
        } else {
            args[tc.key] = tc.value;
        }
        auto answer = c.call("echo", args);
        ASSERT_TRUE(answer);
        EXPECT_FALSE(answer->ok) << tc.key << " " << tc.value;
        EXPECT_EQ(answer->value, ojson(tc.text)) << tc.key << " " << tc.value;
    }
    EXPECT_EQ(runs, 0) << "no body runs after an argument error";
}

TEST(CommandBridge, FirstFailingArgumentInOrderIsReported) {
    ShellHarness h;
    std::atomic<int> runs{0};
    auto table = kinds_table(&runs);
    Caller c{h, table};
    auto args = good_args();
    // Both "d" and "e" are wrong; "d" is reported because it is declared first, not because of the
    // order the keys were set.
    args["e"] = 300.5;
    args["d"] = "wrong too";
    // Removing the optional "g" adds no error.
    args.erase("g");
    EXPECT_EQ(
        c.call("echo", args)->value,
        "invalid args `d` for command `echo`: invalid type: string \"wrong too\", expected i32");
}

TEST(CommandBridge, ArgumentsThatAreNotAnObjectCountAsMissingKeys) {
    ShellHarness h;
    std::atomic<int> runs{0};
    auto table = kinds_table(&runs);
    table.add(command(
        "only_optional", Mode::Sync,
        [](const std::optional<std::string>& f, std::optional<uint64_t> g) { return !f && !g; },
        arg::optional_text("f"), arg::optional_count("g")));
    Caller c{h, table};
    // An array, string, null or number in place of the object reads as having no keys. The
    // required "a" is missing, while optional kinds are absent and the body runs.
    for (const ojson& args : {ojson::array({"x"}), ojson("text"), ojson(nullptr), ojson(5)}) {
        EXPECT_EQ(c.call("echo", args)->value,
                  "invalid args `a` for command `echo`: command echo missing required key a");
        auto optional = c.call("only_optional", args);
        EXPECT_TRUE(optional->ok);
        EXPECT_EQ(optional->value, true);
    }
}

TEST(CommandBridge, BytesPayloadFailsAtTheFirstArgumentReadFromIt) {
    ShellHarness h;
    CommandTable t;
    t.add(command(
        "with_handles", Mode::Sync,
        [](const fw::AppHandle&, const std::shared_ptr<account::AuthState>&,
           const std::optional<std::string>&) { return 1; },
        arg::app, arg::auth, arg::optional_text("path")));
    t.add(command("no_args", Mode::Sync, [] { return 2; }));
    Caller c{h, t};
    // nullopt arguments are a bytes payload. app and auth come from the framework, so the first
    // argument read from the payload, path, is the one that fails.
    EXPECT_EQ(c.call("with_handles", std::nullopt)->value,
              "invalid args `path` for command `with_handles`: command with_handles expected a "
              "value for key path but the IPC call used a bytes payload");
    // With no arguments to read, a bytes payload is fine.
    EXPECT_EQ(c.call("no_args", std::nullopt)->value, 2);
}

TEST(CommandBridge, HandlesComeFromTheFrameworkNotTheArguments) {
    ShellHarness h;
    // The token set on the harness's auth must be seen through the injected handle.
    h.auth.token().write([](auto& v) { v = "tok"; });
    CommandTable t;
    t.add(command(
        "handles", Mode::Sync,
        [&](const fw::AppHandle& app, const std::shared_ptr<account::AuthState>& auth,
            const std::shared_ptr<ai_chat::AiChatState>& chat,
            const std::shared_ptr<DockState>& dock) {
            EXPECT_EQ(app.get(), h.app.get());
            EXPECT_EQ(dock.get(), h.dock.get());
            EXPECT_NE(chat, nullptr);
            return *auth->token().read();  // the managed state shares the slots
        },
        arg::app, arg::auth, arg::state, arg::dock_state));
    Caller c{h, t};
    // Keys named like the handles are ignored; the body checks pointer identity against the
    // harness.
    auto answer =
        c.call("handles", ojson{{"app", 1}, {"auth", "x"}, {"state", 2}, {"dockState", 3}});
    ASSERT_TRUE(answer->ok) << answer->value;
    EXPECT_EQ(answer->value, "tok");
}

TEST(CommandBridge, UnregisteredStateIsReported) {
    auto world = std::make_shared<fw::memory::MemoryWorld>();
    auto memory = std::make_unique<fw::memory::MemoryBackend>(world);
    auto* backend = memory.get();
    // A bare App, unlike ShellHarness, manages no DockState.
    auto app = std::make_shared<fw::App>(std::move(memory), fw::AppContext{});
    CommandTable t;
    t.add(command(
        "needs_dock", Mode::Sync, [](const std::shared_ptr<DockState>&) {}, arg::dock_state));
    std::optional<Answer> answer;
    fw::Invoke invoke{"needs_dock", ojson::object(), "main",
                      fw::Responder([&](bool ok, const ojson& v) {
                          answer = Answer{ok, v};
                      })};
    // The name is known, so dispatch returns true and the missing state arrives as an error answer
    // after a pump.
    EXPECT_TRUE(dispatch(t, *app, invoke));
    backend->pump();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->value,
              "state not managed for field `dockState` on command `needs_dock`. You must call "
              "`.manage()` before using this command");
}

// A setting nobody managed is a wiring fault: the process ends naming it, rather than the body
// running on the type's defaults.
TEST(CommandBridgeDeathTest, AnUnmanagedSettingEndsTheProcessNamingIt) {
    // The threadsafe style runs the death statement in a freshly started copy of the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto world = std::make_shared<fw::memory::MemoryWorld>();
    auto app = std::make_shared<fw::App>(std::make_unique<fw::memory::MemoryBackend>(world),
                                         fw::AppContext{});
    CommandTable t;
    t.add(command(
        "needs_retry", Mode::Sync, [](const account::LoginRetry&) {},
        arg::Setting<account::LoginRetry>{"loginRetry"}));
    fw::Invoke invoke{"needs_retry", ojson::object(), "main", fw::Responder([](bool, auto&) {})};
    EXPECT_DEATH(dispatch(t, *app, invoke),
                 "setting `loginRetry` of command `needs_retry` was never managed");
}

TEST(CommandBridge, AnswersBodyResultsAndErrorsUnchanged) {
    ShellHarness h;
    CommandTable t;
    // Results map as follows: nothing gives null, and an ok Status gives ok. A failed Status gives
    // its text unchanged, and an empty optional gives null with ok. A record serialises with
    // camelCase keys, and a thrown exception becomes a failed answer naming the command.
    t.add(command("nothing", Mode::Sync, [] {}));
    t.add(command("ok_status", Mode::Sync, []() -> Status { return {}; }));
    t.add(command("err", Mode::Sync, []() -> Status { return fail("请先扫码登录"); }));
    t.add(command("maybe", Mode::Sync,
                  []() -> Result<std::optional<std::string>> { return std::nullopt; }));
    t.add(command("record", Mode::Sync, [] { return WindowDockResult{true, "app", "top", 1, 2}; }));
    t.add(command("throws", Mode::Sync, []() -> int { throw std::runtime_error("bad state"); }));
    Caller c{h, t};

    EXPECT_EQ(c.call("nothing", ojson::object())->value, nullptr);
    EXPECT_TRUE(c.call("ok_status", ojson::object())->ok);
    auto err = c.call("err", ojson::object());
    EXPECT_FALSE(err->ok);
    EXPECT_EQ(err->value, "请先扫码登录");
    auto maybe = c.call("maybe", ojson::object());
    EXPECT_TRUE(maybe->ok);
    EXPECT_TRUE(maybe->value.is_null());
    // The record's fields appear in declaration order.
    EXPECT_EQ(c.call("record", ojson::object())->value.dump(),
              R"({"docked":true,"application":"app","edge":"top","targetX":1,"targetY":2})");
    auto thrown = c.call("throws", ojson::object());
    EXPECT_FALSE(thrown->ok);
    EXPECT_EQ(thrown->value, "command throws failed: bad state");
}

TEST(CommandBridge, NamesMatchExactly) {
    ShellHarness h;
    CommandTable t;
    t.add(command("throw_pet", Mode::Sync, [] { return 1; }));
    Caller c{h, t};
    // Case changes, spaces, prefixes, longer names and the empty name all miss: only the exact
    // name matches.
    for (const char* name :
         {"Throw_pet", "throw_pet ", " throw_pet", "throw_pe", "throw_pets", ""}) {
        bool handled = true;
        // An unknown name returns false from dispatch, so call returns nullopt without pumping.
        EXPECT_FALSE(c.call(name, ojson::object(), &handled));
        EXPECT_FALSE(handled) << name;
    }
    bool handled = false;
    EXPECT_TRUE(c.call("throw_pet", ojson::object(), &handled)->ok);
    EXPECT_TRUE(handled);
}

TEST(CommandBridge, AsyncCommandRunsOnTheBlockingPool) {
    ShellHarness h;
    CommandTable t;
    // The test thread runs the loop, so its id marks the loop.
    auto loop_thread = std::this_thread::get_id();
    t.add(command(
        "where", Mode::Async,
        [loop_thread](const std::shared_ptr<account::AuthState>&, const std::string& id) {
            return ojson{{"id", id}, {"onLoop", std::this_thread::get_id() == loop_thread}};
        },
        arg::auth, arg::text("conversationId")));
    t.add(command("explodes", Mode::Async,
                  []() -> Status { throw std::runtime_error("disk vanished"); }));
    Caller c{h, t};

    auto answer = c.call("where", ojson{{"conversationId", "c1"}});
    ASSERT_TRUE(answer && answer->ok) << answer->value;
    EXPECT_EQ(answer->value["id"], "c1");
    EXPECT_EQ(answer->value["onLoop"], false);

    // Decoding happens in the task: the handler returns true and the error arrives from there.
    bool handled = false;
    auto missing = c.call("where", ojson::object(), &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(missing->value,
              "invalid args `conversationId` for command `where`: command where missing required "
              "key conversationId");

    auto failed = c.call("explodes", ojson::object());
    ASSERT_TRUE(failed);
    EXPECT_FALSE(failed->ok);
    ASSERT_TRUE(failed->value.is_string());
    // Only the phrase and the exception's message are pinned, not the full wording.
    EXPECT_NE(failed->value.get<std::string>().find("background task failed"), std::string::npos);
    EXPECT_NE(failed->value.get<std::string>().find("disk vanished"), std::string::npos);

    // The pool goes on serving after a failed task.
    EXPECT_TRUE(c.call("where", ojson{{"conversationId", "c2"}})->ok);
}

TEST(CommandBridge, AsyncCallsRunAtOnceAndAnswerAsTheyFinish) {
    ShellHarness h;
    CommandTable t;
    std::atomic<bool> release{false};
    // slow spins until released, holding a pool thread; fast must answer first, so async calls
    // don't wait for each other.
    t.add(command("slow", Mode::Async, [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return "slow";
    }));
    t.add(command("fast", Mode::Async, [] { return "fast"; }));
    std::vector<std::string> order;
    std::mutex m;
    auto responder = [&](bool, const ojson& v) {
        std::lock_guard lock(m);
        order.push_back(v.get<std::string>());
    };
    fw::Invoke slow{"slow", ojson::object(), "main", fw::Responder(responder)};
    fw::Invoke fast{"fast", ojson::object(), "main", fw::Responder(responder)};
    ASSERT_TRUE(dispatch(t, *h.app, slow));
    ASSERT_TRUE(dispatch(t, *h.app, fast));
    // Exactly one answer, from fast, comes while slow is blocked.
    ASSERT_TRUE(h.backend->pump_until([&] {
        std::lock_guard lock(m);
        return order.size() == 1;
    }));
    release = true;
    ASSERT_TRUE(h.backend->pump_until([&] {
        std::lock_guard lock(m);
        return order.size() == 2;
    }));
    EXPECT_EQ(order, (std::vector<std::string>{"fast", "slow"}));
}

TEST(CommandBridge, OrderedCallsRunOffTheLoopOneAtATimeAndAnswerInCallOrder) {
    ShellHarness h;
    CommandTable t;
    auto loop_thread = std::this_thread::get_id();
    std::atomic<bool> release{false};
    std::atomic<int> running{0}, most{0};
    auto body = [&](const std::string& id) {
        // most keeps the peak of bodies running at once.
        most = std::max(most.load(), ++running);
        if (id == "slow") {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        --running;
        return ojson{{"id", id}, {"onLoop", std::this_thread::get_id() == loop_thread}};
    };
    t.add(command("ordered", Mode::Ordered, body, arg::text("id")));
    std::vector<ojson> order;
    std::mutex m;
    auto responder = [&](bool, const ojson& v) {
        std::lock_guard lock(m);
        order.push_back(v);
    };
    std::vector<fw::Invoke> calls;
    for (const char* id : {"slow", "fast", "last"})
        calls.push_back(fw::Invoke{"ordered", ojson{{"id", id}}, "live", fw::Responder(responder)});
    for (auto& call : calls) ASSERT_TRUE(dispatch(t, *h.app, call));
    // The loop goes on while the first call waits; nothing has answered yet.
    h.backend->pump();
    {
        std::lock_guard lock(m);
        // fast and last wait behind slow instead of answering first.
        EXPECT_TRUE(order.empty());
    }
    release = true;
    ASSERT_TRUE(h.backend->pump_until([&] {
        std::lock_guard lock(m);
        return order.size() == 3;
    }));
    EXPECT_EQ(order[0]["id"], "slow");
    EXPECT_EQ(order[1]["id"], "fast");
    EXPECT_EQ(order[2]["id"], "last");
    // Ordered bodies run off the loop like async ones.
    EXPECT_EQ(order[0]["onLoop"], false);
    // A peak of 1 shows the ordered bodies never overlapped.
    EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace quillet::bridge
