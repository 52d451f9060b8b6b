#pragma once
// The command bridge: the one handler of every named command of the pages. A command declares
// its arguments in decoding order (kinds and keys), its mode and a body; the bridge matches the
// name exactly, decodes the arguments lazily in order, runs the body (on the event loop, or on
// the blocking pool for an asynchronous command) and answers the call exactly once.
#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "account/auth_state.hpp"
#include "ai_chat/chat_state.hpp"
#include "base/result.hpp"
#include "framework/app.hpp"
#include "framework/commands.hpp"
#include "shell/dock_state.hpp"

namespace quillet::bridge {

// Sync: on the event loop, to its end (only work that never waits on the network). Async: on
// the blocking pool, answers as calls finish.
// Ordered: off the event loop on one lane shared by all ordered commands, so that they run one
// at a time and answer in the order of the calls (blocking network calls that must not hold
// the loop).
enum class Mode { Sync, Async, Ordered };

enum class ArgKind {
    Text,
    Flag,
    Real,
    Integer,        // signed 32-bit
    Unsigned,       // unsigned 32-bit
    OptionalText,   // absent key or null: absent
    OptionalCount,  // unsigned 64-bit; absent key or null: absent
    App,            // the application handle, key "app"
    Auth,           // managed AuthState, key "auth"
    ChatState,      // managed AiChatState, key "state"
    DockState,      // managed DockState, key "dockState"
    Setting,        // a value the program set for its modules, not listed
};

struct ArgSpec {
    ArgKind kind;
    std::string_view key;
    bool operator==(const ArgSpec&) const = default;
};

// What decoding reads for one call.
struct CallView {
    fw::App& app;
    std::string_view name;
    const std::optional<ojson>& args;  // absent: the call carried raw bytes
};

// The decoding error texts.
std::string missing_key_text(std::string_view name, std::string_view key);
std::string mismatch_text(std::string_view name, std::string_view key, const ojson& found,
                          ArgKind kind);
std::string bytes_payload_text(std::string_view name, std::string_view key);
std::string state_not_managed_text(std::string_view name, std::string_view key);

// Argument declarations. Each names its key and the type the body receives.
namespace arg {

template <ArgKind K, class V>
struct Keyed {
    static constexpr ArgKind kind = K;
    using value_type = V;
    std::string_view key;
};

using Text = Keyed<ArgKind::Text, std::string>;
using Flag = Keyed<ArgKind::Flag, bool>;
using Real = Keyed<ArgKind::Real, double>;
using Integer = Keyed<ArgKind::Integer, int32_t>;
using Unsigned = Keyed<ArgKind::Unsigned, uint32_t>;
using OptionalText = Keyed<ArgKind::OptionalText, std::optional<std::string>>;
using OptionalCount = Keyed<ArgKind::OptionalCount, std::optional<uint64_t>>;

struct AppArg {
    static constexpr ArgKind kind = ArgKind::App;
    using value_type = fw::AppHandle;
    std::string_view key = "app";
};

// The application handle for a body that reaches the platform through the backend although its
// command takes no "app" (set_autostart): taken from the framework like "app", and not listed
// among the command's arguments.
struct PlatformArg {
    static constexpr ArgKind kind = ArgKind::App;
    static constexpr bool listed = false;
    using value_type = fw::AppHandle;
    std::string_view key = "app";
};

template <ArgKind K, class State>
struct Managed {
    static constexpr ArgKind kind = K;
    using state_type = State;
    using value_type = std::shared_ptr<State>;
    std::string_view key;
};
// A value the program sets for its modules (the client profiles, the install limits, the thread
// spawner): the application's managed value of that type. Not listed among the command's
// arguments. One that was never managed is a wiring fault of the program, never the page's:
// decoding it ends the process with a message that names it (see setting_not_managed).
template <class V>
struct Setting {
    static constexpr ArgKind kind = ArgKind::Setting;
    static constexpr bool listed = false;
    using value_type = V;
    std::string_view key;
};

using Auth = Managed<ArgKind::Auth, account::AuthState>;
using ChatState = Managed<ArgKind::ChatState, ai_chat::AiChatState>;
using Dock = Managed<ArgKind::DockState, DockState>;

// Shorthands used by the command table.
inline Text text(std::string_view key) { return {key}; }
inline Flag flag(std::string_view key) { return {key}; }
inline Real real(std::string_view key) { return {key}; }
inline Integer integer(std::string_view key) { return {key}; }
inline Unsigned unsigned32(std::string_view key) { return {key}; }
inline OptionalText optional_text(std::string_view key) { return {key}; }
inline OptionalCount optional_count(std::string_view key) { return {key}; }
inline constexpr AppArg app{};
inline constexpr PlatformArg platform{};
inline constexpr Auth auth{"auth"};
inline constexpr ChatState state{"state"};
inline constexpr Dock dock_state{"dockState"};

}  // namespace arg

// Decoding of one argument.
Result<std::string> decode(const arg::Text& a, const CallView& call);
Result<bool> decode(const arg::Flag& a, const CallView& call);
Result<double> decode(const arg::Real& a, const CallView& call);
Result<int32_t> decode(const arg::Integer& a, const CallView& call);
Result<uint32_t> decode(const arg::Unsigned& a, const CallView& call);
Result<std::optional<std::string>> decode(const arg::OptionalText& a, const CallView& call);
Result<std::optional<uint64_t>> decode(const arg::OptionalCount& a, const CallView& call);
Result<fw::AppHandle> decode(const arg::AppArg& a, const CallView& call);
Result<fw::AppHandle> decode(const arg::PlatformArg& a, const CallView& call);

// Whether an argument declaration is listed among the command's arguments.
template <class A>
constexpr bool is_listed() {
    if constexpr (requires { A::listed; }) {
        return A::listed;
    } else {
        return true;
    }
}

template <ArgKind K, class State>
Result<std::shared_ptr<State>> decode(const arg::Managed<K, State>& a, const CallView& call) {
    auto state = call.app.template state<State>();
    if (!state) return fail(state_not_managed_text(call.name, a.key));
    return state;
}

// Writes which setting of which command was never managed to standard error and aborts.
[[noreturn]] void setting_not_managed(std::string_view name, std::string_view key);

template <class V>
Result<V> decode(const arg::Setting<V>& a, const CallView& call) {
    if (auto value = call.app.template state<V>()) return *value;
    setting_not_managed(call.name, a.key);
}

// Turns what a body gives into the answer: nothing or a Status gives null; a Result carries its
// value or its error text; an optional gives null when empty; anything else is written as JSON.
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<std::expected<T, std::string>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
ojson to_answer_value(T&& value) {
    using V = std::remove_cvref_t<T>;
    if constexpr (is_optional<V>::value) {
        if (!value) return ojson(nullptr);
        return to_answer_value(std::move(*value));
    } else if constexpr (std::is_same_v<V, std::nullptr_t>) {
        return ojson(nullptr);
    } else if constexpr (requires {
                             { to_json(value) } -> std::convertible_to<ojson>;
                         }) {
        return to_json(value);  // a record that writes itself with its key order
    } else {
        return ojson(std::forward<T>(value));
    }
}

template <class R>
Result<ojson> to_answer(R&& result) {
    using V = std::remove_cvref_t<R>;
    if constexpr (is_result<V>::value) {
        if (!result) return fail(std::move(result.error()));
        if constexpr (std::is_void_v<typename V::value_type>) {
            return ojson(nullptr);
        } else {
            return to_answer_value(std::move(*result));
        }
    } else {
        return to_answer_value(std::forward<R>(result));
    }
}

// One command of the table.
struct Command {
    std::string name;
    Mode mode = Mode::Sync;
    std::vector<ArgSpec> args;  // in decoding order
    // Decodes the arguments in order and runs the body; stops at the first argument error.
    std::function<Result<ojson>(const CallView&)> run;
};

// Declares a command: its name, mode, body and arguments in decoding order. The body is called
// with the decoded values in that order.
template <class Body, class... Args>
Command command(std::string name, Mode mode, Body body, Args... args) {
    Command c;
    c.name = std::move(name);
    c.mode = mode;
    (
        [&] {
            if constexpr (is_listed<Args>()) c.args.push_back(ArgSpec{Args::kind, args.key});
        }(),
        ...);
    c.run = [body = std::move(body),
             specs = std::make_tuple(args...)](const CallView& call) -> Result<ojson> {
        std::tuple<std::optional<typename Args::value_type>...> values;
        std::optional<std::string> error;
        auto decode_one = [&]<std::size_t I>() {
            auto value = decode(std::get<I>(specs), call);
            if (!value) {
                error = std::move(value.error());
                return false;
            }
            std::get<I>(values).emplace(std::move(*value));
            return true;
        };
        bool decoded = [&]<std::size_t... I>(std::index_sequence<I...>) {
            return (decode_one.template operator()<I>() && ...);
        }
        (std::index_sequence_for<Args...>{});
        if (!decoded) return fail(std::move(*error));
        return std::apply(
            [&](auto&... v) -> Result<ojson> {
                using R = std::invoke_result_t<const Body&, typename Args::value_type...>;
                if constexpr (std::is_void_v<R>) {
                    std::invoke(body, std::move(*v)...);
                    return ojson(nullptr);
                } else {
                    return to_answer(std::invoke(body, std::move(*v)...));
                }
            },
            values);
    };
    return c;
}

// Commands by exact name.
class CommandTable {
  public:
    // Adds a command; a second command of the same name replaces the first.
    void add(Command command);
    const Command* find(std::string_view name) const;
    std::vector<std::string> names() const;
    std::size_t size() const { return commands_.size(); }

  private:
    std::map<std::string, Command, std::less<>> commands_;
};

// Handles one call against table: false for a name the table does not hold (the answer
// channel is then untouched), true otherwise. A synchronous command is answered before this
// returns; an asynchronous one runs on the application's blocking pool (an ordered one on the
// ordered lane) and answers from there, and a body that ends abnormally there is answered with
// the failed task's description.
bool dispatch(const CommandTable& table, fw::App& app, fw::Invoke& invoke);

// The program's command handler: dispatch over the program's command table.
bool dispatch_invoke(fw::App& app, fw::Invoke& invoke);

}  // namespace quillet::bridge
