#pragma once
// The one crash-safe way to replace a file whole: the bytes go to a temporary in the same
// folder, which is flushed, renamed over the file, and the folder flushed in turn, so the file
// holds either all of its old content or all of the new one, even after a power cut.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillet::base {

// The step a write failed at.
enum class WriteStep { Create, Mode, Write, Flush, Rename };

struct WriteFailure {
    WriteStep step;
    std::string text;  // the system's text for the error number
};

struct WriteFileOptions {
    // The file's mode, narrowed by the umask as for any file the program makes.
    mode_t mode = 0644;
    // The mode is set exactly, whatever the umask (a program file that must stay executable).
    bool exact_mode = false;
    // The temporary's name in the file's folder. A name ending in "XXXXXX" has those letters
    // replaced to make a new file of a unique name (as mkstemp does); any other name replaces
    // a temporary an earlier write left. Empty: "." + the file's name + ".XXXXXX".
    std::string temporary;
    // Writes the bytes to the temporary's descriptor; empty: write_all. Tests pass one that
    // fails as a full disk does.
    std::function<Status(int fd, std::string_view bytes)> write;
};

// Replaces the file at path with bytes, as the header says. On failure the file is as it was
// and no temporary is left behind. A folder that cannot be flushed after the rename does not
// fail the write: the new file is in place by then.
std::expected<void, WriteFailure> write_file_durably(const std::filesystem::path& path,
                                                     std::string_view bytes,
                                                     const WriteFileOptions& options = {});

}  // namespace quillet::base
