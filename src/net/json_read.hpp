#pragma once
// Reading the service's JSON: whole-text parsing (plain or strict), look-ups by key and by
// JSON pointer, and the field rules every reader shares (a text is a JSON string; an integer
// is a whole number without fraction or exponent within the signed 64-bit range).
// Request bodies are written compact with their keys in ascending byte order.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"

namespace quillet::net {

using body_json = nlohmann::json;  // request bodies: keys sorted

// The deepest nesting of arrays and objects any reader accepts: a value nested deeper makes the
// text unreadable, so that nothing walking a value from outside recurses without bound.
inline constexpr std::size_t kMaxJsonDepth = 128;

// One JSON value with nothing but white space around it, read in time linear in its size,
// whatever its keys. A key given twice keeps its first place and its last value. One UTF-8
// byte-order mark at the very start is skipped. Arrays and objects nested deeper than
// kMaxJsonDepth make the text unreadable. So does a NUL byte anywhere (it is neither white space
// nor allowed raw in a string, and the parser would take it for the end of the text).
Result<ojson> parse_json(std::string_view text);

// As parse_json, but a key given twice in any object makes the text unreadable.
Result<ojson> parse_json_strict(std::string_view text);

// The keys a reader takes from an object, each with the rule for its own value (the rule of an
// array applies to its elements).
struct ReadKeys {
    std::vector<std::pair<std::string, ReadKeys>> keys;
    const ReadKeys* find(std::string_view key) const;
};

// As parse_json, but a key given twice makes the text unreadable only where the reader takes
// that key; values under other keys are skipped unread, duplicates inside them included.
Result<ojson> parse_json_strict(std::string_view text, const ReadKeys& read);

// The value under key; null when value is not an object or has no such key.
const ojson* find_key(const ojson& value, std::string_view key);

// The value the RFC 6901 pointer names; null when it names nothing or is malformed.
const ojson* find_pointer(const ojson& value, std::string_view pointer);

// A JSON string's text; none for any other value (null included).
std::optional<std::string> as_text(const ojson* value);
inline std::optional<std::string> text_field(const ojson& object, std::string_view key) {
    return as_text(find_key(object, key));
}

// A whole JSON number within the signed 64-bit range; none for anything else.
std::optional<std::int64_t> as_int64(const ojson* value);
inline std::optional<std::int64_t> int64_field(const ojson& object, std::string_view key) {
    return as_int64(find_key(object, key));
}

// The short name of a JSON value's type for reader messages ("null", "a string", ...).
std::string describe_type(const ojson& value);

// Compact JSON with keys in ascending byte order.
std::string dump_request_body(const body_json& body);

// Compact JSON of a result or payload, keys in their own order; invalid UTF-8 is replaced.
std::string dump_compact(const ojson& value);

}  // namespace quillet::net
