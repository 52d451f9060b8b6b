/*
 * Parses address text into a Url by turning the input into code points and feeding them, plus one
 * end marker, through a state machine modelled on the URL Standard's basic parser. Each state
 * reads the code point at p, collects text in a shared buffer, and either moves on or steps p back
 * so the next state rereads the same code point. Hosts go through percent-decoding, IDNA mapping
 * with libidn2, and IPv4 or IPv6 parsing, which all yield serialised text. Path, query, fragment
 * and userinfo text is percent-encoded with nested encode sets as it is stored. The Url accessors
 * then rebuild href, origin and the other parts from the stored fields, and origin calls parse_url
 * again for blob addresses.
 */
#include "net/url.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/ascii.hpp"

namespace quillet::net {
namespace {

// End marker that at() returns past either end of the input; it is above U+10FFFF, so no decoded
// code point can equal it.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---- Code points ----

std::u32string decode_utf8(std::string_view bytes) {
    std::u32string out;
    // Each byte yields at most one code point, so the input size is an upper bound.
    out.reserve(bytes.size());
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        unsigned char b0 = at(i);
        if (b0 < 0x80) {
            out += b0;
            ++i;
            continue;
        }
        // Maximal-subpart replacement, as the Encoding Standard decodes.
        int need = 0;
        char32_t cp = 0;
        // The range allowed for the first continuation byte. It is narrowed for E0 (overlongs), ED
        // (surrogates), F0 (overlongs) and F4 (past U+10FFFF), then reset to 80..BF for later
        // bytes.
        unsigned char lower = 0x80, upper = 0xBF;
        // C0, C1 and F5..FF fall to the else branch because they never start a valid sequence.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1, cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2, cp = b0 & 0x0F;
            if (b0 == 0xE0) lower = 0xA0;
            if (b0 == 0xED) upper = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3, cp = b0 & 0x07;
            if (b0 == 0xF0) lower = 0x90;
            if (b0 == 0xF4) upper = 0x8F;
        } else {
            out += U'\uFFFD';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            // On failure the loop breaks before ++j, so j points at the offending byte and it is
            // read again as a new lead byte.
            if (j >= bytes.size() || at(j) < lower || at(j) > upper) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (at(j) & 0x3F);
            lower = 0x80, upper = 0xBF;
        }
        // A broken sequence gives one U+FFFD for the lead plus its valid continuations. For
        // example, E2 82 41 gives U+FFFD then 'A', and E0 80 gives two U+FFFD because 80 is
        // outside A0..BF and then fails again as a lead byte.
        out += ok ? cp : U'\uFFFD';
        i = j;
    }
    return out;
}

// Writes one to four bytes depending on the value; the lead byte carries the top bits and each
// continuation carries six bits.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    for (char32_t cp : text) append_utf8(out, cp);
    return out;
}

bool is_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char32_t to_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
// Callers check is_hex first; letters are lowercased, so 'F' and 'f' both give 15.
int hex_value(char32_t c) {
    if (is_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(to_lower(c) - 'a' + 10);
}

// ---- Percent-encoding ----

enum class EncodeSet { c0, fragment, query, special_query, path, userinfo };

// Each set contains the one before it: c0, then query, special_query or path, then userinfo. The
// early returns test the inner characters first. Fragment stands apart and builds only on c0.
bool in_set(char32_t c, EncodeSet set) {
    // Controls, DEL and every non-ASCII code point are in every set, so anything this lets through
    // is printable ASCII.
    if (c < 0x20 || c > 0x7E) return true;
    if (set == EncodeSet::c0) return false;
    auto any = [c](std::u32string_view chars) {
        return chars.find(c) != std::u32string_view::npos;
    };
    if (set == EncodeSet::fragment) return any(U" \"<>`");
    if (any(U" \"#<>")) return true;  // the query set
    if (set == EncodeSet::query) return false;
    // Special query adds only the apostrophe to the query set. For example, '{' is left alone in a
    // query but encoded in a path.
    if (set == EncodeSet::special_query) return c == '\'';
    if (any(U"?`{}")) return true;  // the path set
    if (set == EncodeSet::path) return false;
    return any(U"/:;=@[\\]^|");  // the userinfo set
}

void percent_byte(std::string& out, unsigned char b) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[b >> 4];
    out += hex[b & 15];
}

