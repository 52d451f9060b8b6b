#pragma once
// A native window hosting one page. Calls made on the event-loop thread run at once; calls made
// from any other thread are queued to the loop and run there in order (setters return as soon
// as the request is queued, getters wait for the loop to answer).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "framework/geometry.hpp"

namespace quillet::fw {

enum class WindowEventKind { Moved, Resized, CloseRequested, Focused, Destroyed };

// One event of a window. For CloseRequested the handler may call prevent_close().
class WindowEvent {
  public:
    explicit WindowEvent(WindowEventKind k) : kind(k) {}
    WindowEventKind kind;
    // Moved and Resized: the window's outer place and size as of this event (a window manager may
    // report a move and a resize that were asked for together in two events).
    PhysicalPosition position;
    PhysicalSize size;
    bool focused = false;  // Focused

    void prevent_close() { close_prevented_ = true; }
    bool close_prevented() const { return close_prevented_; }

  private:
    bool close_prevented_ = false;
};

using WindowEventHandler = std::function<void(WindowEvent&)>;

// The operations a backend carries out for one window, always on the event-loop thread.
class WindowBackend {
  public:
    virtual ~WindowBackend() = default;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status unminimize() = 0;
    virtual Result<bool> is_visible() = 0;
    virtual Status set_always_on_top(bool on) = 0;
    virtual Status set_visible_on_all_workspaces(bool on) = 0;
    virtual Result<PhysicalPosition> outer_position() = 0;
    virtual Status set_outer_position(PhysicalPosition position) = 0;
    virtual Result<PhysicalSize> outer_size() = 0;
    virtual Result<PhysicalSize> inner_size() = 0;
    virtual Status set_inner_size(PhysicalSize size) = 0;
    virtual Status set_title(const std::string& title) = 0;
    virtual Result<double> scale_factor() = 0;
    virtual Result<std::optional<Monitor>> current_monitor() = 0;
    virtual Result<std::vector<Monitor>> available_monitors() = 0;
    // Starts a move-drag of the window under the pointer (the page asked for it on a press).
    virtual Status start_dragging() = 0;
    // Destroys the window (only the run-time windows are ever closed).
    virtual Status close() = 0;
    // Loads another page into the window (an embedded page or a remote address).
    virtual Status navigate(const std::string& url) = 0;
};

class App;

class Window : public std::enable_shared_from_this<Window> {
  public:
    Window(App& app, std::string label, std::unique_ptr<WindowBackend> backend);

    const std::string& label() const { return label_; }

    Status show();
    Status hide();
    Status set_focus();
    Status unminimize();
    Result<bool> is_visible();
    Status set_always_on_top(bool on);
    Status set_visible_on_all_workspaces(bool on);
    Result<PhysicalPosition> outer_position();
    Status set_position(PhysicalPosition position);
    Result<PhysicalSize> outer_size();
    Result<PhysicalSize> inner_size();
    Status set_size(PhysicalSize inner);
    Status set_title(const std::string& title);
    Result<double> scale_factor();
    Result<std::optional<Monitor>> current_monitor();
    Result<std::vector<Monitor>> available_monitors();
    Status start_dragging();
    Status close();
    Status navigate(const std::string& url);

    // Handlers run on the event-loop thread, in registration order.
    void on_window_event(WindowEventHandler handler);

    // Called by the backend, on the event-loop thread, for each native event. Returns whether a
    // close request may go ahead.
    bool dispatch_event(WindowEvent& event);

    // True once the backend reported the native window destroyed.
    bool destroyed() const { return destroyed_; }
    void mark_destroyed() { destroyed_ = true; }

  private:
    template <class T>
    Result<T> call(std::function<Result<T>(WindowBackend&)> op);
    Status request(std::function<Status(WindowBackend&)> op);

    App& app_;
    std::string label_;
    std::unique_ptr<WindowBackend> backend_;
    std::vector<WindowEventHandler> handlers_;
    bool destroyed_ = false;
};

using WindowPtr = std::shared_ptr<Window>;

}  // namespace quillet::fw
