#include "media/cache_files.hpp"

#include "base/file_reader.hpp"
#include "base/file_writer.hpp"
#include "media/bundle_download.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace fs = std::filesystem;

namespace {

// The records are a digest or a version name: anything longer is no record of ours.
constexpr std::size_t kMaxRecordBytes = 4096;

}  // namespace

std::string read_trimmed_text(const fs::path& file) {
    auto bytes = base::read_file(file, kMaxRecordBytes, false);
    if (!bytes || !net::is_valid_utf8(*bytes)) return "";
    return std::string(net::trim_unicode(*bytes));
}

Status write_text_replacing(const fs::path& file, std::string_view text, const DiskRoom& room) {
    base::WriteFileOptions options;
    options.temporary = file.filename().string() + ".writing";
    // Through the download's writer, whose bytes come from the install's disk room.
    options.write = [&room](int fd, std::string_view bytes) {
        return write_all(fd, bytes.data(), bytes.size(), room);
    };
    if (auto written = base::write_file_durably(file, text, options); !written)
        return fail(written.error().text);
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