// Code points outside the set are printable ASCII (see in_set), so the single-char cast is exact.
// Code points inside the set are written as one %XX per UTF-8 byte, for example U+00E9 becomes
// %C3%A9.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char b : bytes) percent_byte(out, b);
}

std::string encode(std::u32string_view text, EncodeSet set) {
    std::string out;
    for (char32_t c : text) append_encoded(out, c, set);
    return out;
}

// Works on bytes, so the result may not be valid UTF-8. A '%' without two hex digits after it is
// copied as is, so "%4g" and a trailing "%4" stay unchanged.
std::string percent_decode(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() &&
            is_hex(static_cast<unsigned char>(bytes[i + 1])) &&
            is_hex(static_cast<unsigned char>(bytes[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(bytes[i + 2])));
            i += 2;
        } else {
            out += bytes[i];
        }
    }
    return out;
}

// ---- Hosts ----

bool is_forbidden_host(char32_t c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
           c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

// Domains also exclude all C0 controls, '%' and DEL, on top of the host set.
bool is_forbidden_domain(char32_t c) {
    return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// '%' is exempt, so percent sequences in an opaque host pass through; the c0 set encodes only
// controls, DEL and non-ASCII.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    for (char32_t c : input) {
        if (c != '%' && is_forbidden_host(c)) return std::nullopt;
    }
    return encode(input, EncodeSet::c0);
}

// An IPv4 part: decimal, octal after "0" or hexadecimal after "0x"; saturates past 2^40 so
// that overflow still reads as too large.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    // "0x" followed by nothing leaves empty input after the prefix, the loop does not run, and the
    // part reads as 0. A lone "0" stays decimal.
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char32_t c : input) {
        int digit;
        if (radix == 16 && is_hex(c)) {
            digit = hex_value(c);
        } else if (is_digit(c) && static_cast<int>(c - '0') < radix) {
            digit = static_cast<int>(c - '0');
        } else {
            return std::nullopt;
        }
        // Any part needing more than 32 bits is already invalid. The 2^40 cap keeps value * 16 far
        // below 2^64 on the next step.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

// Always returns at least one part: "" gives {""}, "a." gives {"a", ""}, and "a..b" gives {"a",
// "", "b"}.
std::vector<std::u32string_view> split_dots(std::u32string_view text) {
    std::vector<std::u32string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::u32string_view::npos ? dot : dot - start));
        if (dot == std::u32string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

// A single trailing dot is ignored. The host counts as numeric when its last label is all decimal
// digits or parses as an IPv4 part, so "foo.0x" counts and "foo.bar" does not.
bool ends_in_number(std::u32string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::u32string_view input) {
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = parse_ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // The last part fills all the bytes the earlier parts leave free, so with n parts it must be
    // below 2^(8*(5-n)). For example, "0x7f.1" gives {127, 1}; 1 < 2^24, so the address is 127<<24
    // | 1, which prints as 127.0.0.1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    // Every part except the last is one byte, placed from the top byte down.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift) out += '.';
    }
    return out;
}

// Follows the URL Standard's IPv6 parser on the text inside the brackets. piece is the next 16-bit
// slot, and compress is the slot index just after "::". The result is the bracketed, compressed
// lowercase form.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    auto at = [&](std::size_t k) { return k < input.size() ? input[k] : kEof; };
    // A leading ':' must be "::". It uses up slot 0 as a zero, so "::" always stands for at least
    // one zero piece.
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0, length = 0;
        // At most four hex digits are read. A fifth, as in "12345", is then none of '.', ':' or
        // the end marker, so the input is refused.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p, ++length;
        }
        // A '.' after the digits means an embedded dotted IPv4 tail. p rewinds to the first digit,
        // and the tail needs two free slots, so at most six pieces may precede it.
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    int number = static_cast<int>(at(p) - '0');
                    // A number that starts with 0 may not have more digits, so leading zeros like
                    // "01" are refused. Each number must be at most 255.
                    if (ipv4_piece == -1) {
                        ipv4_piece = number;
                    } else if (ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = ipv4_piece * 10 + number;
                    }
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (at(p) == ':') {
            ++p;
            // A single ':' that ends the input, as in "1:", is refused.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    // Slots written after the "::" are moved to the end, leaving zeros between. For example,
    // "1::2" first fills slots 0 and 2, then slot 2 swaps with slot 7, giving 1:0:0:0:0:0:0:2.
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece, --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise, compressing the first longest run of two or more zero pieces.
    std::size_t best_start = 8, best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) best_start = i, best_len = j - i;
        // Moves past the whole zero run, or by one when the piece is non-zero, so the loop always
        // advances.
        i = j == i ? i + 1 : j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    // Once "::" or ":" is written at best_start, the rest of that zero run is skipped. For
    // example, 1,0,0,0,0,0,0,2 prints "1:" + ":" + "2", which gives [1::2].
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best_start) {
            // The piece before the run already ended in ':', so one more colon makes "::". Only a
            // run starting at slot 0 needs both colons itself.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string digits;
        unsigned v = address[i];
        do {
            // Digits are built from the low end and need no leading zeros; the do-while still
            // prints a lone 0.
            digits.insert(digits.begin(), hex[v & 15]);
            v >>= 4;
        } while (v);
        out += digits;
        if (i != 7) out += ':';
    }
    return out + "]";
}

