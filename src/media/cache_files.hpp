#pragma once
// Small file operations of the animation cache's bookkeeping.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "media/install_limits.hpp"

namespace quillet::media {

// The file's text with white space removed at both ends; "" when it is absent, unreadable, no
// regular file (a FIFO is never opened to wait on it), longer than a record or not UTF-8.
std::string read_trimmed_text(const std::filesystem::path& file);

// Writes text to a temporary name beside file (its bytes taken from room), flushes it and
// renames it over file; the system's text on failure.
Status write_text_replacing(const std::filesystem::path& file, std::string_view text,
                            const DiskRoom& room);

// Removes the folder with everything in it, ignoring failures.
void remove_tree_quietly(const std::filesystem::path& folder);

// Creates the folder with any missing parents; the system's text on failure.
Status create_folders(const std::filesystem::path& folder);

// Held while an install moves folders into place and while a load puts back what an
// interrupted install left, so that the two never move the same folders at once.
std::mutex& cache_moves_mutex();

}  // namespace quillet::media
