#include "framework/gtk/xdg_paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "framework/gtk/xdg_autostart.hpp"

namespace {

namespace fs = std::filesystem;
namespace gtk = quillet::fw::gtk;
using quillet::fw::BaseFolder;

// Sets the variables for the test's life and puts back what was there before.
class Environment {
  public:
    void set(const char* name, std::optional<std::string> value) {
        if (const char* old = std::getenv(name)) {
            saved_.push_back({name, std::string(old)});
        } else {
            saved_.push_back({name, std::nullopt});
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~Environment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                ::setenv(it->first, it->second->c_str(), 1);
            } else {
                ::unsetenv(it->first);
            }
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

fs::path password_home() { return fs::path(::getpwuid(::getuid())->pw_dir); }

TEST(XdgPaths, EachBaseFolderIsItsAbsoluteVariableElseItsDefaultBelowHome) {
    struct Case {
        std::optional<std::string> variable;
        std::optional<std::string> home;
        fs::path config;  // the configuration folder this gives
    } cases[] = {
        {"/x/conf", "/home/u", "/x/conf"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/conf", "/home/u", "/home/u/.config"},  // a relative value is ignored
        // A home that is no absolute path is no home: the user's entry gives it.
        {std::nullopt, "relative-home", password_home() / ".config"},
        {std::nullopt, std::nullopt, password_home() / ".config"},
    };
    for (const auto& c : cases) {
        Environment env;
        env.set("XDG_CONFIG_HOME", c.variable);
        env.set("HOME", c.home);
        const std::string label = c.variable.value_or("(unset)") + " " + c.home.value_or("(unset)");
        EXPECT_EQ(gtk::xdg_base_folder(gtk::XdgBase::Config).value(), c.config) << label;
        // The autostart entry follows the same rule.
        EXPECT_EQ(gtk::xdg_autostart_entry_path("quillet.desktop").value(),
                  c.config / "autostart" / "quillet.desktop")
            << label;
    }
}

TEST(XdgPaths, ProgramFoldersAreNamedByTheIdentifier) {
    Environment env;
    env.set("HOME", "/home/u");
    env.set("XDG_DATA_HOME", "/d");
    env.set("XDG_CACHE_HOME", std::nullopt);
    const gtk::XdgPaths paths("app.quillet.pet");
    EXPECT_EQ(paths.resolve(BaseFolder::Roaming).value(), "/d/app.quillet.pet");
    EXPECT_EQ(paths.resolve(BaseFolder::Local).value(), "/home/u/.cache/app.quillet.pet");
    EXPECT_EQ(paths.resolve(BaseFolder::Log).value(), "/home/u/.cache/app.quillet.pet/logs");
    env.set("XDG_DATA_HOME", "data");
    EXPECT_EQ(paths.resolve(BaseFolder::Roaming).value(), "/home/u/.local/share/app.quillet.pet");
    EXPECT_FALSE(gtk::XdgPaths("").resolve(BaseFolder::Roaming));
}

}  // namespace