// UTS #46 ToASCII without the DNS length checks, without hyphen checks and without the STD3
// rules, as the URL Standard's domain-to-ASCII asks; libidn2 does the mapping, the
// normalisation, the label validity checks and Punycode.
// libidn2's non-transitional mode also refuses what IDNA2008 disallows (symbols such as
// U+2603), which UTS #46 accepts; its transitional mode follows UTS #46 there and differs from
// the non-transitional one only on the four deviation characters.
// libidn2 reads NUL-terminated text, so a NUL would end the domain early and the part before
// it would pass for the whole: a domain holding U+0000 is refused here (the URL Standard
// refuses it as a forbidden domain code point).
int uts46_to_ascii(std::string_view domain, char** out) {
    if (domain.find('\0') != std::string_view::npos) return IDN2_DISALLOWED;
    const std::string terminated(domain);
    int rc = idn2_to_ascii_8z(terminated.c_str(), out, IDN2_NONTRANSITIONAL);
    // Only a refusal from the non-transitional pass gets a second try.
    if (rc != IDN2_DISALLOWED) return rc;
    // If a deviation character is present, the non-transitional refusal stands, because
    // transitional mode would map that character differently.
    for (std::string_view deviation : {"\u00DF", "\u03C2", "\u200C", "\u200D"}) {
        if (domain.find(deviation) != std::string_view::npos) return rc;
    }
    return idn2_to_ascii_8z(terminated.c_str(), out, IDN2_TRANSITIONAL);
}

// libidn2 allocates the result; it is copied into a std::string and released with idn2_free.
std::optional<std::string> idna_to_ascii(std::string_view domain) {
    char* out = nullptr;
    int rc = uts46_to_ascii(domain, &out);
    if (rc == IDN2_OK) {
        std::string result(out);
        idn2_free(out);
        return result;
    }
    // Only length errors fall back to label-by-label conversion; every other error refuses the
    // domain.
    if (rc != IDN2_TOO_BIG_DOMAIN && rc != IDN2_TOO_BIG_LABEL) return std::nullopt;
    // Long names are fine in an address: convert label by label.
    std::string result;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = domain.find('.', start);
        // Empty labels from consecutive or trailing dots are skipped, but the dots are kept, so
        // "a..b" stays "a..b".
        std::string label(domain.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (!label.empty()) {
            rc = uts46_to_ascii(label, &out);
            // A label too long even on its own is kept only when it is plain ASCII, and then only
            // lowercased.
            if (rc == IDN2_TOO_BIG_LABEL || rc == IDN2_TOO_BIG_DOMAIN) {
                bool ascii = std::all_of(label.begin(), label.end(),
                                         [](unsigned char c) { return c < 0x80; });
                if (!ascii) return std::nullopt;
                for (char& c : label) c = static_cast<char>(to_lower(c));
                result += label;
            } else if (rc != IDN2_OK) {
                return std::nullopt;
            } else {
                result += out;
                idn2_free(out);
            }
        }
        if (dot == std::string_view::npos) break;
        result += '.';
        start = dot + 1;
    }
    return result;
}

