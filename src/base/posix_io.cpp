/*
 * Thin wrappers over POSIX calls that turn errno into text. Fd owns one descriptor and closes it
 * once. open_regular_file checks the file type on the open descriptor before anything is read.
 */
#include "base/posix_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quillet::base {

std::string errno_text(int error_number) { return std::generic_category().message(error_number); }

void Fd::reset() {
    // exchange stores -1 before closing, so a later reset or the destructor never closes the same
    // number again.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status Fd::close() {
    // Ownership is given up before the close, so a failed close is not tried again by the
    // destructor.
    int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) return fail(errno_text(errno));
    return {};
}

Result<Fd> open_regular_file(const std::filesystem::path& path, bool follow_links) {
    // O_NONBLOCK lets the open of a FIFO with no writer return at once. O_NOCTTY keeps a terminal
    // at the name from becoming the controlling one.
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!follow_links) flags |= O_NOFOLLOW;
    Fd fd(::open(path.c_str(), flags));
    if (!fd) {
        // With O_NOFOLLOW, ELOOP means a link stands at the name, so it is reported as not a
        // regular file.
        if (errno == ELOOP) return fail(std::string(kNotRegularFileText));
        return fail(errno_text(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(errno_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(std::string(kNotRegularFileText));
    int status = ::fcntl(fd.get(), F_GETFL);
    // Blocking mode is restored only after the type check. If F_GETFL fails, the flags are left as
    // they are.
    if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return fail(errno_text(errno));
        }
        // A short write only advances the view; the loop writes the rest.
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return {};
}

void sync_folder(const std::filesystem::path& folder) {
    // A path with no parent gives an empty folder, which means the current directory.
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
}

}  // namespace quillet::base
