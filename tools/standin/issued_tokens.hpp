#pragma once
// The tokens a stand-in issued, kept in a file so that a stand-in started again (each
// scripts/run starts one) still accepts the sign-in the program saved: a JSON array of
// {"token": ..., "uid": ...} objects in the order issued, the newest kIssuedTokensKept.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace quillet::standin {

struct IssuedToken {
    std::string token;
    std::string uid;
};

inline constexpr std::size_t kIssuedTokensKept = 32;
inline constexpr std::size_t kIssuedTokensFileBytes = 1 << 20;

// The tokens in file, none when there is no file. Errors: the file cannot be read, is larger
// than kIssuedTokensFileBytes, or holds something else than such an array.
Result<std::vector<IssuedToken>> load_issued_tokens(const std::filesystem::path& file);

// Replaces file, crash-safely and readable by its owner only, with the newest
// kIssuedTokensKept of tokens.
Status save_issued_tokens(const std::filesystem::path& file,
                          const std::vector<IssuedToken>& tokens);

}  // namespace quillet::standin
