#pragma once
// The limits of installing custom animations, passed down by whoever starts an install (the
// program's wiring, or a test with its own).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace quillet::media {

// Room left on the disk as the writes of an install see it: as much as the disk holds, or a
// number of bytes after which every write fails with ENOSPC, as on a disk that fills up. The
// copies of one value share what is left.
class DiskRoom {
  public:
    DiskRoom() = default;
    explicit DiskRoom(std::uint64_t bytes)
        : left_(std::make_shared<std::atomic<std::uint64_t>>(bytes)) {}

    // How many of n bytes a write may take now; they are taken from the room. 0 once it is full.
    std::size_t take(std::size_t n) const {
        if (!left_) return n;
        std::uint64_t left = left_->load();
        std::uint64_t taken = 0;
        do {
            taken = left < n ? left : n;
        } while (!left_->compare_exchange_weak(left, left - taken));
        return static_cast<std::size_t>(taken);
    }
    // The bytes left, or none when the room is the whole disk.
    std::optional<std::uint64_t> left() const {
        if (!left_) return std::nullopt;
        return left_->load();
    }

  private:
    std::shared_ptr<std::atomic<std::uint64_t>> left_;
};

// What one install may take in, far above any real animation (the service's frames are PNGs of
// 180 to 512 pixels a side and a few hundred KiB), so that a small bundle can neither fill the
// disk nor, once installed, a page's memory.
struct InstallLimits {
    // One frame: the bytes of its file, and its picture's width and height as its header states
    // them.
    std::uint64_t max_frame_bytes = 4ull * 1024 * 1024;
    std::uint32_t max_frame_side = 2048;
    // What one action's bundle may unpack to, what its download may come to (with 16 MiB of
    // room for the archive's own records) whatever size the manifest states, and what the
    // frames of one action handed to a page may come to: 124 frames of 1 MiB.
    std::uint64_t max_action_bytes = 128ull * 1024 * 1024;
    // What a whole set's bundle may unpack to, its entries outside the frames included, and its
    // download likewise.
    std::uint64_t max_set_bytes = 1024ull * 1024 * 1024;
    // Entries of one bundle, of every kind.
    std::uint64_t max_bundle_entries = 4096;
    DiskRoom disk_room;
};

}  // namespace quillet::media
