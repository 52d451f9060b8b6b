#pragma once
// The UTF-8 byte-order mark, which some servers and editors write before a text.
#include <string_view>

namespace quillet::base {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// text without one byte-order mark at its start (a second one stays: it is text).
inline constexpr std::string_view without_utf8_bom(std::string_view text) {
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    return text;
}

}  // namespace quillet::base
