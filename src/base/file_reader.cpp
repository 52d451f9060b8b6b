/*
 * Reads a whole file within a byte bound, opened through open_regular_file so that only a regular
 * file is ever read.
 */
#include "base/file_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/posix_io.hpp"

namespace quillet::base {

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                              bool follow_links) {
    auto fd = open_regular_file(path, follow_links);
    if (!fd) return fail(fd.error());
    std::string bytes;
    struct stat info {};
    // The buffer is reserved only when fstat gives a size above zero and within the bound; a file
    // that reports 0 or has grown is still read in full by the loop.
    if (::fstat(fd->get(), &info) == 0 && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) <= max_bytes)
        bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0) {
            // An interrupted read is retried rather than failed.
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        if (got == 0) break;
        // The chunk is compared with the room left, so nothing can overflow: with max 100 and 90
        // held, a chunk of 20 is greater than 10 and fails.
        if (static_cast<std::size_t>(got) > max_bytes - bytes.size())
            return fail(std::string(kFileTooLargeText));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

}  // namespace quillet::base
