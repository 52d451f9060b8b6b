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

std::string too_large_text(std::uint64_t max_bytes) {
    return "unpacked size exceeds " + std::to_string(max_bytes) + " bytes";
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

bool signature_at(int fd, std::uint64_t offset, std::string_view signature) {
    auto bytes = read_at(fd, offset, signature.size());
    return bytes && *bytes == signature;
}

constexpr std::uint64_t kEndRecord = 22, kLocator = 20, kZip64Record = 56;
constexpr std::uint64_t kCentralHeader = 46, kLocalHeader = 30;
// Room for one central header's name, extra fields and comment, on average: real writers use
// well under a tenth of it.
constexpr std::uint64_t kCentralRoomPerEntry = 1024;

// Where the central directory lies, as an end record states it.
struct Directory {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
};

// The directory that the end record at tail[at] (the file's byte at) states, when it could be
// there: one disk, the directory ending where the end records begin (the zip64 record when
// the zip64 locator precedes the end record), room for its entries, and a central header at
// its start. A handful of bytes read at most: false records, however many a comment holds,
// cost next to nothing, and the one directory taken is read once.
std::optional<Directory> stated_directory(int fd, const std::string& tail, std::uint64_t tail_start,
                                          std::size_t at) {
    if (tail.compare(at, 4, "PK\5\6") != 0 ||
        at + kEndRecord + little_endian(tail, at + 20, 2) > tail.size())
        return std::nullopt;
    const std::uint64_t record = tail_start + at;
    Directory d;
    std::uint64_t end = record;
    std::uint64_t on_disk = 0;
    if (at >= kLocator && tail.compare(at - kLocator, 4, "PK\6\7") == 0) {
        const std::uint64_t zip64 = little_endian(tail, at - kLocator + 8, 8);
        if (little_endian(tail, at - kLocator + 4, 4) != 0 ||
            little_endian(tail, at - kLocator + 16, 4) > 1 || zip64 > record - kLocator ||
            record - kLocator - zip64 < kZip64Record)
            return std::nullopt;
        auto fields = read_at(fd, zip64, kZip64Record);
        if (!fields || fields->compare(0, 4, "PK\6\6") != 0 ||
            little_endian(*fields, 4, 8) > record - kLocator - zip64 - 12 ||
            little_endian(*fields, 16, 4) != 0 || little_endian(*fields, 20, 4) != 0)
            return std::nullopt;
        on_disk = little_endian(*fields, 24, 8);
        d.entries = little_endian(*fields, 32, 8);
        d.size = little_endian(*fields, 40, 8);
        d.offset = little_endian(*fields, 48, 8);
        end = zip64;
    } else {
        if (little_endian(tail, at + 4, 2) != 0 || little_endian(tail, at + 6, 2) != 0)
            return std::nullopt;
        on_disk = little_endian(tail, at + 8, 2);
        d.entries = little_endian(tail, at + 10, 2);
        d.size = little_endian(tail, at + 12, 4);
        d.offset = little_endian(tail, at + 16, 4);
    }
    if (on_disk != d.entries || d.offset > end || d.size != end - d.offset ||
        d.entries > d.size / kCentralHeader)
        return std::nullopt;
    if (d.entries == 0 ? d.size != 0 : !signature_at(fd, d.offset, "PK\1\2")) return std::nullopt;
    return d;
}

// The directory of the last end record in the file's tail that states one that could be
// there, as a zip reader finds it; bytes may follow that record, as when a writer pads its
// output to whole blocks. None when there is none.
std::optional<Directory> find_directory(int fd, std::uint64_t size) {
    if (size < kEndRecord) return std::nullopt;
    const std::uint64_t tail_size = std::min<std::uint64_t>(size, kEndRecord + 0xFFFF + kLocator);
    const std::uint64_t tail_start = size - tail_size;
    auto tail = read_at(fd, tail_start, tail_size);
    if (!tail) return std::nullopt;
    for (std::size_t at = tail->size() - kEndRecord + 1; at-- > 0;) {
        if (auto directory = stated_directory(fd, *tail, tail_start, at)) return directory;
    }
    return std::nullopt;
}

struct CentralEntry {
    std::string name;
    std::uint64_t compressed = 0;
    std::uint64_t unpacked = 0;
    std::uint64_t local_offset = 0;
};

// The central directory's entries, names byte for byte (the zip reader turns a NUL in a name
// into a blank, so its names cannot show one), with the zip64 extra field's sizes and offset
// where the header's own fields are full. None when the bytes are not that many whole headers.
std::optional<std::vector<CentralEntry>> central_entries(std::string_view bytes,
                                                         std::uint64_t count) {
    std::vector<CentralEntry> entries;
    entries.reserve(count);
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (bytes.size() - at < kCentralHeader || bytes.compare(at, 4, "PK\1\2") != 0)
            return std::nullopt;
        const std::size_t name = little_endian(bytes, at + 28, 2);
        const std::size_t extra = little_endian(bytes, at + 30, 2);
        const std::size_t rest = name + extra + little_endian(bytes, at + 32, 2);
        if (bytes.size() - at - kCentralHeader < rest) return std::nullopt;
        CentralEntry e;
        e.name = std::string(bytes.substr(at + kCentralHeader, name));
        e.compressed = little_endian(bytes, at + 20, 4);
        e.unpacked = little_endian(bytes, at + 24, 4);
        e.local_offset = little_endian(bytes, at + 42, 4);
        constexpr std::uint64_t kFull = 0xFFFFFFFF;
        if (e.compressed == kFull || e.unpacked == kFull || e.local_offset == kFull) {
            std::string_view fields = bytes.substr(at + kCentralHeader + name, extra);
            bool found = false;
            for (std::size_t f = 0; !found && fields.size() - f >= 4;) {
                const std::size_t id = little_endian(fields, f, 2);
                const std::size_t length = little_endian(fields, f + 2, 2);
                if (fields.size() - f - 4 < length) return std::nullopt;
                if (id == 1) {
                    std::string_view zip64 = fields.substr(f + 4, length);
                    std::size_t next = 0;
                    for (std::uint64_t* value : {&e.unpacked, &e.compressed, &e.local_offset}) {
                        if (*value != kFull) continue;
                        if (zip64.size() - next < 8) return std::nullopt;
                        *value = little_endian(zip64, next, 8);
                        next += 8;
                    }
                    found = true;
                }
                f += 4 + length;
            }
            if (!found) return std::nullopt;
        }
        entries.push_back(std::move(e));
        at += kCentralHeader + rest;
    }
    if (at != bytes.size()) return std::nullopt;
    return entries;
}

