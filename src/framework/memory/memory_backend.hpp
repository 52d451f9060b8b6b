#pragma once
// An in-process backend for tests: no display. Records every operation in order, serves
// scripted monitors and scale factors, fails operations on request, and lets a test act as a
// page (calls and page loads) and read what each page received.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app.hpp"
#include "framework/backend.hpp"

namespace quillet::fw::memory {

// Shared between the backend, its windows and the test.
struct MemoryWorld {
    std::mutex mutex;
    // Every operation, in order: "main.show", "main.set_outer_position 10,20", "tray.create",
    // "emit pet-mode", ...
    std::vector<std::string> log;
    // Operation name ("main.show", "tray.create", "create_window main") -> error text.
    std::map<std::string, std::string> failures;

    std::vector<Monitor> monitors{
        Monitor{"screen-0", {0, 0}, {1920, 1080}, 1.0, {0, 0}, {1920, 1040}}};

    struct WindowRecord {
        WindowConfig config;
        bool exists = true;
        bool visible = false;
        bool focused = false;
        bool minimized = false;
        bool always_on_top = false;
        bool all_workspaces = false;
        PhysicalPosition position{100, 100};
        PhysicalSize inner{};
        std::string title;
        std::optional<std::size_t> monitor_index;  // scripted; else monitor_of_window
        std::vector<ojson> received;               // messages sent to the page
    };
    std::map<std::string, WindowRecord> windows;

    std::optional<TrayConfig> tray;
    std::function<void()> key_press;                      // set once the key-press source started
    std::optional<std::filesystem::path> roaming, local;  // absent: the folder cannot be resolved
    std::vector<std::string> dialog_answer;
    bool restarted = false;
    // The program file the updater replaces; absent: it cannot be found.
    std::optional<std::filesystem::path> program_path;
    // The program started at sign-in, once set_autostart switched it on (off: absent again).
    // autostart_refused makes set_autostart answer that the platform refused the change.
    std::optional<std::filesystem::path> autostart;
    bool autostart_refused = false;

    void record(std::string entry) { log.push_back(std::move(entry)); }
    std::optional<std::string> failure(const std::string& op) const {
        auto it = failures.find(op);
        if (it == failures.end()) return std::nullopt;
        return it->second;
    }
};

class MemoryBackend : public Backend {
  public:
    explicit MemoryBackend(std::shared_ptr<MemoryWorld> world);
    ~MemoryBackend() override;

    void attach(App& app) override { app_ = &app; }
    Result<std::unique_ptr<WindowBackend>> create_window(const WindowConfig& config) override;
    int run(std::function<void()> on_start) override;
    void quit(int code) override;
    void post(std::function<void()> task) override;
    bool on_loop_thread() const override;
    void send_to_page(const std::string& label, const ojson& message) override;
    Status create_tray(TrayConfig config) override;
    const PathService& paths() const override { return paths_; }
    std::unique_ptr<KeyPressSource> key_press_source() override;
    void open_dialog(const std::string& label, const OpenDialogOptions& options,
                     std::function<void(Result<std::vector<std::string>>)> done) override;
    Status restart() override;
    Result<std::filesystem::path> program_path() const override;
    // Records "autostart on <program>" or "autostart off"; the failure "autostart" is the
    // system's text.
    Result<bool> set_autostart(bool enabled) override;

    // Test side. Makes the calling thread the loop thread (the constructing thread by default).
    void adopt_loop_thread();
    // Runs queued tasks until none is left; answers how many ran.
    std::size_t pump();
    // Pumps until pred holds or the timeout passes; answers pred().
    bool pump_until(const std::function<bool()>& pred,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whether quit() was called, and with which code.
    bool quit_requested() const { return quit_code_.has_value(); }
    std::optional<int> quit_code() const { return quit_code_; }

  private:
    class Paths : public PathService {
      public:
        explicit Paths(std::shared_ptr<MemoryWorld> world) : world_(std::move(world)) {}
        Result<std::filesystem::path> resolve(BaseFolder folder) const override;

      private:
        std::shared_ptr<MemoryWorld> world_;
    };

    std::shared_ptr<MemoryWorld> world_;
    Paths paths_;
    App* app_ = nullptr;
    std::thread::id loop_thread_;
    mutable std::mutex queue_mutex_;
    std::condition_variable queue_wake_;
    std::deque<std::function<void()>> queue_;
    std::optional<int> quit_code_;
};

// An application on the memory backend, the test thread acting as its event loop. With
// create_windows the configured windows are built at once, as App::run would.
struct MemoryApp {
    std::shared_ptr<MemoryWorld> world = std::make_shared<MemoryWorld>();
    MemoryBackend* backend = nullptr;
    std::shared_ptr<App> app;

    explicit MemoryApp(AppContext context, bool create_windows = true);
};

// A hidden window with its page, for test configurations.
WindowConfig hidden_window(std::string label, std::string url);

// A page acting through the memory backend: calls a command and waits for the answer.
struct PageAnswer {
    bool ok = false;
    ojson value;
};

// Sends a call as a page of window label (origin defaults to the program's own) and pumps the
// loop until the answer arrives or the timeout passes (then ok=false, value "timeout").
PageAnswer call_from_page(App& app, MemoryBackend& backend, const std::string& label,
                          const std::string& name, const ojson& args,
                          std::string origin = std::string(kPageOrigin),
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The events a window's page has received, in order, as (name, payload).
std::vector<std::pair<std::string, ojson>> events_received(MemoryWorld& world,
                                                           const std::string& label);

}  // namespace quillet::fw::memory
