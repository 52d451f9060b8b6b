#pragma once
// One HTTPS GET over libcurl for the updater: a time limit for the whole transfer, a size
// limit, progress as the body arrives, certificates always verified (the system's store plus
// an optional extra CA bundle), redirects followed only to HTTPS addresses.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "framework/result.hpp"

namespace quillet::fw {

struct HttpsGetOptions {
    std::chrono::milliseconds timeout{10000};
    std::size_t max_bytes = 1024 * 1024;
    std::optional<std::string> extra_ca_file;
    // The body's announced length (none when not given), once, before the first piece.
    std::function<void(std::optional<uint64_t> length)> on_start;
    // The length of each piece of the body as it arrives.
    std::function<void(std::size_t length)> on_piece;
};

// The whole body of a 200 answer; otherwise an error text that names the address.
Result<std::string> https_get(const std::string& url, const HttpsGetOptions& options);

// Whether url is an absolute https:// address.
bool is_https_url(std::string_view url);

}  // namespace quillet::fw