// Why the entries are refused: one whose local header and data run into another's, or into
// the central directory (as when many central entries name one local entry, which would then
// unpack once for each); none when each lies on its own. Reads each entry's local header.
enum class Placement { Apart, Overlap, Unreadable };
Placement entries_apart(int fd, const std::vector<CentralEntry>& entries,
                        std::uint64_t directory_offset) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [start, end)
    spans.reserve(entries.size());
    for (const auto& e : entries) {
        if (e.local_offset > directory_offset || directory_offset - e.local_offset < kLocalHeader)
            return Placement::Overlap;
        auto header = read_at(fd, e.local_offset, kLocalHeader);
        if (!header || header->compare(0, 4, "PK\3\4") != 0) return Placement::Unreadable;
        const std::uint64_t data = e.local_offset + kLocalHeader + little_endian(*header, 26, 2) +
                                   little_endian(*header, 28, 2);
        if (data > directory_offset || directory_offset - data < e.compressed)
            return Placement::Overlap;
        spans.emplace_back(e.local_offset, data + e.compressed);
    }
    std::sort(spans.begin(), spans.end());
    for (std::size_t i = 1; i < spans.size(); ++i) {
        if (spans[i].first < spans[i - 1].second) return Placement::Overlap;
    }
    return Placement::Apart;
}

std::string inconsistent_text() {
    zip_error_t error;
    zip_error_init_with_code(&error, ZIP_ER_INCONS);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return text;
}

