#pragma once
// The limits of installing custom animations, passed down by whoever starts an install (the
// program's wiring, or a test with its own).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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

  private:
    std::shared_ptr<std::atomic<std::uint64_t>> left_;
};

struct InstallLimits {
    // Most bytes one bundle may unpack to (4 GiB), so that a small archive cannot fill the disk.
    std::uint64_t max_unpacked_bytes = 4ull * 1024 * 1024 * 1024;
    DiskRoom disk_room;
};

}  // namespace quillet::media
