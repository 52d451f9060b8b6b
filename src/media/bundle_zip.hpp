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

// "unpacked size exceeds <limits.max_unpacked_bytes> bytes".
std::string too_large_text(const InstallLimits& limits);

// Whether the name ends with "/" or "\" (a directory entry).
bool is_directory_entry(std::string_view name);

// Why an entry was not unpacked: its bytes could not be read from the archive (the zip
// reader's description), the target could not be written (the system's text), or the budget
// ran out (too_large_text(limits)).
enum class ExtractFailure { Read, Write, TooLarge };
struct ExtractError {
    ExtractFailure kind;
    std::string text;
};

struct BundleEntry {
    std::string name;
    bool symbolic_link = false;  // marked as a link by a Unix-made archive
    std::uint64_t size = 0;      // the unpacked size the archive states
};

class BundleZip {
  public:
    enum class OpenFailure { File, Archive };
    struct OpenError {
        OpenFailure kind;
        std::string text;
        int zip_code = 0;  // the zip reader's error code, for an Archive failure
    };
    // File: the file cannot be opened (the system's text); Archive: it is no readable zip
    // archive (the zip reader's description). Entries of one name are kept, each in its place.
    static std::expected<BundleZip, OpenError> open(const std::filesystem::path& file);

    BundleZip(BundleZip&&) noexcept;
    BundleZip& operator=(BundleZip&&) noexcept;
    ~BundleZip();

    std::uint64_t size() const;
    // The entry at index, named as the central directory names it (a NUL byte included); the
    // zip reader's description when it cannot be read.
    Result<BundleEntry> entry(std::uint64_t index) const;
    // Unpacks the entry into target (created or replaced), taking its bytes from budget and its
    // writes from the limits' disk room.
    std::expected<void, ExtractError> extract(std::uint64_t index,
                                              const std::filesystem::path& target,
                                              std::uint64_t& budget,
                                              const InstallLimits& limits) const;

  private:
    explicit BundleZip(::zip* archive) : archive_(archive) {}
    ::zip* archive_;
    std::vector<std::string> raw_names_;
};

}  // namespace quillet::media
