#pragma once
// The service's reply envelope {"status", "msg", "data"}.
//
// Typed reading: one JSON object with all three keys (each once; other keys ignored), "status"
// a signed 64-bit integer, "msg" a string, "data" the call's record as its reader accepts it.
// By-value reading: success only when the top-level "status" is the integer 200.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/json_read.hpp"

namespace quillet::net {

template <class T>
struct Envelope {
    std::int64_t status = 0;
    std::string msg;
    T data;
};

template <class T>
using RecordReader = std::function<Result<T>(const ojson& data)>;

// Checks the envelope's form around an already parsed value and reads "data" with read_data.
template <class T>
Result<Envelope<T>> read_envelope_value(const ojson& value, const RecordReader<T>& read_data) {
    if (!value.is_object()) {
        return fail("invalid type: " + describe_type(value) + ", expected the reply envelope");
    }
    Envelope<T> envelope;
    bool has_status = false, has_msg = false, has_data = false;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string& key = it.key();
        if (key == "status") {
            auto status = as_int64(&it.value());
            if (!status) {
                return fail("invalid type: " + describe_type(it.value()) +
                            ", expected a signed 64-bit integer for \"status\"");
            }
            envelope.status = *status;
            has_status = true;
        } else if (key == "msg") {
            auto msg = as_text(&it.value());
            if (!msg)
                return fail("invalid type: " + describe_type(it.value()) +
                            ", expected a string for \"msg\"");
            envelope.msg = std::move(*msg);
            has_msg = true;
        } else if (key == "data") {
            if (it.value().is_null())
                return fail("invalid type: null, expected the record for \"data\"");
            auto data = read_data(it.value());
            if (!data) return fail(data.error());
            envelope.data = std::move(*data);
            has_data = true;
        }
    }
    if (!has_status) return fail("missing field \"status\"");
    if (!has_msg) return fail("missing field \"msg\"");
    if (!has_data) return fail("missing field \"data\"");
    return envelope;
}

// Reads the envelope from the reply body's bytes: one JSON value in which none of the three
// keys, nor any of data_keys (the keys read_data takes), is given twice.
template <class T>
Result<Envelope<T>> read_envelope(std::string_view body, const RecordReader<T>& read_data,
                                  const ReadKeys& data_keys) {
    const ReadKeys envelope_keys{{{"status", {}}, {"msg", {}}, {"data", data_keys}}};
    auto value = parse_json_strict(body, envelope_keys);
    if (!value) return fail(value.error());
    return read_envelope_value<T>(*value, read_data);
}

// By-value envelope check: true only when the top-level "status" is the integer 200.
inline bool envelope_ok(const ojson& reply) {
    auto status = int64_field(reply, "status");
    return status && *status == 200;
}

// The top-level "msg" when it is a string, else fallback.
inline std::string envelope_message(const ojson& reply, const std::string& fallback) {
    return text_field(reply, "msg").value_or(fallback);
}

}  // namespace quillet::net