// Checks for an "xn--" prefix on any label, ignoring case, so ASCII Punycode labels still go
// through libidn2 and its checks.
bool has_punycode_label(std::u32string_view domain) {
    for (auto label : split_dots(domain)) {
        if (label.size() >= 4 && to_lower(label[0]) == 'x' && to_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-') {
            return true;
        }
    }
    return false;
}

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
    std::string ascii;
    // Plain ASCII with no Punycode label is only lowercased, so "EXAMPLE.com" becomes
    // "example.com" without calling libidn2.
    bool plain = std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; });
    if (plain && !has_punycode_label(domain)) {
        for (char32_t c : domain) ascii += static_cast<char>(to_lower(c));
    } else {
        auto converted = idna_to_ascii(encode_utf8(domain));
        if (!converted) return std::nullopt;
        ascii = std::move(*converted);
    }
    // Both paths end with the same checks: an empty result or any forbidden domain character
    // refuses the host.
    if (ascii.empty()) return std::nullopt;
    for (unsigned char c : ascii) {
        if (is_forbidden_domain(c)) return std::nullopt;
    }
    return ascii;
}

std::optional<std::string> parse_host(std::u32string_view input, bool not_special) {
    // Bracketed text must also end in ']', so a lone "[" is refused; the inside goes to the IPv6
    // parser.
    if (!input.empty() && input[0] == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) return parse_opaque_host(input);
    // The host is encoded to UTF-8, percent-decoded as bytes, then decoded again with U+FFFD for
    // bad bytes. For example, "ex%41mple" becomes "exAmple" and then "example".
    std::u32string domain = decode_utf8(percent_decode(encode_utf8(input)));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    std::u32string ascii32(ascii->begin(), ascii->end());
    // A numeric last label makes the whole host an IPv4 address or a failure, so "foo.1" is
    // refused rather than kept as a domain.
    if (ends_in_number(ascii32)) return parse_ipv4(ascii32);
    return ascii;
}

// ---- Paths ----

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Special schemes are file plus every scheme with a default port.
bool special_scheme(std::string_view scheme) {
    return scheme == "file" || default_port(scheme).has_value();
}

// With normalized set, only the ':' form counts; otherwise "C|" counts too.
bool is_drive_letter(std::u32string_view s, bool normalized = false) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

bool starts_with_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || std::u32string_view(U"/\\?#").find(s[2]) != std::u32string_view::npos;
}

