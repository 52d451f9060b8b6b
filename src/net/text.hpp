#pragma once
// Text helpers for service data: UTF-8 checks, Unicode white-space trimming and splitting,
// percent-encoding of address parts and the URL-safe base64 alphabet.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::net {

// Whether bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with Unicode white space (the White_Space property) removed at both ends. Bytes
// that are not valid UTF-8 are kept as they are.
std::string_view trim_unicode(std::string_view text);

// Whether nothing is left after trimming Unicode white space at both ends.
inline bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// The pieces of text between runs of Unicode white space, none of them empty. Bytes that are
// not valid UTF-8 count as part of a piece.
std::vector<std::string_view> split_unicode(std::string_view text);

// Encodes text as one path segment: every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~)
// becomes %XX. A segment that is exactly "." or ".." is encoded as %2E / %2E%2E so that no
// server or client reads it as a dot segment.
std::string encode_path_segment(std::string_view text);

// Encodes text as a value of an application/x-www-form-urlencoded query: blank as "+", every
// byte but A-Z a-z 0-9 * - . _ as %XX.
std::string encode_query_value(std::string_view text);

// Decodes unpadded base64 with the URL-safe alphabet. Refuses "=", characters outside the
// alphabet, a length that leaves one character in the last group, and non-zero unused bits
// in the last character.
std::optional<std::string> decode_base64url_nopad(std::string_view text);
std::string encode_base64url_nopad(std::string_view bytes);

}  // namespace quillet::net
