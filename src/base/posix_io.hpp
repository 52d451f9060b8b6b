#pragma once
// POSIX descriptor helpers: the system's text for an error number, a descriptor closed at the
// end of its scope, opening a regular file without blocking, writing a whole buffer, and
// flushing a folder's entries. Whole files are read through file_reader.hpp.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace quillet::base {

// The system's description of an error number ("No space left on device").
std::string errno_text(int error_number);

// A file descriptor closed at the end of its scope; -1 holds none.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release() { return std::exchange(fd_, -1); }
    // Closes now, ignoring errors.
    void reset();
    // Closes now; the close's error text when it fails (a late write error shows here).
    Status close();

  private:
    int fd_;
};

// Opens a regular file for reading without ever blocking on what stands at its name: a FIFO,
// a device or a folder is opened non-blocking, refused and closed, never read. With
// follow_links false a link at the name is refused as well. The descriptor is left blocking.
// Errors: the system's text, or "not a regular file".
Result<Fd> open_regular_file(const std::filesystem::path& path, bool follow_links = true);

inline constexpr std::string_view kNotRegularFileText = "not a regular file";

// Writes all of bytes to the descriptor, again after an interruption; the errno text on failure.
Status write_all(int fd, std::string_view bytes);

// Flushes the folder's entries (a rename or a new file in it) to disk. Best effort: a folder
// that cannot be opened or flushed is ignored, as the file itself is already in place.
void sync_folder(const std::filesystem::path& folder);

}  // namespace quillet::base
