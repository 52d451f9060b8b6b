#include "media/bundle_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/posix_io.hpp"
#include "media/bundle_download.hpp"

namespace quillet::media {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    return text;
}

}  // namespace

std::optional<std::vector<std::string>> safe_entry_components(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    if (name.empty() || is_separator(name.front())) return std::nullopt;
    std::vector<std::string> components;
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        if (components.empty() && depth == 0 && part.size() >= 2 && part[1] == ':' &&
            ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z')))
            return std::nullopt;  // a drive
        if (part == "..") {
            if (--depth < 0) return std::nullopt;
            components.emplace_back(part);
        } else if (!part.empty() && part != ".") {
            ++depth;
            components.emplace_back(part);
        }
        start = end + 1;
    }
    return components;
}

std::string too_large_text(const InstallLimits& limits) {
    return "unpacked size exceeds " + std::to_string(limits.max_unpacked_bytes) + " bytes";
}

bool is_directory_entry(std::string_view name) {
    return !name.empty() && is_separator(name.back());
}

namespace {

std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t width) {
    std::uint64_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Reads count bytes at offset; none when the file is shorter.
std::optional<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t count) {
    std::string out(count, '\0');
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd, out.data() + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        done += static_cast<std::size_t>(n);
    }
    return out;
}

// The entry names of the directory that the end record at tail[end] describes, or none when
// that record does not lead to a whole central directory.
std::optional<std::vector<std::string>> directory_names(int fd, std::uint64_t size,
                                                        const std::string& tail, std::size_t end) {
    constexpr std::size_t kLocator = 20;
    std::uint64_t cd_size = little_endian(tail, end + 12, 4);
    std::uint64_t cd_offset = little_endian(tail, end + 16, 4);
    if (end >= kLocator && tail.compare(end - kLocator, 4, "PK\6\7") == 0) {
        auto record = read_at(fd, little_endian(tail, end - kLocator + 8, 8), 56);
        if (!record || record->compare(0, 4, "PK\6\6") != 0) return std::nullopt;
        cd_size = little_endian(*record, 40, 8);
        cd_offset = little_endian(*record, 48, 8);
    }
    if (cd_offset > size || cd_size > size - cd_offset) return std::nullopt;
    auto directory = read_at(fd, cd_offset, cd_size);
    if (!directory) return std::nullopt;
    std::vector<std::string> names;
    constexpr std::size_t kHeader = 46;
    for (std::size_t at = 0; at < directory->size();) {
        if (directory->size() - at < kHeader || directory->compare(at, 4, "PK\1\2") != 0)
            return std::nullopt;
        std::size_t name = little_endian(*directory, at + 28, 2);
        std::size_t rest =
            name + little_endian(*directory, at + 30, 2) + little_endian(*directory, at + 32, 2);
        if (directory->size() - at - kHeader < rest) return std::nullopt;
        names.push_back(directory->substr(at + kHeader, name));
        at += kHeader + rest;
    }
    return names;
}

// The entry names of the central directory, byte for byte: the zip reader turns a NUL in a
// name into a blank, so its names cannot show one. The end record is the last one in the
// file's tail that leads to a whole directory; bytes may follow it, as when a writer pads its
// output to whole blocks. None when no directory can be read.
std::optional<std::vector<std::string>> raw_entry_names(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct CloseFd {
        int fd;
        ~CloseFd() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    constexpr std::uint64_t kEnd = 22, kLocator = 20;
    if (size < kEnd) return std::nullopt;
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEnd + 0xFFFF + kLocator);
    auto tail = read_at(fd, size - tail_size, tail_size);
    if (!tail) return std::nullopt;
    for (std::size_t at = tail->size() - kEnd + 1; at-- > 0;) {
        if (tail->compare(at, 4, "PK\5\6") != 0 ||
            at + kEnd + little_endian(*tail, at + 20, 2) > tail->size())
            continue;
        if (auto names = directory_names(fd, size, *tail, at)) return names;
    }
    return std::nullopt;
}

