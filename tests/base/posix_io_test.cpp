/*
 * Tests base::open_regular_file, which opens regular files and refuses FIFOs and folders with the
 * not-regular text. It follows a symbolic link unless its second argument is false.
 */
#include "base/posix_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/files.hpp"

namespace fs = std::filesystem;
using namespace quillet;
using quillet::testing_support::TempDir;

TEST(OpenRegularFile, OpensFilesAndRefusesWhatWouldBlockOrIsNoFile) {
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "abc";
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    fs::create_symlink(dir.path() / "plain", dir.path() / "link");

    EXPECT_TRUE(base::open_regular_file(dir.path() / "plain").has_value());
    // A FIFO with no writer would block an ordinary open for ever.
    EXPECT_EQ(base::open_regular_file(dir.path() / "fifo").error(), base::kNotRegularFileText);
    EXPECT_EQ(base::open_regular_file(dir.path() / "folder").error(), base::kNotRegularFileText);
    // A missing file fails as well, with a text this test does not check.
    EXPECT_FALSE(base::open_regular_file(dir.path() / "missing").has_value());
    EXPECT_TRUE(base::open_regular_file(dir.path() / "link").has_value());
    // With following turned off, the link is refused like any other file that is not regular.
    EXPECT_EQ(base::open_regular_file(dir.path() / "link", false).error(),
              base::kNotRegularFileText);
}
