#include "base/file_writer.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        temp.fd = Fd(::mkostemp(pattern.data(), O_CLOEXEC));
    } else {
        temp.fd = Fd(::open(pattern.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                            options.mode));
    }
    if (!temp.fd) return failed(WriteStep::Create, errno);
    temp.path = pattern;
    // A temporary left by an earlier write, or made by mkstemp, may have another mode.
    if (::fchmod(temp.fd.get(), options.mode) != 0) return failed(WriteStep::Mode, errno);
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
