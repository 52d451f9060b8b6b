/*
 * Tests base::read_file, which reads a whole file only if it fits a byte bound and refuses
 * anything but a regular file. The first test probes each bound at the file's size and just below
 * it. The second checks FIFOs, folders and symbolic links; links are followed unless the third
 * argument is false.
 */
#include "base/file_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/posix_io.hpp"
#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace quillet;

using quillet::testing_support::TempDir;

TEST(ReadFile, ReadsWholeFilesUpToTheirBound) {
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "abc";
    // Longer than one read, so the bound is met in the middle of the file's second read.
    const std::string big(100 * 1024 + 7, 'x');
    std::ofstream(dir.path() / "big") << big;
    std::ofstream(dir.path() / "empty");

    EXPECT_EQ(base::read_file(dir.path() / "plain", 3).value(), "abc");
    EXPECT_EQ(base::read_file(dir.path() / "plain", 2).error(), base::kFileTooLargeText);
    // The bound is inclusive: 102407 bytes read with a bound of 102407 succeed, while a bound of
    // 102406 gives the too-large text.
    EXPECT_EQ(base::read_file(dir.path() / "big", big.size()).value(), big);
    EXPECT_EQ(base::read_file(dir.path() / "big", big.size() - 1).error(), base::kFileTooLargeText);
    // A bound of zero still admits an empty file.
    EXPECT_EQ(base::read_file(dir.path() / "empty", 0).value(), "");
    EXPECT_FALSE(base::read_file(dir.path() / "missing", 10).has_value());
}

TEST(ReadFile, RefusesWhatWouldBlockOrIsNoFileUnread) {
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "abc";
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "plain", dir.path() / "link");

    EXPECT_EQ(base::read_file(dir.path() / "fifo", 10).error(), base::kNotRegularFileText);
    EXPECT_EQ(base::read_file(dir.path() / "folder", 10).error(), base::kNotRegularFileText);
    EXPECT_EQ(base::read_file(dir.path() / "link", 10).value(), "abc");
    EXPECT_EQ(base::read_file(dir.path() / "link", 10, false).error(), base::kNotRegularFileText);
}
