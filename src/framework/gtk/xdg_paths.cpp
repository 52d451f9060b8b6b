/*
 * Finds the folders the program keeps its files in under the XDG base-directory rules.
 * xdg_base_folder takes one base folder from its environment variable when that holds an absolute
 * path, or else builds a default below the home folder that home_folder finds. XdgPaths::resolve
 * appends the application identifier to the data or cache base, and derives the log folder from
 * the local one.
 */
#include "framework/gtk/xdg_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quillet::fw::gtk {

namespace {

Result<std::filesystem::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::filesystem::path(home);
    // The reentrant lookup: folders are resolved on pool threads too.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf answers -1 when the system gives no bound, and 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd record{};
    passwd* entry = nullptr;
    // A failed lookup, a missing entry or a relative home folder in the entry all end in the error
    // below.
    if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &entry) == 0 && entry &&
        entry->pw_dir && *entry->pw_dir == '/')
        return std::filesystem::path(entry->pw_dir);
    return fail("the home folder could not be found");
}

}  // namespace

Result<std::filesystem::path> xdg_base_folder(XdgBase base) {
    const char* variable = "XDG_CONFIG_HOME";
    const char* below_home = ".config";
    switch (base) {
        case XdgBase::Data:
            variable = "XDG_DATA_HOME";
            below_home = ".local/share";
            break;
        case XdgBase::Cache:
            variable = "XDG_CACHE_HOME";
            below_home = ".cache";
            break;
        case XdgBase::Config:
            break;
    }
    if (const char* value = std::getenv(variable); value && *value == '/')
        return std::filesystem::path(value);
    auto home = home_folder();
    if (!home) return home;
    return *home / below_home;
}

Result<std::filesystem::path> XdgPaths::resolve(BaseFolder folder) const {
    if (identifier_.empty()) return fail("the application identifier is empty");
    switch (folder) {
        case BaseFolder::Roaming: {
            auto base = xdg_base_folder(XdgBase::Data);
            if (!base) return base;
            return *base / identifier_;
        }
        case BaseFolder::Local: {
            auto base = xdg_base_folder(XdgBase::Cache);
            if (!base) return base;
            return *base / identifier_;
        }
        case BaseFolder::Log: {
            // With XDG_CACHE_HOME unset and HOME=/home/u, the log folder comes out as
            // /home/u/.cache/<identifier>/logs.
            auto local = resolve(BaseFolder::Local);
            if (!local) return local;
            return *local / "logs";
        }
    }
    // Reached only for a value outside the enumerators handled above.
    return fail("unknown folder");
}

}  // namespace quillet::fw::gtk
