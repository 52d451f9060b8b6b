/*
 * Unpacks one bundle frame into target and charges its bytes to left, the bundle's remaining
 * allowance. Every check runs before anything is written: the stated size against the frame bound
 * and then against left, then the PNG header against the picture rules. Only then is the entry
 * extracted, capped at its stated size.
 */
#include "media/frame_unpack.hpp"

#include <algorithm>

#include "media/frame_picture.hpp"

namespace quillet::media {

std::expected<std::uint64_t, FrameError> unpack_frame(
    const BundleZip& archive, std::uint64_t index, const BundleEntry& entry,
    std::string_view file_name, const std::filesystem::path& target, std::uint64_t& left,
    std::uint64_t bundle_bound, const InstallLimits& limits) {
    auto failed = [](FrameFault fault, std::string text) {
        return std::unexpected(FrameError{fault, std::move(text)});
    };
    if (entry.size > limits.max_frame_bytes)
        return failed(FrameFault::TooLarge,
                      frame_too_large_text(file_name, limits.max_frame_bytes));
    // Stated size 150 with 100 left is refused with the bundle's bound as the text.
    if (entry.size > left) return failed(FrameFault::TooLarge, too_large_text(bundle_bound));
    auto head = archive.head(index, kPngHeaderBytes);
    if (!head) return failed(FrameFault::Read, head.error());
    if (auto fault = frame_picture_fault(*head, limits.max_frame_side))
        return failed(FrameFault::NoPicture, *fault);
    // Data past the size the archive states is refused where it begins: the stated sizes are
    // what the bounds were checked against.
    auto written = archive.extract(index, target, entry.size, limits.disk_room);
    if (!written) {
        const ExtractError& e = written.error();
        switch (e.kind) {
            case ExtractFailure::TooLarge:
                return failed(FrameFault::TooLarge, "frame " + std::string(file_name) +
                                                        " unpacks past its stated " +
                                                        std::to_string(entry.size) + " bytes");
            case ExtractFailure::Write:
                return failed(FrameFault::Write, e.text);
            case ExtractFailure::Read:
                return failed(FrameFault::Read, e.text);
        }
    }
    // left falls only on success. extract kept written at most entry.size, which is at most left,
    // so this cannot wrap below zero.
    left -= *written;
    return *written;
}

}  // namespace quillet::media
