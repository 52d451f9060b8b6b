#include "media/bundle_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "media/bundle_download.hpp"

namespace quillet::media {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultMaxUnpacked = 4ull * 1024 * 1024 * 1024;
std::atomic<std::uint64_t> max_unpacked{kDefaultMaxUnpacked};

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

std::uint64_t max_unpacked_bundle_bytes() { return max_unpacked.load(); }

void set_max_unpacked_bundle_bytes_for_tests(std::optional<std::uint64_t> bytes) {
    max_unpacked = bytes.value_or(kDefaultMaxUnpacked);
}

std::string too_large_text() {
    return "unpacked size exceeds " + std::to_string(max_unpacked_bundle_bytes()) + " bytes";
}

bool is_directory_entry(std::string_view name) {
    return !name.empty() && is_separator(name.back());
}

std::expected<BundleZip, BundleZip::OpenError> BundleZip::open(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(OpenError{OpenFailure::File, system_error_text(errno)});
    zip_error_t error;
    zip_error_init(&error);
    // The source takes the descriptor's file and closes it with the archive.
    FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr) {
        int saved = errno;
        ::close(fd);
        return std::unexpected(OpenError{OpenFailure::File, system_error_text(saved)});
    }
    zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
    if (source == nullptr) {
        std::fclose(stream);
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(OpenError{OpenFailure::Archive, text});
    }
    ::zip* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        std::string text = zip_error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(OpenError{OpenFailure::Archive, text});
    }
    zip_error_fini(&error);
    return BundleZip(archive);
}

BundleZip::BundleZip(BundleZip&& other) noexcept : archive_(other.archive_) {
    other.archive_ = nullptr;
}

BundleZip& BundleZip::operator=(BundleZip&& other) noexcept {
    if (this != &other) {
        if (archive_ != nullptr) zip_discard(archive_);
        archive_ = other.archive_;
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
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_RAW);
    if (name == nullptr) return fail(zip_error_text(zip_get_error(archive_)));
    BundleEntry entry{name, false, 0};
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

Status BundleZip::extract(std::uint64_t index, const fs::path& target,
                          std::uint64_t& budget) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) return fail(zip_error_text(zip_get_error(archive_)));
    struct Close {
        zip_file_t* f;
        ~Close() { zip_fclose(f); }
    } closer{file};

    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(system_error_text(errno));
    struct CloseFd {
        int fd;
        ~CloseFd() {
            if (fd >= 0) ::close(fd);
        }
    } out{fd};

    std::vector<char> buffer(64 * 1024);
    for (;;) {
        zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) return fail(zip_error_text(zip_file_get_error(file)));
        if (got == 0) break;
        auto n = static_cast<std::uint64_t>(got);
        if (n > budget) return fail(too_large_text());
        budget -= n;
        if (auto wrote = write_all(fd, buffer.data(), n); !wrote) return wrote;
    }
    int closing = out.fd;
    out.fd = -1;
    if (::close(closing) != 0) return fail(system_error_text(errno));
    return {};
}

}  // namespace quillet::media
