#pragma once
// What a custom-animation frame may be before it is installed or handed to a page: a PNG
// picture whose header states a width and a height within a bound, read from its first bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::media {

// The bytes of a PNG file that state its size: the signature, then the IHDR chunk's length,
// type, width and height.
inline constexpr std::size_t kPngHeaderBytes = 24;

struct PictureSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The picture's size as the first bytes of its file state it; none when they do not begin with
// the PNG signature and a well-formed IHDR chunk (width and height from 1 to 2^31 - 1).
std::optional<PictureSize> png_size(std::string_view head);

// Why a frame whose file begins with head may not be shown: "not a PNG picture", or
// "a <w> x <h> picture exceeds <max_side> x <max_side> pixels"; none when it may.
std::optional<std::string> frame_picture_fault(std::string_view head, std::uint32_t max_side);

// "frame <name> exceeds <max_bytes> bytes".
std::string frame_too_large_text(std::string_view name, std::uint64_t max_bytes);

}  // namespace quillet::media
