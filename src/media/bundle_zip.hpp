#pragma once
// Reading a downloaded animation bundle: its entries, the check that an entry's name is a safe
// relative path on every platform, and streamed unpacking of one entry into a file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "media/install_limits.hpp"

struct zip;

namespace quillet::media {

// The components of an entry name, "/" and "\" both separating, empty and "." components
// dropped; none when the name is not a safe relative path: it holds a NUL byte, begins with a
// separator, names a drive ("C:..."), or climbs above its start through "..".
std::optional<std::vector<std::string>> safe_entry_components(std::string_view name);

// "unpacked size exceeds <max_bytes> bytes".
std::string too_large_text(std::uint64_t max_bytes);

// Whether the name ends with "/" or "\" (a directory entry).
bool is_directory_entry(std::string_view name);

// What one bundle may hold: entries of every kind, and the unpacked bytes its central directory
// states for all of them together.
struct BundleBounds {
    std::uint64_t max_entries = 0;
    std::uint64_t max_unpacked_bytes = 0;
};

// Why an entry was not unpacked: its bytes could not be read from the archive (the zip
// reader's description), the target could not be written (the system's text), or it unpacked
// to more than it was allowed (no text: the caller names the bound).
enum class ExtractFailure { Read, Write, TooLarge };
struct ExtractError {
    ExtractFailure kind;
    std::string text;
};

struct BundleEntry {
    std::string name;
    bool symbolic_link = false;  // marked as a link by a Unix-made archive
    std::uint64_t size = 0;      // the unpacked size the central directory states
};

class BundleZip {
  public:
    enum class OpenFailure { File, Archive, Refused };
    struct OpenError {
        OpenFailure kind;
        std::string text;
        int zip_code = 0;  // the zip reader's error code, for an Archive failure
        // What an install reports: the system's text when the file cannot be opened, else the
        // install's own "… 无效：" lead-in followed by what was found.
        std::string reported(std::string_view invalid) const {
            return kind == OpenFailure::File ? text : std::string(invalid) + text;
        }
    };
    // File: the file cannot be opened (the system's text; "not a regular file" for a FIFO, a
    // device, a folder or a link, which are never read). Archive: it is no readable zip archive
    // (the zip reader's description). Refused: a readable archive past its bounds, or one whose
    // entries' data overlap one another or the central directory (what was found). Nothing is
    // unpacked to find out. Entries of one name are kept, each in its place.
    static std::expected<BundleZip, OpenError> open(const std::filesystem::path& file,
                                                    const BundleBounds& bounds);

    BundleZip(BundleZip&&) noexcept;
    BundleZip& operator=(BundleZip&&) noexcept;
    ~BundleZip();

    std::uint64_t size() const;
    // The entry at index, named as the central directory names it (a NUL byte included); the
    // zip reader's description when it cannot be read.
    Result<BundleEntry> entry(std::uint64_t index) const;
    // The first n bytes of the entry's unpacked data (all of it when it is shorter); the zip
    // reader's description when they cannot be read.
    Result<std::string> head(std::uint64_t index, std::size_t n) const;
    // Unpacks the entry into target, which replaces what stood at that name (never written
    // through a link or into a FIFO), taking its writes from room; TooLarge once it passes
    // max_bytes. Answers the bytes written.
    std::expected<std::uint64_t, ExtractError> extract(std::uint64_t index,
                                                       const std::filesystem::path& target,
                                                       std::uint64_t max_bytes,
                                                       const DiskRoom& room) const;

  private:
    explicit BundleZip(::zip* archive) : archive_(archive) {}
    ::zip* archive_;
    std::vector<std::string> raw_names_;
    std::vector<std::uint64_t> sizes_;
};

}  // namespace quillet::media
