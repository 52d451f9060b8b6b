#pragma once
// Unpacking one frame of a bundle within the install's bounds: the frame's own bound, what is
// left of the bundle's, and the size the archive states for it; its picture header checked
// before a byte is written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "media/bundle_zip.hpp"
#include "media/install_limits.hpp"

namespace quillet::media {

// Why a frame was not unpacked, with the text that tells it: TooLarge, past a bound ("frame
// <name> exceeds <n> bytes", "unpacked size exceeds <n> bytes", "frame <name> unpacks past its
// stated <n> bytes"); NoPicture, no PNG picture within the side bound (frame_picture_fault's
// text); Read, the zip reader's description; Write, the system's text.
enum class FrameFault { TooLarge, NoPicture, Read, Write };
struct FrameError {
    FrameFault fault;
    std::string text;
};

// Unpacks the frame entry at index (entry as the archive gives it, file_name its last name
// component) into target. left is what remains of bundle_bound, the bundle's bound, and is
// lowered by the bytes written. Answers those bytes.
std::expected<std::uint64_t, FrameError> unpack_frame(
    const BundleZip& archive, std::uint64_t index, const BundleEntry& entry,
    std::string_view file_name, const std::filesystem::path& target, std::uint64_t& left,
    std::uint64_t bundle_bound, const InstallLimits& limits);

}  // namespace quillet::media
