#include "media/cache_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "media/bundle_download.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace fs = std::filesystem;

std::string read_trimmed_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "";
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return "";
    std::string bytes = text.str();
    if (!net::is_valid_utf8(bytes)) return "";
    return std::string(net::trim_unicode(bytes));
}

Status write_text_replacing(const fs::path& file, std::string_view text, const DiskRoom& room) {
    fs::path temporary = file;
    temporary += ".writing";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(system_error_text(errno));
    // A failed write leaves the old file as it was and no temporary beside it.
    auto discard = [&](int error) {
        ::unlink(temporary.c_str());
        return fail(system_error_text(error));
    };
    if (auto wrote = write_all(fd, text.data(), text.size(), room); !wrote) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return wrote;
    }
    int synced = ::fsync(fd) == 0 ? 0 : errno;
    int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) return discard(synced != 0 ? synced : closed);
    if (::rename(temporary.c_str(), file.c_str()) != 0) return discard(errno);
    return {};
}

void remove_tree_quietly(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

Status create_folders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return {};
}

std::mutex& cache_moves_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace quillet::media
