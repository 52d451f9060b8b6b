#pragma once
// The one way to read one of the program's own files whole, beside the one writer
// (file_writer.hpp): never blocking on what stands at the name, and never holding more than
// the caller's bound.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace quillet::base {

inline constexpr std::string_view kFileTooLargeText = "file too large";

// The whole content of the regular file at path, at most max_bytes of it: a longer file is the
// error "file too large" (kFileTooLargeText), found as soon as the bound is passed. A FIFO, a
// device or a folder at the name is refused unread ("not a regular file",
// kNotRegularFileText), and so is a link when follow_links is false. Other errors: the
// system's text.
Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes,
                              bool follow_links = true);

}  // namespace quillet::base
