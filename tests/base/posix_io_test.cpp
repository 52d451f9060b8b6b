#include "base/posix_io.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace quillet;

namespace {

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "posix-io-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { fs::remove_all(path); }
};

}  // namespace

TEST(ReadRegularFile, ReadsFilesAndRefusesWhatWouldBlockOrIsNoFile) {
    TempFolder dir;
    std::ofstream(dir.path / "plain") << "abc";
    ASSERT_EQ(::mkfifo((dir.path / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir.path / "folder");
    fs::create_symlink(dir.path / "plain", dir.path / "link");

    EXPECT_EQ(base::read_regular_file(dir.path / "plain").value(), "abc");
    // A FIFO with no writer would block an ordinary open for ever.
    EXPECT_EQ(base::read_regular_file(dir.path / "fifo").error(), base::kNotRegularFileText);
    EXPECT_EQ(base::read_regular_file(dir.path / "folder").error(), base::kNotRegularFileText);
    EXPECT_FALSE(base::read_regular_file(dir.path / "missing").has_value());
    EXPECT_EQ(base::read_regular_file(dir.path / "link").value(), "abc");
    EXPECT_EQ(base::read_regular_file(dir.path / "link", SIZE_MAX, false).error(),
              base::kNotRegularFileText);
    EXPECT_EQ(base::read_regular_file(dir.path / "plain", 3).value(), "abc");
    EXPECT_EQ(base::read_regular_file(dir.path / "plain", 2).error(), base::kFileTooLargeText);
}
