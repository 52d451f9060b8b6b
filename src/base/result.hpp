#pragma once
// Results of operations that can fail with a user-facing text.
#include <expected>
#include <string>

namespace quillet {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

}  // namespace quillet
