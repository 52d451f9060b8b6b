/*
 * Text helpers for the network layer: UTF-8 checking, trimming and splitting on Unicode white
 * space, percent-encoding of path segments and query values, and unpadded base64url both ways.
 * decode_one is the shared step under validation, trimming and splitting. On a malformed sequence
 * it leaves the index where it was, and each caller decides how to go on.
 */
#include "net/text.hpp"

#include <array>
#include <cstdint>

namespace quillet::net {
namespace {

// Decodes one code point at text[i]; advances i. Answers -1 for a malformed sequence.
long decode_one(std::string_view text, std::size_t& i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra;
    long cp;
    long min;
    // Lead bytes pick the sequence length and the smallest code point that length may carry. A
    // stray continuation byte or a byte from 0xF8 up falls to the else branch and is rejected.
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return -1;
    }
    for (int k = 1; k <= extra; ++k) {
        // A sequence cut short by the end of the text is malformed.
        if (i + k >= text.size()) return -1;
        unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes to
    // 0, below the minimum of 0x80, so it answers -1.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += extra + 1;
    return cp;
}

// The listed code points are those of Unicode's White_Space property.
bool is_white_space(long cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes '%' and then two uppercase hex digits, high nibble first, so a space gives "%20".
void percent(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 15];
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (decode_one(bytes, i) < 0) return false;
    }
    return true;
}

std::string_view trim_unicode(std::string_view text) {
    // Leading.
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        long cp = decode_one(text, next);
        if (cp < 0 || !is_white_space(cp)) break;
        start = next;
    }
    text.remove_prefix(start);
    // Trailing: find the start of the last code point and test it.
    while (!text.empty()) {
        std::size_t begin = text.size() - 1;
        // Steps back over at most three continuation bytes to the last code point's start. For a
        // text ending E3 80 80 this lands on E3 and decodes U+3000.
        while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
               text.size() - begin < 4) {
            --begin;
        }
        std::size_t next = begin;
        long cp = decode_one(text, next);
        // A malformed tail, or a decode that stops short of the end, ends trimming and keeps those
        // bytes.
        if (cp < 0 || next != text.size() || !is_white_space(cp)) break;
        text.remove_suffix(text.size() - begin);
    }
    return text;
}

std::vector<std::string_view> split_unicode(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = std::string_view::npos;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t at = i;
        long cp = decode_one(text, i);
        // A malformed byte is skipped one at a time and counts as part of a piece. Runs of white
        // space never yield empty pieces.
        if (cp < 0) i = at + 1;
        if (cp >= 0 && is_white_space(cp)) {
            if (start != std::string_view::npos) pieces.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) pieces.push_back(text.substr(start));
    return pieces;
}

std::string encode_path_segment(std::string_view text) {
    // Lone dot segments are encoded so that a URL parser cannot collapse them into the path.
    if (text == ".") return "%2E";
    if (text == "..") return "%2E%2E";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        // Only RFC 3986 unreserved characters pass through; every other byte is percent-encoded.
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            percent(out, c);
        }
    }
    return out;
}

std::string encode_query_value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '*' || c == '-' || c == '.' || c == '_';
        if (keep) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            percent(out, c);
        }
    }
    return out;
}

std::optional<std::string> decode_base64url_nopad(std::string_view text) {
    // Maps each alphabet character to its 6-bit value and everything else to -1, so '=' padding
    // and standard base64's '+' and '/' are rejected.
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t k = 0; k < kUrlSafe.size(); ++k) {
        value[static_cast<unsigned char>(kUrlSafe[k])] = static_cast<int>(k);
    }
    // A single leftover character holds only 6 bits, which is not enough for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : text) {
        int v = value[c];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // Unused low bits of the last character must be zero.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string encode_base64url_nopad(std::string_view bytes) {
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        acc = (acc << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kUrlSafe[(acc >> bits) & 63];
        }
    }
    // The last partial group is filled with zero bits, so the single byte 0x41 encodes as "QQ".
    if (bits > 0) out += kUrlSafe[(acc << (6 - bits)) & 63];
    return out;
}

}  // namespace quillet::net
