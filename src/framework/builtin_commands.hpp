#pragma once
// The names of the framework's own built-in commands ("<area>.<operation>": application,
// events, images, menus, paths, resources, tray, web views, windows, dialogs, process and
// updater). A page's call of one of these goes to the permission check; every other name, with
// or without a dot, goes to the application's command handler.
#include <string_view>

namespace quillet::fw {

bool is_builtin_command(std::string_view name);

}  // namespace quillet::fw