// Dot segments also match their percent-encoded spellings, ignoring case.
bool is_single_dot(std::string_view s) { return s == "." || base::ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
    return s == ".." || base::ascii_iequals(s, ".%2e") || base::ascii_iequals(s, "%2e.") ||
           base::ascii_iequals(s, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1) {
        std::u32string first(url.path[0].begin(), url.path[0].end());
        if (is_drive_letter(first, true)) return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

enum class State {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Covers all C0 controls and the space; used only for trimming the ends.
bool is_c0_or_space(char32_t c) { return c <= 0x20; }

// The user information, host and port of a relative reference come from its base.
void take_base_authority(Url& url, const Url& base) {
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

std::string Url::host_and_port() const {
    // An absent host gives empty text. The port shows only when stored, and the port state never
    // stores the scheme's default.
    if (!host) return "";
    return port ? *host + ":" + std::to_string(*port) : *host;
}

std::string Url::port_text() const { return port ? std::to_string(*port) : ""; }

std::string Url::pathname() const {
    // An opaque path is the single stored string. Otherwise each segment gets a leading "/", so an
    // empty path gives "".
    if (opaque_path) return path.empty() ? "" : path[0];
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

// These omit the '?' or '#' for an empty query or fragment, while href keeps them whenever the
// field is present.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += host_and_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    // A blob URL takes the origin of the URL in its path when that URL is http or https; anything
    // else gives "null".
    if (scheme == "blob") {
        auto inner = parse_url(pathname());
        if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
        return "null";
    }
    if (scheme == "file" || !is_special()) return "null";
    return scheme + "://" + host_and_port();
}

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
    // Invalid UTF-8 in the input becomes U+FFFD before parsing.
    std::u32string decoded = decode_utf8(raw);
    std::u32string_view trimmed = decoded;
    while (!trimmed.empty() && is_c0_or_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_c0_or_space(trimmed.back())) trimmed.remove_suffix(1);
    std::u32string input;
    // Tabs and newlines are removed everywhere, not only at the ends.
    for (char32_t c : trimmed) {
        if (c != '\t' && c != '\n' && c != '\r') input += c;
    }

    Url url;
    State state = State::scheme_start;
    std::u32string buffer;
    // These flags persist across states: at_sign_seen and password_token_seen track userinfo, and
    // inside_brackets keeps IPv6 colons out of the port test.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(input.size());
    // at() returns kEof for any index outside the input, including the -1 that p reaches briefly
    // when a state steps back at 0.
    auto at = [&](std::ptrdiff_t k) {
        return k >= 0 && k < size ? input[static_cast<std::size_t>(k)] : kEof;
    };
    auto remaining_starts = [&](std::ptrdiff_t p, char32_t c) { return at(p + 1) == c; };
    auto rest = [&](std::ptrdiff_t p) {
        // The start is clamped to size, so rest() at the end marker is empty.
        return std::u32string_view(input).substr(static_cast<std::size_t>(std::min(p, size)));
    };

    // The loop runs one step past the end with c == kEof so each state can finish. A state writes
    // --p to have the next state reread the same code point.
    for (std::ptrdiff_t p = 0; p <= size; ++p) {
        char32_t c = at(p);
        // Recomputed every step because the scheme is set partway through.
        bool special = url.is_special();
        switch (state) {
            case State::scheme_start:
                if (is_alpha(c)) {
                    buffer += to_lower(c);
                    state = State::scheme;
                } else {
                    state = State::no_scheme;
                    --p;
                }
                break;
            case State::scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += to_lower(c);
                } else if (c == ':') {
                    url.scheme = encode_utf8(buffer);
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::file;
                    } else if (url.is_special() && base && base->scheme == url.scheme) {
                        state = State::special_relative_or_authority;
                    } else if (url.is_special()) {
                        state = State::special_authority_slashes;
                    } else if (remaining_starts(p, '/')) {
                        state = State::path_or_authority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        url.path = {""};
                        state = State::opaque_path;
                    }
                } else {
                    buffer.clear();
                    state = State::no_scheme;
                    // Any other character means what was read was not a scheme: the buffer is
                    // dropped and parsing restarts at 0 (the loop's ++p) in no_scheme. For
                    // example, "foo/bar" is reparsed as relative to the base.
                    p = -1;
                }
                break;
            case State::no_scheme:
                // Without a base, or against an opaque-path base, only a fragment-only reference
                // ("#x") can succeed.
                if (!base || (base->opaque_path && c != '#')) return std::nullopt;
                if (base->opaque_path) {
                    url.scheme = base->scheme;
                    url.path = base->path;
                    url.opaque_path = true;
                    url.query = base->query;
                    url.fragment = "";
                    state = State::fragment;
                } else {
                    state = base->scheme != "file" ? State::relative : State::file;
                    --p;
                }
                break;
            case State::special_relative_or_authority:
                if (c == '/' && remaining_starts(p, '/')) {
                    state = State::special_authority_ignore_slashes;
                    ++p;
                } else {
                    state = State::relative;
                    --p;
                }
                break;
            case State::path_or_authority:
                if (c == '/') {
                    state = State::authority;
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::relative:
                // The scheme always comes from the base here.
                url.scheme = base->scheme;
                special = url.is_special();
                if (c == '/' || (special && c == '\\')) {
                    state = State::relative_slash;
                } else {
                    // Input not starting with a slash keeps the base's authority, path and query.
                    take_base_authority(url, *base);
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::path;
                        --p;
                    }
                }
                break;
            case State::relative_slash:
                // "//" (or backslashes for special schemes) starts a new authority.
                if (special && (c == '/' || c == '\\')) {
                    state = State::special_authority_ignore_slashes;
                } else if (c == '/') {
                    state = State::authority;
                } else {
                    // A single slash gives an absolute path on the base's authority.
                    take_base_authority(url, *base);
                    state = State::path;
                    --p;
                }
                break;
            case State::special_authority_slashes:
                state = State::special_authority_ignore_slashes;
                // Two slashes are consumed here; otherwise the code point is reread and further
                // slashes are skipped in the next state.
                if (c == '/' && remaining_starts(p, '/')) {
                    ++p;
                } else {
                    --p;
                }
                break;
            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state = State::authority;
                    --p;
                }
                break;
            case State::authority:
                if (c == '@') {
                    // Each '@' before the last is kept in the userinfo as "%40". The first ':'
                    // anywhere splits username from password. For example, "a:b@c@host" gives
                    // username "a" and password "b%40c".
                    if (at_sign_seen) buffer.insert(0, U"%40");
                    at_sign_seen = true;
                    for (char32_t b : buffer) {
                        if (b == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username, b,
                                       EncodeSet::userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    // "user@" with nothing after it has no host, so the input is refused.
                    if (at_sign_seen && buffer.empty()) return std::nullopt;
                    // After an '@', the buffer holds only the text since it. p moves back to just
                    // before that text, so the host state rereads it from the start.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::host;
                } else {
                    buffer += c;
                }
                break;
            case State::host:
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::nullopt;
                    // Non-special schemes get an opaque host.
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    --p;
                    if (special && buffer.empty()) return std::nullopt;
                    auto host = parse_host(buffer, !special);
                    if (!host) return std::nullopt;
                    url.host = std::move(host);
                    buffer.clear();
                    state = State::path_start;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += c;
                }
                break;
            case State::port:
                if (is_digit(c)) {
                    buffer += c;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special && c == '\\')) {
                    if (!buffer.empty()) {
                        std::uint32_t port = 0;
                        for (char32_t d : buffer) {
                            port = port * 10 + (d - '0');
                            // Checked after each digit, so a long digit string is refused before
                            // it can overflow.
                            if (port > 65535) return std::nullopt;
                        }
                        if (default_port(url.scheme) == port) {
                            url.port.reset();
                        } else {
                            url.port = static_cast<std::uint16_t>(port);
                        }
                        buffer.clear();
                    }
                    state = State::path_start;
                    --p;
                } else {
                    return std::nullopt;
                }
                break;
            case State::file:
                url.scheme = "file";
                // A file URL always has a host, empty by default.
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::file_slash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        if (!starts_with_drive_letter(rest(p))) {
                            shorten_path(url);
                        } else {
                            url.path.clear();
                        }
                        state = State::path;
                        --p;
                    }
                } else {
                    state = State::path;
                    --p;
                }
                break;
            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state = State::file_host;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        if (!starts_with_drive_letter(rest(p)) && !base->path.empty()) {
                            std::u32string first(base->path[0].begin(), base->path[0].end());
                            if (is_drive_letter(first, true)) url.path.push_back(base->path[0]);
                        }
                    }
                    state = State::path;
                    --p;
                }
                break;
            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (is_drive_letter(buffer)) {
                        state = State::path;
                    } else if (buffer.empty()) {
                        url.host = "";
                        state = State::path_start;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return std::nullopt;
                        // "localhost" is stored as the empty host.
                        if (*host == "localhost") host = "";
                        url.host = std::move(host);
                        buffer.clear();
                        state = State::path_start;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::path_start:
                // Special schemes always go to the path state, consuming one leading slash or
                // backslash.
                if (special) {
                    state = State::path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    state = State::path;
                    if (c != '/') --p;
                }
                break;
            case State::path:
                if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (special && c == '\\');
                    std::string segment = encode_utf8(buffer);
                    // ".." drops the last segment. When no slash follows, an empty segment keeps a
                    // trailing "/": "/a/b/.." gives "/a/".
                    if (is_double_dot(segment)) {
                        shorten_path(url);
                        if (!slash) url.path.push_back("");
                    } else if (is_single_dot(segment)) {
                        if (!slash) url.path.push_back("");
                    } else {
                        // In a file URL, a first segment "C|" is written as "C:".
                        if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) {
                            segment[1] = ':';
                        }
                        url.path.push_back(std::move(segment));
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::query;
                    } else if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    // The buffer holds the encoded segment; a drive letter stays two code
                    // points since neither of its characters is encoded.
                    std::string encoded;
                    // Each code point is encoded as it arrives. A literal "%2e" is not encoded,
                    // since '%' is outside the path set, so the dot checks can still match it.
                    append_encoded(encoded, c, EncodeSet::path);
                    buffer.append(encoded.begin(), encoded.end());
                }
                break;
            case State::opaque_path:
                if (c == '?') {
                    url.query = "";
                    state = State::query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::fragment;
                } else if (c != kEof) {
                    // An opaque path is encoded with the c0 set only and written straight into its
                    // single string.
                    append_encoded(url.path[0], c, EncodeSet::c0);
                }
                break;
            case State::query:
                if (c == '#' || c == kEof) {
                    *url.query +=
                        encode(buffer, special ? EncodeSet::special_query : EncodeSet::query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::fragment;
                    }
                } else {
                    buffer += c;
                }
                break;
            case State::fragment:
                // '#' is outside the fragment set, so later '#' characters stay literal in the
                // fragment.
                if (c != kEof) append_encoded(*url.fragment, c, EncodeSet::fragment);
                break;
        }
    }
    return url;
}

}  // namespace quillet::net
