// Runs every case of a URL test-data file (a JSON array of strings, which are comments, and
// objects with "input", "base" and either "failure" or the expected parts) through the URL
// parser. Prints each failure, then "N passed, M failed"; exits 0 only when none failed.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "net/url.hpp"

namespace {

int hex_at(const std::string& text, std::size_t i) {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    try {
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    } catch (...) {
        return -1;
    }
}

// The test data is written for script strings, which may hold unpaired surrogates; the
// parser's input is a string of scalar values, where each of them reads as U+FFFD.
std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escaped backslash is copied whole and skipped, so the "u" after it is never read as
        // the start of an escape.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            ++i;
            continue;
        }
        int unit = hex_at(text, i);
        // A high surrogate directly followed by a low one is a valid pair and is copied unchanged,
        // all 12 characters.
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            int next = hex_at(text, i + 6);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out += text.substr(i, 12);
                i += 11;
                continue;
            }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            out += "\\uFFFD";
            i += 5;
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 marks a usage, read or parse error, apart from 1 for failed cases.
    if (argc != 2) {
        std::cerr << "usage: url-conformance FILE\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 2;
    }
    std::stringstream text;
    text << file.rdbuf();
    nlohmann::json cases;
    try {
        cases = nlohmann::json::parse(replace_lone_surrogates(text.str()));
    } catch (const std::exception& e) {
        std::cerr << "cannot parse " << argv[1] << ": " << e.what() << "\n";
        return 2;
    }

    int passed = 0, failed = 0;
    for (const auto& c : cases) {
        // String entries are comments and are skipped without being counted.
        if (!c.is_object()) continue;
        std::string input = c.value("input", "");
        std::optional<quillet::net::Url> base;
        bool base_failed = false;
        // A base that fails to parse makes the whole case a parse failure without parsing the
        // input; a missing or non-string base means parsing without one.
        if (c.contains("base") && c["base"].is_string()) {
            base = quillet::net::parse_url(c["base"].get<std::string>());
            base_failed = !base;
        }
        auto url =
            base_failed ? std::nullopt : quillet::net::parse_url(input, base ? &*base : nullptr);
        std::string label = nlohmann::json(input).dump() + " against " +
                            (c.contains("base") ? c["base"].dump() : "null");
        // A case that expects failure passes only when no URL results.
        if (c.value("failure", false)) {
            if (url) {
                std::cout << "FAIL " << label << ": expected failure, got " << url->href() << "\n";
                ++failed;
            } else {
                ++passed;
            }
            continue;
        }
        if (!url) {
            std::cout << "FAIL " << label << ": parse failed, expected " << c.value("href", "")
                      << "\n";
            ++failed;
            continue;
        }
        const std::pair<const char*, std::string> parts[] = {
            {"href", url->href()},          {"protocol", url->protocol()},
            {"username", url->username},    {"password", url->password},
            {"host", url->host_and_port()}, {"hostname", url->hostname()},
            {"port", url->port_text()},     {"pathname", url->pathname()},
            {"search", url->search()},      {"hash", url->hash()},
            {"origin", url->origin()},
        };
        std::string wrong;
        for (const auto& [key, actual] : parts) {
            // Only the parts that the case lists are compared, each against the parsed URL's
            // accessor.
            if (c.contains(key) && c[key] != actual) {
                wrong += std::string(" ") + key + "=" + nlohmann::json(actual).dump() +
                         " (expected " + c[key].dump() + ")";
            }
        }
        if (wrong.empty()) {
            ++passed;
        } else {
            std::cout << "FAIL " << label << ":" << wrong << "\n";
            ++failed;
        }
    }
    std::cout << passed << " passed, " << failed << " failed\n";
    // Exits 0 only when no case failed.
    return failed == 0 ? 0 : 1;
}
