#pragma once
// ASCII case folding for protocol words (schemes, header names, extensions): only A-Z change,
// whatever the process's locale.
#include <string>
#include <string_view>

namespace quillet::base {

inline constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The text with A-Z lower-cased. For comparisons against ASCII words, full Unicode lower-casing
// gives the same answer, since no non-ASCII letter lower-cases to one ASCII letter.
std::string ascii_lower(std::string_view text);

// Whether a and b are equal when A-Z and a-z are taken as the same.
bool ascii_iequals(std::string_view a, std::string_view b);

// Whether text starts with prefix when A-Z and a-z are taken as the same.
bool ascii_istarts_with(std::string_view text, std::string_view prefix);

}  // namespace quillet::base
