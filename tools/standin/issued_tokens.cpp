/*
 * Loads and saves the issued tokens as a JSON array. Loading is all or nothing, and saving writes
 * only the newest entries.
 */
#include "issued_tokens.hpp"

#include <nlohmann/json.hpp>

#include "base/file_reader.hpp"
#include "base/file_writer.hpp"

namespace quillet::standin {

Result<std::vector<IssuedToken>> load_issued_tokens(const std::filesystem::path& file) {
    std::error_code error;
    // symlink_status looks at the link itself, so only a path that does not exist, or whose status
    // cannot be read, gives an empty list. Anything else is read.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) return {};
    auto text = base::read_file(file, kIssuedTokensFileBytes);
    if (!text) return fail(text.error());
    auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_array()) return fail("not a list of tokens");
    std::vector<IssuedToken> tokens;
    for (const auto& entry : json) {
        // A single malformed entry fails the whole load rather than being skipped.
        if (!entry.is_object() || !entry.contains("token") || !entry.contains("uid") ||
            !entry["token"].is_string() || !entry["uid"].is_string())
            return fail("not a list of tokens");
        tokens.push_back({entry["token"].get<std::string>(), entry["uid"].get<std::string>()});
    }
    return tokens;
}

Status save_issued_tokens(const std::filesystem::path& file,
                          const std::vector<IssuedToken>& tokens) {
    auto json = nlohmann::json::array();
    // Only the newest kIssuedTokensKept are written: with 40 tokens, first is 8 and entries 8
    // through 39 are saved; with 10 tokens, all are saved.
    std::size_t first = tokens.size() > kIssuedTokensKept ? tokens.size() - kIssuedTokensKept : 0;
    for (std::size_t i = first; i < tokens.size(); ++i)
        json.push_back({{"token", tokens[i].token}, {"uid", tokens[i].uid}});
    base::WriteFileOptions options;
    options.mode = 0600;
    options.exact_mode = true;
    if (auto written = base::write_file_durably(file, json.dump() + "\n", options); !written)
        return fail(written.error().text);
    return {};
}

}  // namespace quillet::standin
