/*
 * Reads a PNG's width and height from its first 24 bytes and turns them into the texts a frame is
 * refused with. png_size does the parsing; the other functions build the reported faults.
 */
#include "media/frame_picture.hpp"

namespace quillet::media {

namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
constexpr std::uint32_t kMaxDimension = 0x7FFFFFFF;

// Reads four bytes at at as an unsigned big-endian number. png_size has already checked the size,
// and its furthest read, at 20, ends at byte 24.
std::uint32_t big_endian(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

}  // namespace

std::optional<PictureSize> png_size(std::string_view head) {
    if (head.size() < kPngHeaderBytes || head.substr(0, 8) != kSignature) return std::nullopt;
    // The first chunk must state length 13 and type IHDR. Width sits at offset 16 and height at
    // 20.
    if (big_endian(head, 8) != 13 || head.substr(12, 4) != "IHDR") return std::nullopt;
    PictureSize size{big_endian(head, 16), big_endian(head, 20)};
    if (size.width == 0 || size.height == 0 || size.width > kMaxDimension ||
        size.height > kMaxDimension)
        return std::nullopt;
    return size;
}

std::optional<std::string> frame_picture_fault(std::string_view head, std::uint32_t max_side) {
    auto size = png_size(head);
    if (!size) return "not a PNG picture";
    // Both sides must be within max_side: 1000 x 2000 with max_side 1024 gives "a 1000 x 2000
    // picture exceeds 1024 x 1024 pixels".
    if (size->width <= max_side && size->height <= max_side) return std::nullopt;
    const std::string side = std::to_string(max_side);
    return "a " + std::to_string(size->width) + " x " + std::to_string(size->height) +
           " picture exceeds " + side + " x " + side + " pixels";
}

std::string frame_too_large_text(std::string_view name, std::uint64_t max_bytes) {
    return "frame " + std::string(name) + " exceeds " + std::to_string(max_bytes) + " bytes";
}

}  // namespace quillet::media
