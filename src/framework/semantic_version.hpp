/*
 * Parses semantic versions into major, minor and patch numbers plus views of the pre-release and
 * build texts, and orders two parsed versions by precedence. Parsing splits off the build part at
 * the first "+", then the pre-release at the first "-", then reads three dot-separated numbers.
 * Everything is constexpr, so a version can be checked at compile time. The views point into the
 * parsed text, so a SemanticVersion must not outlive that text.
 */
#pragma once
// Semantic versions ("0.1.26", "1.2.3-rc.1+build.5"): parsing (also at compile time) and
// precedence order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillet::fw {

struct SemanticVersion {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;
    std::string_view pre_release;
    std::string_view build;
};

namespace detail {

constexpr bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated non-empty identifiers; numeric ones without leading zeros when numeric_strict.
constexpr bool valid_identifiers(std::string_view text, bool numeric_strict) {
    if (text.empty()) return false;
    size_t start = 0;
    // The loop ends once start passes the end. A trailing dot, as in "rc.", sets start to the end
    // itself, so one more round reads an empty identifier and fails.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view id = text.substr(start, end - start);
        if (id.empty()) return false;
        bool numeric = true;
        for (char c : id) {
            if (!is_identifier_char(c)) return false;
            if (c < '0' || c > '9') numeric = false;
        }
        if (numeric_strict && numeric && id.size() > 1 && id[0] == '0') return false;
        start = end + 1;
    }
    return true;
}

constexpr std::optional<uint64_t> number(std::string_view text) {
    // At most 19 digits, so the value stays below 2^64: the largest, 9999999999999999999, is under
    // 18446744073709551616. Empty text and leading zeros are refused.
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return {};
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return {};
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

}  // namespace detail

constexpr std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
    SemanticVersion v;
    if (size_t plus = text.find('+'); plus != std::string_view::npos) {
        v.build = text.substr(plus + 1);
        if (!detail::valid_identifiers(v.build, false)) return {};
        text = text.substr(0, plus);
    }
    // The search runs only after the build part is cut off, so a "-" inside build metadata is
    // never taken as a pre-release; a later "-" stays inside the pre-release, as in "1.0.0-a-b".
    if (size_t dash = text.find('-'); dash != std::string_view::npos) {
        v.pre_release = text.substr(dash + 1);
        if (!detail::valid_identifiers(v.pre_release, true)) return {};
        text = text.substr(0, dash);
    }
    size_t d1 = text.find('.');
    if (d1 == std::string_view::npos) return {};
    size_t d2 = text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return {};
    auto major = detail::number(text.substr(0, d1));
    auto minor = detail::number(text.substr(d1 + 1, d2 - d1 - 1));
    auto patch = detail::number(text.substr(d2 + 1));
    if (!major || !minor || !patch) return {};
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

// Precedence order: major, minor and patch as numbers, then a pre-release sorts before the
// release itself, its identifiers compared one by one (numeric ones as numbers and below
// alphanumeric ones); build metadata does not count.
constexpr std::strong_ordering compare_semantic_versions(const SemanticVersion& a,
                                                         const SemanticVersion& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // When either side has no pre-release, the side without one sorts higher: true (empty)
    // compares above false, and two empties are equal.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    std::string_view x = a.pre_release, y = b.pre_release;
    for (;;) {
        size_t xe = x.find('.'), ye = y.find('.');
        std::string_view xi = x.substr(0, xe), yi = y.substr(0, ye);
        // An identifier counts as numeric only when number accepts it. Text identifiers compare
        // byte by byte, so upper-case letters sort before lower-case ones.
        auto xn = detail::number(xi), yn = detail::number(yi);
        std::strong_ordering c = std::strong_ordering::equal;
        if (xn && yn) {
            c = *xn <=> *yn;
        } else if (xn || yn) {
            c = xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else {
            c = xi.compare(yi) <=> 0;
        }
        if (c != 0) return c;
        bool x_more = xe != std::string_view::npos, y_more = ye != std::string_view::npos;
        // When all identifiers so far are equal and one list has ended, the shorter list sorts
        // first, so "1.0.0-alpha" precedes "1.0.0-alpha.1".
        if (!x_more || !y_more) return x_more <=> y_more;
        x = x.substr(xe + 1);
        y = y.substr(ye + 1);
    }
}

}  // namespace quillet::fw
