/*
 * Case-insensitive ASCII helpers built on the one-character ascii_lower in the header. Bytes
 * outside A-Z, including every byte above 127, compare as they are.
 */
#include "base/ascii.hpp"

#include <algorithm>

namespace quillet::base {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Sizes are compared first, so std::equal never reads past the end of b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
    // A text shorter than prefix gives false; an empty prefix gives true.
    return text.size() >= prefix.size() && ascii_iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace quillet::base
