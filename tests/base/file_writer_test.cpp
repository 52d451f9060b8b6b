/*
 * Tests base::write_file_durably, which writes bytes through a temporary in the target's folder
 * and then moves it into place. Options set the mode, whether the umask may narrow it, the
 * temporary's name and a write hook that can inject a failure. The temporary may have a unique
 * name, a fixed name or a pattern. Each test snapshots the folder's names to show that no
 * temporary stays behind. The failure tests also check the reported step and the system's text,
 * and that the old file is kept.
 */
#include "base/file_writer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "base/posix_io.hpp"
#include "support/files.hpp"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

class FileWriter : public ::testing::Test {
  protected:
    // Uses lstat, so a link reports its own mode rather than its target's; the 07777 mask keeps
    // permission, setuid, setgid and sticky bits and drops the file-type bits.
    static mode_t mode_of(const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // The names in the folder, so that a temporary left behind shows.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_))
            out.insert(entry.path().filename().string());
        return out;
    }

    TempDir temp_;
    fs::path folder_ = temp_.path();
};

TEST_F(FileWriter, WritesTheWholeFileWithItsModeAndLeavesNoTemporary) {
    struct Case {
        const char* what;
        mode_t mode;
        bool exact;
        std::string temporary;
        mode_t expected;  // under a umask of 077
    };
    // Under umask 077 the first case gives 0644 & ~077 = 0600, while exact_mode keeps 0755 despite
    // the umask.
    const Case cases[] = {
        {"a unique temporary by default, narrowed by the umask", 0644, false, "", 0600},
        {"a secret under a fixed temporary", 0600, false, "file.writing", 0600},
        {"a program under a unique temporary, its mode exact", 0755, true, ".file.update-XXXXXX",
         0755},
    };
    mode_t old_umask = ::umask(077);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        base::WriteFileOptions options;
        options.mode = c.mode;
        options.exact_mode = c.exact;
        options.temporary = c.temporary;
        // The embedded NUL and the 100000 bytes after it show the content is written by its length
        // and not cut at the first zero byte.
        const std::string bytes = std::string("first\n") + '\0' + std::string(100000, 'x');
        ASSERT_TRUE(base::write_file_durably(folder_ / "file", bytes, options));
        EXPECT_EQ(read_file(folder_ / "file"), bytes);
        EXPECT_EQ(mode_of(folder_ / "file"), c.expected);
        // A second write replaces the content whole, an empty one included.
        ASSERT_TRUE(base::write_file_durably(folder_ / "file", "", options));
        EXPECT_EQ(read_file(folder_ / "file"), "");
        EXPECT_EQ(names(), std::set<std::string>{"file"});
        // Removing the file lets every case start with no target present.
        fs::remove(folder_ / "file");
    }
    ::umask(old_umask);
}

// What an earlier write left at the fixed temporary's name is replaced, never written through:
// a stale file with a wider mode, or a link planted there.
TEST_F(FileWriter, AFixedTemporaryLeftAtItsNameIsReplacedNotWrittenThrough) {
    { std::ofstream(folder_ / "secret.writing") << "stale bytes from a cut-short write, longer"; }
    // The stale temporary is wider than the wanted 0600 and longer than the new content, so
    // reusing it in place would show as a 0666 mode or leftover tail bytes.
    fs::permissions(folder_ / "secret.writing", fs::perms(0666));
    base::WriteFileOptions options;
    options.mode = 0600;
    options.temporary = "secret.writing";
    ASSERT_TRUE(base::write_file_durably(folder_ / "secret", "token", options));
    EXPECT_EQ(read_file(folder_ / "secret"), "token");
    EXPECT_EQ(mode_of(folder_ / "secret"), 0600u);
    EXPECT_EQ(names(), std::set<std::string>{"secret"});

    { std::ofstream(folder_ / "elsewhere") << "not ours"; }
    // A link at the temporary's name; writing through it would change "elsewhere".
    fs::create_symlink(folder_ / "elsewhere", folder_ / "secret.writing");
    ASSERT_TRUE(base::write_file_durably(folder_ / "secret", "token 2", options));
    EXPECT_EQ(read_file(folder_ / "secret"), "token 2");
    EXPECT_EQ(read_file(folder_ / "elsewhere"), "not ours");
    // The link itself is gone too, so the name was replaced rather than kept.
    EXPECT_EQ(names(), (std::set<std::string>{"elsewhere", "secret"}));
}

// Each failure leaves the old file as it was and no temporary beside it, and says which step
// failed with the system's text.
TEST_F(FileWriter, AFailedWriteKeepsTheOldFileAndRemovesTheTemporary) {
    struct Case {
        const char* what;
        // Each case may install a write hook in the options or point the target at another path
        // before the write.
        std::function<void(base::WriteFileOptions&, fs::path& target)> arrange;
        base::WriteStep step;
        std::string text;
    };
    const Case cases[] = {
        {"the disk fills up half way",
         [](base::WriteFileOptions& o, fs::path&) {
             // The hook writes half the bytes for real and then reports ENOSPC, so the temporary
             // holds partial content when the failure comes.
             o.write = [](int fd, std::string_view bytes) -> Status {
                 if (auto wrote = base::write_all(fd, bytes.substr(0, bytes.size() / 2)); !wrote)
                     return wrote;
                 return fail(base::errno_text(ENOSPC));
             };
         },
         base::WriteStep::Write, "No space left on device"},
        {"the folder is missing",
         [&](base::WriteFileOptions&, fs::path& target) { target = folder_ / "gone" / "file"; },
         base::WriteStep::Create, "No such file or directory"},
        {"the file's name is taken by a folder that is not empty",
         [&](base::WriteFileOptions&, fs::path& target) {
             target = folder_ / "taken";
             // A non-empty folder at the target's name cannot be replaced by moving a file onto
             // it, so the failure comes only at the last step.
             fs::create_directories(target / "inner");
         },
         base::WriteStep::Rename, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        { std::ofstream(folder_ / "file") << "old content"; }
        const auto before = names();
        base::WriteFileOptions options;
        fs::path target = folder_ / "file";
        c.arrange(options, target);
        // Taken after arrange, so the folders a case creates count as expected and not as
        // leftovers.
        const auto arranged = names();
        auto written = base::write_file_durably(target, "new content", options);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().step, c.step);
        EXPECT_EQ(written.error().text, c.text);
        // In the last two cases the target is another path, so this only confirms "file" was left
        // alone.
        EXPECT_EQ(read_file(folder_ / "file"), "old content");
        EXPECT_EQ(names(), arranged) << "nothing was added beside the file";
        // Removes what arrange created so the next case sees only "file".
        for (const auto& name : arranged)
            if (!before.contains(name)) fs::remove_all(folder_ / name);
    }
}

TEST_F(FileWriter, AFolderThatCannotBeWrittenFailsAtTheTemporary) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the superuser";
    { std::ofstream(folder_ / "file") << "old content"; }
    // Read and execute but no write, so no temporary can be created in the folder.
    fs::permissions(folder_, fs::perms(0555));
    auto written = base::write_file_durably(folder_ / "file", "new content");
    // Restored before any ASSERT, so an early return cannot leave a folder the TempDir cannot
    // clean up.
    fs::permissions(folder_, fs::perms::owner_all);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().step, base::WriteStep::Create);
    EXPECT_EQ(written.error().text, "Permission denied");
    EXPECT_EQ(read_file(folder_ / "file"), "old content");
    EXPECT_EQ(names(), std::set<std::string>{"file"});
}

}  // namespace
}  // namespace quillet
