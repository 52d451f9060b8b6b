#include "shell/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
    auto percent = quillet::autostart_desktop_entry("/opt/100%/quillet");
    ASSERT_FALSE(percent);
    EXPECT_NE(percent.error().find("\"%\": /opt/100%/quillet"), std::string::npos)
        << percent.error();
}

// The entry as a desktop launches it: every path that gets an entry starts exactly that file.
TEST(AutostartEntry, DesktopLaunchesTheProgramAtAnyWrittenPath) {
    if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is missing";
    const fs::path root = fs::temp_directory_path() / "quillet-autostart-launch";
    fs::remove_all(root);
    for (const char* folder : {"plain", "My Apps", "$HOME `id` \"q\" a\\b ;&~ 'x'", "宠物"}) {
        const fs::path program = root / folder / "quillet";
        const fs::path ran = root / "ran";
        fs::create_directories(program.parent_path());
        std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$0\" > '" << ran.string() << "'\n";
        fs::permissions(program, fs::perms::owner_all);
        auto entry = quillet::autostart_desktop_entry(program);
        ASSERT_TRUE(entry) << entry.error();
        std::ofstream(root / "quillet.desktop") << *entry;
        fs::remove(ran);
        ASSERT_EQ(std::system(("gio launch '" + (root / "quillet.desktop").string() + "'").c_str()),
                  0)
            << folder;
        for (int i = 0; i < 100 && !fs::exists(ran); ++i) ::usleep(20'000);
        EXPECT_EQ(read_all(ran), program.string()) << folder;
    }
    fs::remove_all(root);
}

TEST(AutostartProgramPath, ReplacedProgramFileIsTheNewFileAtItsPath) {
    const fs::path root = fs::temp_directory_path() / "quillet-autostart-deleted";
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "quillet") << "new";
    std::ofstream(root / "odd (deleted)") << "a file of that very name";
    EXPECT_EQ(*quillet::program_file_of_link(root / "quillet (deleted)"), root / "quillet");
    EXPECT_EQ(*quillet::program_file_of_link(root / "quillet"), root / "quillet");
    EXPECT_EQ(*quillet::program_file_of_link(root / "odd (deleted)"), root / "odd (deleted)");
    auto gone = quillet::program_file_of_link(root / "gone (deleted)");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "the running program file was removed: " + (root / "gone").string());
    fs::remove_all(root);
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
