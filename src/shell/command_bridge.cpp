/*
 * Decodes command arguments from a call's JSON into typed values and dispatches calls by name to a
 * table of commands. Each error text names the command, the key, the value found and the type
 * expected. The decode overloads share lookup and required, which tell a bytes payload, an absent
 * key and a present value apart; the numeric kinds go through whole_number for their range checks.
 * dispatch finds the command, then runs its run function in one of two ways: inline, with
 * exceptions turned into rejections, or as a job on the blocking pool or the one-worker ordered
 * lane. Either way, answer resolves or rejects the responder with the outcome.
 */
#include "shell/command_bridge.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include "shell/command_table.hpp"

namespace quillet::bridge {

namespace {

// The one worker of the ordered commands: its queue keeps their calls in order.
fw::BlockingPool& ordered_lane() {
    // Built on the first ordered call and kept until the process exits, so every App shares it;
    // with a single worker, no two ordered bodies ever overlap.
    static fw::BlockingPool lane(1);
    return lane;
}

// The common head of every decoding error except the unmanaged-state one; for name throw_pet and
// key velocityX it gives "invalid args `velocityX` for command `throw_pet`: ".
std::string prefix(std::string_view name, std::string_view key) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += name;
    text += "`: ";
    return text;
}

std::string dump(const ojson& value) {
    // Gives compact one-line JSON text; the replace handler turns invalid UTF-8 inside a string
    // into replacement characters instead of throwing while an error text is built.
    return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// How the JSON reader names the value it found.
std::string describe_found(const ojson& value) {
    // Strings keep their JSON quotes, so a found "abc" reads string "abc", while numbers and
    // booleans are set in backticks, e.g. integer `-1`; arrays and objects are named without their
    // content.
    switch (value.type()) {
        case ojson::value_t::null:
            return "null";
        case ojson::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case ojson::value_t::number_integer:
        case ojson::value_t::number_unsigned:
            return "integer `" + dump(value) + "`";
        case ojson::value_t::number_float:
            return "floating point `" + dump(value) + "`";
        case ojson::value_t::string:
            return "string " + dump(value);
        case ojson::value_t::array:
            return "sequence";
        case ojson::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// Real, Integer, Unsigned and OptionalCount are described by numeric type names rather than prose;
// kinds that never decode a JSON value fall to "a value".
std::string_view expected_of(ArgKind kind) {
    switch (kind) {
        case ArgKind::Text:
        case ArgKind::OptionalText:
            return "a string";
        case ArgKind::Flag:
            return "a boolean";
        case ArgKind::Real:
            return "f64";
        case ArgKind::Integer:
            return "i32";
        case ArgKind::Unsigned:
            return "u32";
        case ArgKind::OptionalCount:
            return "u64";
        default:
            return "a value";
    }
}

// The value under key, or null when the key is absent or the arguments are not an object.
// Answers the bytes-payload error when the call carried raw bytes.
Result<const ojson*> lookup(const CallView& call, std::string_view key) {
    // A raw-bytes call fails every argument read through lookup, optional ones included, since
    // there is no JSON to look in.
    if (!call.args) return fail(bytes_payload_text(call.name, key));
    // Arguments that arrive as an array or a scalar behave as if every key were absent: required
    // keys then fail as missing, and optional ones decode as absent.
    if (!call.args->is_object()) return nullptr;
    auto it = call.args->find(key);
    if (it == call.args->end()) return nullptr;
    return &*it;
}

// A required argument: missing and null both fail, null as a mismatch.
Result<const ojson*> required(const CallView& call, std::string_view key) {
    auto value = lookup(call, key);
    if (!value) return value;
    // Only an absent key fails here; a present null passes through, and each decode then reports
    // it as invalid type: null.
    if (!*value) return fail(missing_key_text(call.name, key));
    return value;
}

// Whole numbers within [min, max]; a fraction is a type mismatch, a whole number outside the
// range a value mismatch.
template <class T>
Result<T> whole_number(const CallView& call, std::string_view key, const ojson& value,
                       ArgKind kind) {
    // Unsigned is tested first because the JSON library also counts unsigned numbers as integers.
    // For T = int32_t, 3000000000 arrives unsigned, exceeds 2147483647, skips this return and
    // falls to the value error below.
    if (value.is_number_unsigned()) {
        auto n = value.get<uint64_t>();
        if (n <= static_cast<uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    } else if (value.is_number_integer()) {
        auto n = value.get<int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max())
                return static_cast<T>(n);
        } else {
            // For unsigned targets, -1 fails the n >= 0 test and ends as invalid value: integer
            // `-1`, expected u32.
            if (n >= 0 && static_cast<uint64_t>(n) <= std::numeric_limits<T>::max())
                return static_cast<T>(n);
        }
    } else {
        // Floats (even 2.0), strings, booleans, null, arrays and objects are type mismatches here,
        // not range errors.
        return fail(mismatch_text(call.name, key, value, kind));
    }
    // Reached only by a whole number outside T's range.
    return fail(prefix(call.name, key) + "invalid value: " + describe_found(value) + ", expected " +
                std::string(expected_of(kind)));
}

}  // namespace

std::string missing_key_text(std::string_view name, std::string_view key) {
    // For example: invalid args `width` for command `resize_pet_window`: command resize_pet_window
    // missing required key width.
    return prefix(name, key) + "command " + std::string(name) + " missing required key " +
           std::string(key);
}

std::string mismatch_text(std::string_view name, std::string_view key, const ojson& found,
                          ArgKind kind) {
    return prefix(name, key) + "invalid type: " + describe_found(found) + ", expected " +
           std::string(expected_of(kind));
}

std::string bytes_payload_text(std::string_view name, std::string_view key) {
    return prefix(name, key) + "command " + std::string(name) + " expected a value for key " +
           std::string(key) + " but the IPC call used a bytes payload";
}

std::string state_not_managed_text(std::string_view name, std::string_view key) {
    // Unlike the other texts, this one has no invalid-args prefix; a Managed argument whose state
    // the app does not hold gets it.
    return "state not managed for field `" + std::string(key) + "` on command `" +
           std::string(name) + "`. You must call `.manage()` before using this command";
}

void setting_not_managed(std::string_view name, std::string_view key) {
    // The %.*s precision takes each view's length, since string_view data need not end in a null
    // byte; abort follows, so no body runs without its setting.
    std::fprintf(stderr, "setting `%.*s` of command `%.*s` was never managed\n",
                 static_cast<int>(key.size()), key.data(), static_cast<int>(name.size()),
                 name.data());
    std::abort();
}

Result<std::string> decode(const arg::Text& a, const CallView& call) {
    auto value = required(call, a.key);
    if (!value) return fail(value.error());
    if (!(*value)->is_string()) return fail(mismatch_text(call.name, a.key, **value, a.kind));
    return (*value)->get<std::string>();
}

Result<bool> decode(const arg::Flag& a, const CallView& call) {
    auto value = required(call, a.key);
    if (!value) return fail(value.error());
    if (!(*value)->is_boolean()) return fail(mismatch_text(call.name, a.key, **value, a.kind));
    return (*value)->get<bool>();
}

Result<double> decode(const arg::Real& a, const CallView& call) {
    auto value = required(call, a.key);
    if (!value) return fail(value.error());
    // is_number accepts whole numbers too, so 3 decodes as 3.0; only non-numbers are mismatches.
    if (!(*value)->is_number()) return fail(mismatch_text(call.name, a.key, **value, a.kind));
    return (*value)->get<double>();
}

Result<int32_t> decode(const arg::Integer& a, const CallView& call) {
    auto value = required(call, a.key);
    if (!value) return fail(value.error());
    return whole_number<int32_t>(call, a.key, **value, a.kind);
}

Result<uint32_t> decode(const arg::Unsigned& a, const CallView& call) {
    auto value = required(call, a.key);
    if (!value) return fail(value.error());
    return whole_number<uint32_t>(call, a.key, **value, a.kind);
}

Result<std::optional<std::string>> decode(const arg::OptionalText& a, const CallView& call) {
    auto value = lookup(call, a.key);
    if (!value) return fail(value.error());
    // An absent key and an explicit null both decode as an empty optional; only another type
    // fails.
    if (!*value || (*value)->is_null()) return std::optional<std::string>{};
    if (!(*value)->is_string()) return fail(mismatch_text(call.name, a.key, **value, a.kind));
    return std::optional<std::string>{(*value)->get<std::string>()};
}

Result<std::optional<uint64_t>> decode(const arg::OptionalCount& a, const CallView& call) {
    auto value = lookup(call, a.key);
    if (!value) return fail(value.error());
    if (!*value || (*value)->is_null()) return std::optional<uint64_t>{};
    // Follows the same type and range rules as Unsigned over the full uint64 range, so a negative
    // count is a value error.
    auto count = whole_number<uint64_t>(call, a.key, **value, a.kind);
    if (!count) return fail(count.error());
    return std::optional<uint64_t>{*count};
}

Result<fw::AppHandle> decode(const arg::AppArg&, const CallView& call) {
    // Both declarations give the same handle; they differ only in whether the key is listed among
    // the command's arguments.
    return call.app.shared_from_this();
}

Result<fw::AppHandle> decode(const arg::PlatformArg&, const CallView& call) {
    return call.app.shared_from_this();
}

void CommandTable::add(Command command) {
    auto name = command.name;
    // The name is copied out first because passing std::move(command.name) and std::move(command)
    // in one call would read the same member in an unspecified order.
    commands_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
    // The transparent std::less<> comparator lets the string_view be compared without building a
    // std::string.
    auto it = commands_.find(name);
    return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> names;
    names.reserve(commands_.size());
    // Names come back in the map's sorted order, not in the order of add.
    for (const auto& [name, _] : commands_) names.push_back(name);
    return names;
}

namespace {

void answer(const fw::Responder& responder, Result<ojson> result) {
    // Resolves with the JSON answer or rejects with the error text, never both.
    if (result) {
        responder.resolve(*result);
    } else {
        responder.reject(result.error());
    }
}

}  // namespace

bool dispatch(const CommandTable& table, fw::App& app, fw::Invoke& invoke) {
    const Command* command = table.find(invoke.name);
    // Returns before touching the responder.
    if (!command) return false;

    if (command->mode == Mode::Sync) {
        // A body that throws must not unwind into the event loop: the call is rejected and the
        // loop goes on.
        try {
            answer(invoke.responder, command->run(CallView{app, invoke.name, invoke.args}));
        } catch (const std::exception& e) {
            // The rejection reads, for example, command throw_pet failed: followed by the
            // exception's what() text.
            invoke.responder.reject(std::string("command ") + invoke.name + " failed: " + e.what());
        } catch (...) {
            invoke.responder.reject(std::string("command ") + invoke.name + " failed");
        }
        return true;
    }

    // Asynchronous: the job owns its copies of the call and of the application handle, which
    // keep the application and its managed states alive while the work runs.
    auto handle = app.shared_from_this();
    // Copied because invoke need not outlive this call; the job's captured name and args back the
    // views and reference in its CallView.
    auto responder = invoke.responder;
    // Ordered commands share the one-worker lane; Async commands use this application's own pool.
    fw::BlockingPool& pool = command->mode == Mode::Ordered ? ordered_lane() : app.blocking_pool();
    pool.submit(
        [handle, run = command->run, name = invoke.name, args = invoke.args, responder] {
            // Runs on a pool thread, so decoding, the body and the answer all happen after
            // dispatch has already returned true.
            answer(responder, run(CallView{*handle, name, args}));
        },
        [responder](const std::string& description) { responder.reject(description); });
    return true;
}

bool dispatch_invoke(fw::App& app, fw::Invoke& invoke) {
    // Uses the process-wide table that command_table builds once.
    return dispatch(command_table(), app, invoke);
}

}  // namespace quillet::bridge
