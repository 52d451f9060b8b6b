#include "base/file_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "base/posix_io.hpp"

namespace quillet::base {

namespace {

constexpr std::string_view kUniqueSuffix = "XXXXXX";

// The temporary's descriptor, removed again unless it was renamed into place.
struct Temporary {
    std::string path;
    Fd fd;
    bool kept = false;
    ~Temporary() {
        fd.reset();
        if (!kept && !path.empty()) ::unlink(path.c_str());
    }
};

std::unexpected<WriteFailure> failed(WriteStep step, int error_number) {
    return std::unexpected(WriteFailure{step, errno_text(error_number)});
}

// A new file, made by this call alone and never through a link, whose mode the umask narrows.
int create_new(const std::string& path, mode_t mode) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
}

// Fills the pattern's trailing "XXXXXX" with letters until a new file of that name is made.
int create_unique(std::string& pattern, mode_t mode) {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    const std::size_t at = pattern.size() - kUniqueSuffix.size();
    for (int attempt = 0; attempt < 100; ++attempt) {
        for (std::size_t i = at; i < pattern.size(); ++i)
            pattern[i] = kLetters[random() % kLetters.size()];
        int fd = create_new(pattern, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::expected<void, WriteFailure> write_file_durably(const std::filesystem::path& path,
                                                     std::string_view bytes,
                                                     const WriteFileOptions& options) {
    const std::filesystem::path folder = path.parent_path();
    std::string name = options.temporary.empty()
                           ? "." + path.filename().string() + "." + std::string(kUniqueSuffix)
                           : options.temporary;
    std::string pattern = (folder / name).string();
    Temporary temp;
    if (std::string_view(name).ends_with(kUniqueSuffix)) {
        temp.fd = Fd(create_unique(pattern, options.mode));
    } else {
        // A temporary an earlier write left (cut off before its rename) is replaced, so the new
        // file gets this write's mode and is never a link planted in its place.
        if (::unlink(pattern.c_str()) != 0 && errno != ENOENT)
            return failed(WriteStep::Create, errno);
        temp.fd = Fd(create_new(pattern, options.mode));
    }
    if (!temp.fd) return failed(WriteStep::Create, errno);
    temp.path = pattern;
    if (options.exact_mode && ::fchmod(temp.fd.get(), options.mode) != 0)
        return failed(WriteStep::Mode, errno);
    auto wrote =
        options.write ? options.write(temp.fd.get(), bytes) : write_all(temp.fd.get(), bytes);
    if (!wrote) return std::unexpected(WriteFailure{WriteStep::Write, wrote.error()});
    if (::fsync(temp.fd.get()) != 0) return failed(WriteStep::Flush, errno);
    if (auto closed = temp.fd.close(); !closed)
        return std::unexpected(WriteFailure{WriteStep::Flush, closed.error()});
    if (::rename(temp.path.c_str(), path.c_str()) != 0) return failed(WriteStep::Rename, errno);
    temp.kept = true;
    sync_folder(folder);
    return {};
}

}  // namespace quillet::base
