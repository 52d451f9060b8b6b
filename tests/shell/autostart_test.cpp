#include "shell/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AutostartRegCommand, AddsTheQuotedProgramPathUnderTheRunKey) {
    EXPECT_EQ(
        quillet::autostart_reg_command(true, R"(C:\Program Files\Quillet\quillet.exe)"),
        (std::vector<std::string>{
            "reg", "add", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)", "/v", "Quillet",
            "/t", "REG_SZ", "/d", R"("C:\Program Files\Quillet\quillet.exe")", "/f"}));
    EXPECT_EQ(quillet::autostart_reg_command(false, "ignored"),
              (std::vector<std::string>{"reg", "delete",
                                        R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)",
                                        "/v", "Quillet", "/f"}));
}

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
             Case{"/opt/100%/%f", R"("/opt/100%%/%%f")"},
             Case{"/opt/a;rm -rf ~ &/q", R"("/opt/a;rm -rf ~ &/q")"},
             Case{"/opt/宠物/quillet", R"("/opt/宠物/quillet")"},
         }) {
        EXPECT_EQ(quillet::quote_exec_argument(path), exec) << path;
    }
    EXPECT_FALSE(quillet::quote_exec_argument("/opt/a\nExec=evil"));
    EXPECT_FALSE(quillet::quote_exec_argument("/opt/a\tb"));

    auto entry = quillet::autostart_desktop_entry("/opt/My Apps/quillet");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              "[Desktop Entry]\nType=Application\nName=Quillet\nExec=\"/opt/My Apps/quillet\"\n"
              "Terminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_FALSE(quillet::autostart_desktop_entry("/opt/a\nb"));
}

struct AutostartFixture : ::testing::Test {
    fs::path root = fs::temp_directory_path() /
                    ("quillet-autostart-" +
                     std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::path entry = root / "config" / "autostart" / "quillet.desktop";
    void SetUp() override { fs::remove_all(root); }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(entry.parent_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }
};

TEST_F(AutostartFixture, OnWritesTheEntryEveryTimeAndOffRemovesIt) {
    ASSERT_TRUE(quillet::set_autostart_entry(true, entry, "/opt/q/quillet"));
    ASSERT_TRUE(quillet::set_autostart_entry(true, entry, "/opt/new place/quillet"));
    EXPECT_NE(read_all(entry).find("Exec=\"/opt/new place/quillet\"\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));
    ASSERT_TRUE(quillet::set_autostart_entry(false, entry, {}));
    EXPECT_FALSE(fs::exists(entry));
}

TEST_F(AutostartFixture, OffWithoutAnEntrySucceeds) {
    EXPECT_TRUE(quillet::set_autostart_entry(false, entry, {}));
}

TEST_F(AutostartFixture, EntryThatCannotBeWrittenOrRemovedFailsWithTheAutostartText) {
    // The autostart folder's name is taken by a file: nothing can be written under it.
    fs::create_directories(entry.parent_path().parent_path());
    std::ofstream(entry.parent_path()) << "not a folder";
    EXPECT_EQ(quillet::set_autostart_entry(true, entry, "/opt/q").error(), "设置开机启动失败");
    fs::remove(entry.parent_path());
    // The entry's name is taken by a folder that is not empty: it cannot be removed.
    fs::create_directories(entry / "inner");
    EXPECT_EQ(quillet::set_autostart_entry(false, entry, {}).error(), "设置开机启动失败");
    EXPECT_EQ(quillet::set_autostart_entry(true, entry, "/opt/q").error(), "设置开机启动失败");
    EXPECT_TRUE(fs::exists(entry / "inner"));
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp")) << "no temporary file is left behind";
}

TEST_F(AutostartFixture, UnwritableFolderFailsWithTheAutostartText) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    fs::create_directories(entry.parent_path());
    fs::permissions(entry.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(quillet::set_autostart_entry(true, entry, "/opt/q").error(), "设置开机启动失败");
    fs::permissions(entry.parent_path(), fs::perms::owner_all);
    ASSERT_TRUE(quillet::set_autostart_entry(true, entry, "/opt/q"));
    fs::permissions(entry.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(quillet::set_autostart_entry(false, entry, {}).error(), "设置开机启动失败");
    EXPECT_TRUE(fs::exists(entry));
}

TEST_F(AutostartFixture, CommandUsesTheConfigFolderAndTheRunningProgram) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    std::string saved_value = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    EXPECT_EQ(*quillet::autostart_entry_path(), entry);
    ASSERT_TRUE(quillet::set_autostart(true));
    const auto program = fs::read_symlink("/proc/self/exe");
    EXPECT_NE(read_all(entry).find("Exec=\"" + program.string() + "\"\n"), std::string::npos);
    ASSERT_TRUE(quillet::set_autostart(false));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(quillet::set_autostart(false));

    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    if (const char* home = std::getenv("HOME"); home && *home) {
        EXPECT_EQ(*quillet::autostart_entry_path(),
                  fs::path(home) / ".config" / "autostart" / "quillet.desktop");
    }
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

}  // namespace
