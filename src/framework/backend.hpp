#pragma once
// What a platform backend provides to the framework core. Every method runs on the event-loop
// thread unless it says otherwise.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/app_context.hpp"
#include "framework/commands.hpp"
#include "framework/paths.hpp"
#include "framework/window.hpp"

namespace quillet::fw {

class App;

// A source of global key-press counts (never key contents).
class KeyPressSource {
  public:
    virtual ~KeyPressSource() = default;
    // Starts counting on the source's own thread; on_key_press runs there, once per key press.
    // Answers false when the desktop offers no way to count (nothing counts then); the error
    // is the system's text when the counting thread cannot be created.
    virtual Result<bool> start(std::function<void()> on_key_press) = 0;
};

struct OpenDialogOptions {
    std::string title;
    bool multiple = false;
    bool directory = false;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

class Backend {
  public:
    virtual ~Backend() = default;

    // Called once by App before anything else.
    virtual void attach(App& app) = 0;

    // Creates a native window with its page (hidden if config.visible is false).
    virtual Result<std::unique_ptr<WindowBackend>> create_window(const WindowConfig& config) = 0;

    // Runs the event loop on the calling thread: on_start runs once when it starts; returns the
    // exit code given to quit().
    virtual int run(std::function<void()> on_start) = 0;
    virtual void quit(int code) = 0;

    // Any thread. Runs task on the event-loop thread; tasks run in the order posted.
    virtual void post(std::function<void()> task) = 0;
    // Any thread.
    virtual bool on_loop_thread() const = 0;

    // Delivers a message (an event or an answer, already JSON) to the page of one window.
    virtual void send_to_page(const std::string& label, const ojson& message) = 0;

    virtual Status create_tray(TrayConfig config) = 0;
    virtual const PathService& paths() const = 0;
    virtual std::unique_ptr<KeyPressSource> key_press_source() = 0;
    // Shows the open-file dialog for a window; answers the chosen paths (empty when cancelled).
    virtual void open_dialog(const std::string& label, const OpenDialogOptions& options,
                             std::function<void(Result<std::vector<std::string>>)> done) = 0;
    // Replaces the process with a fresh start of the program file (the file now at
    // program_path(), so an installed update starts).
    virtual Status restart() = 0;
    // Any thread. The absolute path of the program file, as it was when the program started.
    virtual Result<std::filesystem::path> program_path() const = 0;
    // Starts the program file (program_path()) at the user's sign-in, under the product's name,
    // or (disabled) no longer: the platform's own registration (the Run key's rule in
    // framework/autostart.hpp; an XDG autostart entry in framework/gtk/xdg_autostart.hpp). Answers
    // false when the platform refused the change, the system's text when it could not be asked (the
    // program file or the user's configuration folder cannot be found).
    virtual Result<bool> set_autostart(bool enabled) = 0;
};

}  // namespace quillet::fw
