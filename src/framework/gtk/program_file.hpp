#pragma once
// The running program's own file on Linux, as /proc/self/exe names it.
#include <filesystem>

#include "base/result.hpp"

namespace quillet::fw::gtk {

// The program file that the target of /proc/self/exe names. A running program whose file was
// replaced is named with " (deleted)" appended: then the file now at the original path, or an
// error text when there is none.
Result<std::filesystem::path> program_file_of_link(const std::filesystem::path& target);

// The running program's file (also when started through a relative path or a link).
Result<std::filesystem::path> running_program_file();

}  // namespace quillet::fw::gtk