// What the archive's own records say, checked before the zip reader reads it: its entries, or
// why it is refused (Refused) or not readable as a zip archive (Archive, with no text: the
// zip reader then names the fault, or the archive is inconsistent when it reads it).
std::expected<std::vector<CentralEntry>, BundleZip::OpenError> read_layout(
    int fd, const BundleBounds& bounds) {
    using OpenError = BundleZip::OpenError;
    using OpenFailure = BundleZip::OpenFailure;
    auto unreadable = [] { return std::unexpected(OpenError{OpenFailure::Archive, ""}); };
    auto refused = [](std::string text) {
        return std::unexpected(OpenError{OpenFailure::Refused, std::move(text)});
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return unreadable();
    auto directory = find_directory(fd, static_cast<std::uint64_t>(st.st_size));
    if (!directory) return unreadable();
    if (directory->entries > bounds.max_entries)
        return refused("more than " + std::to_string(bounds.max_entries) + " entries");
    const std::uint64_t room = kEndRecord + 0xFFFF + directory->entries * kCentralRoomPerEntry;
    if (directory->size > room)
        return refused("central directory exceeds " + std::to_string(room) + " bytes");
    auto bytes = read_at(fd, directory->offset, directory->size);
    if (!bytes) return unreadable();
    auto entries = central_entries(*bytes, directory->entries);
    if (!entries) return unreadable();
    std::uint64_t stated = 0;
    for (const auto& e : *entries) {
        if (e.unpacked > bounds.max_unpacked_bytes - stated)
            return refused(too_large_text(bounds.max_unpacked_bytes));
        stated += e.unpacked;
    }
    switch (entries_apart(fd, *entries, directory->offset)) {
        case Placement::Apart:
            return std::move(*entries);
        case Placement::Overlap:
            return refused("entries overlap");
        case Placement::Unreadable:
            break;
    }
    return unreadable();
}

std::expected<::zip*, BundleZip::OpenError> open_archive(base::Fd fd) {
    using OpenError = BundleZip::OpenError;
    using OpenFailure = BundleZip::OpenFailure;
    zip_error_t error;
    zip_error_init(&error);
    // The source takes the descriptor's file and closes it with the archive.
    FILE* stream = ::fdopen(fd.get(), "rb");
    if (stream == nullptr)
        return std::unexpected(OpenError{OpenFailure::File, base::errno_text(errno)});
    fd.release();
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

}  // namespace

std::expected<BundleZip, BundleZip::OpenError> BundleZip::open(const fs::path& file,
                                                               const BundleBounds& bounds) {
    // The zip reader's own consistency check is left off: it refuses valid archives of common
    // writers (data descriptors, zip64 extras, local headers that differ from the directory,
    // entries of one name). The directory, the names, the bounds and the entries' places are
    // checked here, the frames and the digest by the installers.
    auto fd = base::open_regular_file(file, false);
    if (!fd) return std::unexpected(OpenError{OpenFailure::File, fd.error()});
    auto layout = read_layout(fd->get(), bounds);
    if (!layout && layout.error().kind == OpenFailure::Refused)
        return std::unexpected(layout.error());
    auto archive = open_archive(std::move(*fd));
    if (!archive) return std::unexpected(archive.error());
    BundleZip bundle(*archive);
    bool consistent = layout && layout->size() == bundle.size();
    for (std::uint64_t i = 0; consistent && i < bundle.size(); ++i) {
        const char* name = zip_get_name(*archive, i, ZIP_FL_ENC_RAW);
        std::string shown = (*layout)[i].name;
        std::replace(shown.begin(), shown.end(), '\0', ' ');
        consistent = name != nullptr && shown == name;
    }
    if (!consistent) return std::unexpected(OpenError{OpenFailure::Archive, inconsistent_text()});
    for (auto& e : *layout) {
        bundle.raw_names_.push_back(std::move(e.name));
        bundle.sizes_.push_back(e.unpacked);
    }
    return bundle;
}

BundleZip::BundleZip(BundleZip&& other) noexcept
    : archive_(other.archive_),
      raw_names_(std::move(other.raw_names_)),
      sizes_(std::move(other.sizes_)) {
    other.archive_ = nullptr;
}

BundleZip& BundleZip::operator=(BundleZip&& other) noexcept {
    if (this != &other) {
        if (archive_ != nullptr) zip_discard(archive_);
        archive_ = other.archive_;
        raw_names_ = std::move(other.raw_names_);
        sizes_ = std::move(other.sizes_);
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
    BundleEntry entry{raw_names_[index], false, sizes_[index]};
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        entry.symbolic_link = S_ISLNK(attributes >> 16);
    }
    return entry;
}

Result<std::string> BundleZip::head(std::uint64_t index, std::size_t n) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (file == nullptr) return fail(zip_error_text(zip_get_error(archive_)));
    struct Close {
        zip_file_t* f;
        ~Close() { zip_fclose(f); }
    } closer{file};
    std::string bytes(n, '\0');
    std::size_t done = 0;
    while (done < n) {
        zip_int64_t got = zip_fread(file, bytes.data() + done, n - done);
        if (got < 0) return fail(zip_error_text(zip_file_get_error(file)));
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

std::expected<std::uint64_t, ExtractError> BundleZip::extract(std::uint64_t index,
                                                              const fs::path& target,
                                                              std::uint64_t max_bytes,
                                                              const DiskRoom& room) const {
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

    // A new file in place of whatever stood at the name: a FIFO or a link left there is
    // replaced, never opened.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT)
        return failed(ExtractFailure::Write, base::errno_text(errno));
    base::Fd out(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!out) return failed(ExtractFailure::Write, base::errno_text(errno));

    std::vector<char> buffer(64 * 1024);
    std::uint64_t written = 0;
    for (;;) {
        zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) return failed(ExtractFailure::Read, zip_error_text(zip_file_get_error(file)));
        if (got == 0) break;
        auto n = static_cast<std::uint64_t>(got);
        if (n > max_bytes - written) return failed(ExtractFailure::TooLarge, "");
        if (auto wrote = write_all(out.get(), buffer.data(), n, room); !wrote)
            return failed(ExtractFailure::Write, wrote.error());
        written += n;
    }
    if (auto closed = out.close(); !closed) return failed(ExtractFailure::Write, closed.error());
    return written;
}

}  // namespace quillet::media
