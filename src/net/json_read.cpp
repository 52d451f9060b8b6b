#include "net/json_read.hpp"

#include <limits>
#include <unordered_map>
#include <vector>

#include "base/utf8_bom.hpp"
#include "net/seeded_hash.hpp"

namespace quillet::net {
namespace {

// nlohmann's messages start with "[json.exception.parse_error.101] "; the rest is the fault.
std::string strip_exception_prefix(std::string text) {
    if (!text.empty() && text.front() == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// What the library would read other than JSON: a NUL byte ends its reading early, so anything
// after it would go unread.
Status refuse_unread_bytes(std::string_view text) {
    auto at = text.find('\0');
    if (at == std::string_view::npos) return {};
    return fail("syntax error: a NUL byte at position " + std::to_string(at + 1));
}

// Builds the value like the library's own reader, with two differences: arrays and objects
// may nest no deeper than kMaxJsonDepth, so that nothing that later walks the value (copies,
// writing it out) recurses without bound; and the keys of a large object are found through an
// index, so that reading stays linear in the text's size. A key seen twice keeps its first
// place and its last value, unless the rule reads that key (every key when refuse_all), which
// makes the text unreadable.
class ValueBuilder {
  public:
    ValueBuilder(const ReadKeys* rule, bool refuse_all)
        : root_rule_(rule), refuse_all_(refuse_all) {}

    using number_integer_t = ojson::number_integer_t;
    using number_unsigned_t = ojson::number_unsigned_t;
    using number_float_t = ojson::number_float_t;
    using string_t = ojson::string_t;
    using binary_t = ojson::binary_t;

    ojson root;
    std::string error;

    bool null() { return put(nullptr); }
    bool boolean(bool v) { return put(v); }
    bool number_integer(number_integer_t v) { return put(v); }
    bool number_unsigned(number_unsigned_t v) { return put(v); }
    bool number_float(number_float_t v, const string_t&) { return put(v); }
    bool string(string_t& v) { return put(std::move(v)); }
    bool binary(binary_t& v) { return put(ojson::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(ojson::object()); }
    bool key(string_t& k) {
        Frame& frame = stack_.back();
        const ReadKeys* child = frame.rule ? frame.rule->find(k) : nullptr;
        bool read = frame.all || child != nullptr;
        key_at_ = position_of(frame, k);
        if (read && key_at_ != kNone) {
            error = "duplicate field \"" + k + "\"";
            return false;
        }
        key_rule_ = child;
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) { return open(ojson::array()); }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error = strip_exception_prefix(ex.what());
        return false;
    }

  private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // Objects up to this many keys are searched in place; larger ones get an index.
    static constexpr std::size_t kIndexFrom = 16;

    // An open object or array, with the rule for its keys or elements; all: every key is read.
    // index: key -> place in the object, once the object has kIndexFrom keys; its hash is seeded
    // per process, so that no sender can choose keys that all fall into one bucket.
    struct Frame {
        ojson* value;
        const ReadKeys* rule;
        bool all;
        std::unordered_map<std::string, std::size_t, SeededHash> index;
    };

    static ojson::object_t& members(const Frame& frame) {
        return frame.value->get_ref<ojson::object_t&>();
    }

    std::size_t position_of(Frame& frame, const std::string& k) {
        const ojson::object_t& object = members(frame);
        if (object.size() < kIndexFrom) {
            for (std::size_t i = 0; i < object.size(); ++i)
                if ((object.begin() + static_cast<std::ptrdiff_t>(i))->first == k) return i;
            return kNone;
        }
        if (frame.index.empty()) {
            frame.index.reserve(object.size() * 2);
            std::size_t i = 0;
            for (const auto& member : object) frame.index.emplace(member.first, i++);
        }
        auto it = frame.index.find(k);
        return it == frame.index.end() ? kNone : it->second;
    }

    bool open(ojson empty) {
        if (stack_.size() >= kMaxJsonDepth) {
            error =
                "arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) + " levels";
            return false;
        }
        Frame frame{nullptr, root_rule_, refuse_all_, {}};
        if (!stack_.empty()) {
            const Frame& parent = stack_.back();
            frame.all = parent.all;
            frame.rule = parent.value->is_array() ? parent.rule : key_rule_;
        }
        frame.value = place(std::move(empty));
        stack_.push_back(std::move(frame));
        return true;
    }
    template <class V>
    bool put(V&& v) {
        place(ojson(std::forward<V>(v)));
        return true;
    }
    ojson* place(ojson value) {
        if (stack_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        ojson::object_t& object = members(frame);
        if (key_at_ != kNone) {
            auto& slot = (object.begin() + static_cast<std::ptrdiff_t>(key_at_))->second;
            slot = std::move(value);
            return &slot;
        }
        // Appended without the map's own search, which is linear in its size.
        if (!frame.index.empty()) frame.index.emplace(key_, object.size());
        object.emplace_back(std::move(key_), std::move(value));
        return &object.back().second;
    }

    const ReadKeys* root_rule_;
    bool refuse_all_;
    std::vector<Frame> stack_;
    std::string key_;
    std::size_t key_at_ = kNone;          // the place of key_ when the object holds it already
    const ReadKeys* key_rule_ = nullptr;  // the rule of the value under key_
};

Result<ojson> parse_with(std::string_view text, const ReadKeys* rule, bool refuse_all) {
    if (auto unread = refuse_unread_bytes(text); !unread) return fail(unread.error());
    // One byte-order mark at the very start is not part of the text (some servers write one);
    // the library would skip a second one too, which is no JSON text.
    text = base::without_utf8_bom(text);
    if (text.starts_with(base::kUtf8Bom))
        return fail("syntax error: a second byte-order mark before the value");
    ValueBuilder builder(rule, refuse_all);
    bool ok = false;
    try {
        ok = ojson::sax_parse(text, &builder);
    } catch (const nlohmann::json::exception& ex) {
        return fail(strip_exception_prefix(ex.what()));
    }
    if (!ok) return fail(builder.error.empty() ? "invalid JSON" : builder.error);
    return std::move(builder.root);
}

}  // namespace

Result<ojson> parse_json(std::string_view text) { return parse_with(text, nullptr, false); }

Result<ojson> parse_json_strict(std::string_view text) { return parse_with(text, nullptr, true); }

Result<ojson> parse_json_strict(std::string_view text, const ReadKeys& read) {
    return parse_with(text, &read, false);
}

const ReadKeys* ReadKeys::find(std::string_view key) const {
    for (const auto& [name, rule] : keys)
        if (name == key) return &rule;
    return nullptr;
}

const ojson* find_key(const ojson& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const ojson* find_pointer(const ojson& value, std::string_view pointer) {
    // Walks the pointer by hand so that a malformed pointer or a missing step gives null.
    if (pointer.empty()) return &value;
    if (pointer.front() != '/') return nullptr;
    const ojson* at = &value;
    std::size_t pos = 1;
    for (;;) {
        std::size_t end = pointer.find('/', pos);
        std::string_view raw = pointer.substr(pos, end == std::string_view::npos ? end : end - pos);
        std::string token;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '~') {
                token += raw[i];
                continue;
            }
            if (i + 1 >= raw.size()) return nullptr;
            if (raw[i + 1] == '0') {
                token += '~';
            } else if (raw[i + 1] == '1') {
                token += '/';
            } else {
                return nullptr;
            }
            ++i;
        }
        if (at->is_object()) {
            auto it = at->find(token);
            if (it == at->end()) return nullptr;
            at = &*it;
        } else if (at->is_array()) {
            if (token.empty() || (token.size() > 1 && token[0] == '0')) return nullptr;
            std::size_t index = 0;
            for (char c : token) {
                if (c < '0' || c > '9') return nullptr;
                if (index > (std::numeric_limits<std::size_t>::max() - 9) / 10) return nullptr;
                index = index * 10 + static_cast<std::size_t>(c - '0');
            }
            if (index >= at->size()) return nullptr;
            at = &(*at)[index];
        } else {
            return nullptr;
        }
        if (end == std::string_view::npos) return at;
        pos = end + 1;
    }
}

std::optional<std::string> as_text(const ojson* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

std::optional<std::int64_t> as_int64(const ojson* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) {
        auto v = value->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(v);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

std::string describe_type(const ojson& value) {
    switch (value.type()) {
        case ojson::value_t::null:
            return "null";
        case ojson::value_t::boolean:
            return "a boolean";
        case ojson::value_t::string:
            return "a string";
        case ojson::value_t::number_integer:
        case ojson::value_t::number_unsigned:
            return as_int64(&value) ? "an integer" : "an integer out of range";
        case ojson::value_t::number_float:
            return "a floating-point number";
        case ojson::value_t::object:
            return "an object";
        case ojson::value_t::array:
            return "an array";
        default:
            return "a value";
    }
}

std::string dump_request_body(const body_json& body) {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_compact(const ojson& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace quillet::net
