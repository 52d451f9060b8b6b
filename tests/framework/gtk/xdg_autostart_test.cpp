#include "framework/gtk/xdg_autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/gtk/program_file.hpp"
#include "support/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace gtk = quillet::fw::gtk;
using quillet::testing_support::read_file;
using quillet::testing_support::TempDir;

TEST(AutostartEntry, LaunchLineQuotesThePath) {
    struct Case {
        const char* path;
        const char* exec;
    };
    for (auto [path, exec] : {
             Case{"/usr/bin/quillet", R"("/usr/bin/quillet")"},
             Case{"/opt/My Apps/quillet", R"("/opt/My Apps/quillet")"},
             Case{"/opt/$HOME/`id`/\"q\"", R"("/opt/\\$HOME/\\`id\\`/\\"q\\"")"},
             Case{R"(/opt/a\b)", R"("/opt/a\\\\b")"},
             Case{"/opt/a;rm -rf ~ &/q", R"("/opt/a;rm -rf ~ &/q")"},
             Case{"/opt/宠物/quillet", R"("/opt/宠物/quillet")"},
         }) {
        EXPECT_EQ(gtk::quote_exec_argument(path), exec) << path;
    }
    EXPECT_FALSE(gtk::quote_exec_argument("/opt/a\nExec=evil"));
    EXPECT_FALSE(gtk::quote_exec_argument("/opt/a\tb"));

    auto entry = gtk::autostart_desktop_entry("Quillet", "/opt/My Apps/quillet");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              "[Desktop Entry]\nType=Application\nName=Quillet\nExec=\"/opt/My Apps/quillet\"\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(gtk::autostart_desktop_entry("Quillet", "/opt/a\nb"));
    auto percent = gtk::autostart_desktop_entry("Quillet", "/opt/100%/quillet");
    ASSERT_FALSE(percent);
    EXPECT_NE(percent.error().find("\"%\": /opt/100%/quillet"), std::string::npos)
        << percent.error();
}

// The entry as a desktop launches it: every path that gets an entry starts exactly that file.
TEST(AutostartEntry, DesktopLaunchesTheProgramAtAnyWrittenPath) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is missing";
    const TempDir temp;
    const fs::path& root = temp.path();
    for (const char* folder : {"plain", "My Apps", "$HOME `id` \"q\" a\\b ;&~ 'x'", "宠物"}) {
        const fs::path program = root / folder / "quillet";
        const fs::path ran = root / "ran";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << ran.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        auto entry = gtk::autostart_desktop_entry("Quillet", program);
        ASSERT_TRUE(entry) << entry.error();
        std::ofstream(root / "quillet.desktop") << *entry;
        fs::remove(ran);
        ASSERT_EQ(std::system(("gio launch '" + (root / "quillet.desktop").string() + "'").c_str()),
                  0)
            << folder;
        for (int i = 0; i < 100 && !fs::exists(ran); ++i) ::usleep(20'000);
        EXPECT_EQ(read_file(ran), program.string()) << folder;
    }
}

struct AutostartFixture : ::testing::Test {
    TempDir temp;
    fs::path root = temp.path();
    fs::path entry = root / "config" / "autostart" / "quillet.desktop";
    // true: written or removed; false: refused by the file system.
    quillet::Result<bool> set(bool enabled, const fs::path& program = {}) {
        return gtk::set_xdg_autostart_entry(enabled, entry, "Quillet", program);
    }
    // The folder of the entry may be left unwritable; it goes with the temporary folder.
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(entry.parent_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
};

TEST_F(AutostartFixture, OnWritesTheEntryEveryTimeAndOffRemovesIt) {
    ASSERT_EQ(set(true, "/opt/q/quillet"), true);
    ASSERT_EQ(set(true, "/opt/new place/quillet"), true);
    EXPECT_NE(read_file(entry).find("Exec=\"/opt/new place/quillet\"\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
    ASSERT_EQ(set(false), true);
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(AutostartFixture, OffWithoutAnEntrySucceeds) { EXPECT_EQ(set(false), true); }

TEST_F(AutostartFixture, EntryThatCannotBeWrittenOrRemovedIsRefused) {
    // The autostart folder's name is taken by a file: nothing can be written under it.
    fs::create_directories(entry.parent_path().parent_path());
    std::ofstream(entry.parent_path()) << "not a folder";
    EXPECT_EQ(set(true, "/opt/q"), false);
    fs::remove(entry.parent_path());
    // The entry's name is taken by a folder that is not empty: it cannot be removed.
    fs::create_directories(entry / "inner");
    EXPECT_EQ(set(false), false);
    EXPECT_EQ(set(true, "/opt/q"), false);
    EXPECT_TRUE(fs::exists(entry / "inner"));
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp")) << "no temporary file is left behind";
}

TEST_F(AutostartFixture, UnwritableFolderIsRefused) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(entry.parent_path());
    fs::permissions(entry.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(set(true, "/opt/q"), false);
    fs::permissions(entry.parent_path(), fs::perms::owner_all);
    ASSERT_EQ(set(true, "/opt/q"), true);
    fs::permissions(entry.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(set(false), false);
    EXPECT_TRUE(fs::exists(entry));
}

TEST_F(AutostartFixture, UsesTheConfigFolderAndTheProgramFile) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string saved_value = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    EXPECT_EQ(*gtk::xdg_autostart_entry_path("quillet.desktop"), entry);
    const auto program = gtk::running_program_file();
    ASSERT_TRUE(program) << program.error();
    EXPECT_EQ(*program, fs::read_symlink("/proc/self/exe"));
    ASSERT_EQ(gtk::set_xdg_autostart(true, "quillet.desktop", "Quillet", program), true);
    EXPECT_NE(read_file(entry).find("Exec=\"" + program->string() + "\"\n"), std::string::npos);
    ASSERT_EQ(gtk::set_xdg_autostart(false, "quillet.desktop", "Quillet", program), true);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(gtk::set_xdg_autostart(false, "quillet.desktop", "Quillet", program), true);

    // A program file that cannot be found, or that was removed, is the system's error.
    auto unknown = gtk::set_xdg_autostart(true, "quillet.desktop", "Quillet",
                                          quillet::fail("the program file cannot be found"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "the program file cannot be found");
    auto removed = gtk::set_xdg_autostart(true, "quillet.desktop", "Quillet", root / "gone");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "the running program file was removed: " + (root / "gone").string());
    EXPECT_FALSE(fs::exists(entry));

    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    if (const char* home = std::getenv("HOME"); home && *home) {
        EXPECT_EQ(*gtk::xdg_autostart_entry_path("quillet.desktop"),
                  fs::path(home) / ".config" / "autostart" / "quillet.desktop");
    }
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