std::expected<::zip*, BundleZip::OpenError> open_archive(const fs::path& file) {
    using OpenError = BundleZip::OpenError;
    using OpenFailure = BundleZip::OpenFailure;
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OpenError{OpenFailure::File, base::errno_text(errno)});
    zip_error_t error;
    zip_error_init(&error);
    // The source takes the descriptor's file and closes it with the archive.
    FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        int saved = errno;
        ::close(fd);
        return std::unexpected(OpenError{OpenFailure::File, base::errno_text(saved)});
    }
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (source == nullptr) {
        std::fclose(stream);
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(OpenError{OpenFailure::Archive, text, 0});
    }
    ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        OpenError failed{OpenFailure::Archive, zip_error_text(&error), zip_error_code_zip(&error)};
        zip_error_fini(&error);
        return std::unexpected(failed);
    }
    zip_error_fini(&error);
    return archive;
}

std::string inconsistent_text() {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_INCONS);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return text;
}

}  // namespace

std::expected<BundleZip, BundleZip::OpenError> BundleZip::open(const fs::path& file) {
    // The zip reader's own consistency check is left off: it refuses valid archives of common
    // writers (data descriptors, zip64 extras, local headers that differ from the directory,
    // entries of one name). The names, the directory, the sizes, the frame counts and the
    // digest are checked here and by the installers.
    auto archive = open_archive(file);
    if (!archive) return std::unexpected(archive.error());
    BundleZip bundle(*archive);
    auto names = raw_entry_names(file);
    bool consistent = names && names->size() == bundle.size();
    for (std::uint64_t i = 0; consistent && i < bundle.size(); ++i) {
        const char* name = zip_get_name(*archive, i, ZIP_FL_ENC_RAW);
        std::string shown = (*names)[i];
        std::replace(shown.begin(), shown.end(), '\0', ' ');
        consistent = name != nullptr && shown == name;
    }
    if (!consistent) return std::unexpected(OpenError{OpenFailure::Archive, inconsistent_text()});
    bundle.raw_names_ = std::move(*names);
    return bundle;
}

BundleZip::BundleZip(BundleZip&& other) noexcept
    : archive_(other.archive_), raw_names_(std::move(other.raw_names_)) {
    other.archive_ = nullptr;
}

BundleZip& BundleZip::operator=(BundleZip&& other) noexcept {
    if (this != &other) {
        if (archive_ != nullptr) zip_discard(archive_);
        archive_ = other.archive_;
        raw_names_ = std::move(other.raw_names_);
        other.archive_ = nullptr;
    }
    return *this;
}

BundleZip::~BundleZip() {
    if (archive_ != nullptr) zip_discard(archive_);
}

std::uint64_t BundleZip::size() const {
    zip_int64_t n = zip_get_num_entries(archive_, 0);
    return n < 0 ? 0 : static_cast<std::uint64_t>(n);
}

Result<BundleEntry> BundleZip::entry(std::uint64_t index) const {
    if (index >= raw_names_.size() || zip_get_name(archive_, index, ZIP_FL_ENC_RAW) == nullptr)
        return fail(zip_error_text(zip_get_error(archive_)));
    BundleEntry entry{raw_names_[index], false, 0};
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0)
        return fail(zip_error_text(zip_get_error(archive_)));
    if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        entry.symbolic_link = S_ISLNK(attributes >> 16);
    }
    return entry;
}

std::expected<void, ExtractError> BundleZip::extract(std::uint64_t index, const fs::path& target,
                                                     std::uint64_t& budget,
                                                     const InstallLimits& limits) const {
    auto failed = [](ExtractFailure kind, std::string text) {
        return std::unexpected(ExtractError{kind, std::move(text)});
    };
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr)
        return failed(ExtractFailure::Read, zip_error_text(zip_get_error(archive_)));
    struct Close {
        zip_file_t* f;
        ~Close() { zip_fclose(f); }
    } closer{file};

    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failed(ExtractFailure::Write, base::errno_text(errno));
    struct CloseFd {
        int fd;
        ~CloseFd() {
            if (fd >= 0) ::close(fd);
        }
    } out{fd};

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) return failed(ExtractFailure::Read, zip_error_text(zip_file_get_error(file)));
        if (got == 0) break;
        auto n = static_cast<std::uint64_t>(got);
        if (n > budget) return failed(ExtractFailure::TooLarge, too_large_text(limits));
        budget -= n;
        if (auto wrote = write_all(fd, buffer.data(), n, limits.disk_room); !wrote)
            return failed(ExtractFailure::Write, wrote.error());
    }
    int closing = out.fd;
    out.fd = -1;
    if (::close(closing) != 0) return failed(ExtractFailure::Write, base::errno_text(errno));
    return {};
}

}  // namespace quillet::media
