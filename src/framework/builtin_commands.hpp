#pragma once
// The framework's own built-in commands ("<area>.<operation>": application, events, images,
// menus, paths, resources, tray, web views, windows, dialogs, process and updater). A page's
// call of one of these names goes to the permission check; every other name, with or without a
// dot, goes to the application's command handler. Of the built-ins, the table here carries out
// the application, window, dialog and process calls the pages use; the updater's are its own
// (UpdaterCommands), and the rest answer "Command {name} not found".
#include <string>
#include <string_view>

#include "framework/commands.hpp"
#include "framework/window.hpp"

namespace quillet::fw {

class App;

// One granted call of a built-in command.
struct BuiltinCall {
    App& app;
    const std::string& window_label;
    WindowPtr window;   // the calling page's window; null once it is gone
    const ojson& args;  // an object or any other JSON value; never absent
    const Responder& responder;
};

using BuiltinHandler = void (*)(const BuiltinCall& call);

bool is_builtin_command(std::string_view name);

// The handler of a built-in command that the table carries out, or null.
BuiltinHandler builtin_handler(std::string_view name);

}  // namespace quillet::fw
