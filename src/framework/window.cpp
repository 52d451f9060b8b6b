/*
 * Window carries out each operation through its WindowBackend on the app's event-loop thread.
 * Setters go through request: on the loop thread they run at once, and from other threads they are
 * posted and return success without waiting. Getters go through call, which hands the operation to
 * run_on_loop and returns its Result. Both keep the Window alive with shared_from_this and check
 * destroyed_ at the moment the operation runs. A getter then fails with kWindowGone, while a
 * queued setter is silently dropped.
 */
#include "framework/window.hpp"

#include <future>

#include "framework/app.hpp"

namespace quillet::fw {

namespace {
const char* kWindowGone = "window not found";
}

Window::Window(App& app, std::string label, std::unique_ptr<WindowBackend> backend)
    : app_(app), label_(std::move(label)), backend_(std::move(backend)) {}

template <class T>
Result<T> Window::call(std::function<Result<T>(WindowBackend&)> op) {
    // shared_from_this requires that the Window is owned by a shared_ptr.
    auto self = shared_from_this();
    return app_.run_on_loop<Result<T>>([self, op = std::move(op)]() -> Result<T> {
        // destroyed_ is read on the loop when the operation actually runs, not when it was asked
        // for.
        if (self->destroyed_) return fail(kWindowGone);
        return op(*self->backend_);
    });
}

Status Window::request(std::function<Status(WindowBackend&)> op) {
    if (app_.on_loop_thread()) {
        // On the loop thread the caller gets the backend's own Status, failures included.
        if (destroyed_) return fail(kWindowGone);
        return op(*backend_);
    }
    // From another thread: queue the request and return; it runs on the loop in order.
    auto self = shared_from_this();
    app_.post([self, op = std::move(op)] {
        if (!self->destroyed_) (void)op(*self->backend_);
    });
    // Success here only means the request was queued. Its backend result, and any skip because the
    // window was destroyed, never reach the caller.
    return {};
}

Status Window::show() {
    return request([](WindowBackend& b) { return b.show(); });
}
Status Window::hide() {
    return request([](WindowBackend& b) { return b.hide(); });
}
Status Window::set_focus() {
    return request([](WindowBackend& b) { return b.set_focus(); });
}
Status Window::unminimize() {
    return request([](WindowBackend& b) { return b.unminimize(); });
}
Status Window::close() {
    return request([](WindowBackend& b) { return b.close(); });
}
Status Window::start_dragging() {
    return request([](WindowBackend& b) { return b.start_dragging(); });
}
Status Window::set_always_on_top(bool on) {
    return request([on](WindowBackend& b) { return b.set_always_on_top(on); });
}
Status Window::set_visible_on_all_workspaces(bool on) {
    return request([on](WindowBackend& b) { return b.set_visible_on_all_workspaces(on); });
}
Status Window::set_position(PhysicalPosition position) {
    return request([position](WindowBackend& b) { return b.set_outer_position(position); });
}
Status Window::set_size(PhysicalSize inner) {
    return request([inner](WindowBackend& b) { return b.set_inner_size(inner); });
}
Status Window::navigate(const std::string& url) {
    return request([url](WindowBackend& b) { return b.navigate(url); });
}
Status Window::set_title(const std::string& title) {
    return request([title](WindowBackend& b) { return b.set_title(title); });
}

Result<bool> Window::is_visible() {
    return call<bool>([](WindowBackend& b) { return b.is_visible(); });
}
Result<PhysicalPosition> Window::outer_position() {
    return call<PhysicalPosition>([](WindowBackend& b) { return b.outer_position(); });
}
Result<PhysicalSize> Window::outer_size() {
    return call<PhysicalSize>([](WindowBackend& b) { return b.outer_size(); });
}
Result<PhysicalSize> Window::inner_size() {
    return call<PhysicalSize>([](WindowBackend& b) { return b.inner_size(); });
}
Result<double> Window::scale_factor() {
    return call<double>([](WindowBackend& b) { return b.scale_factor(); });
}
Result<std::optional<Monitor>> Window::current_monitor() {
    return call<std::optional<Monitor>>([](WindowBackend& b) { return b.current_monitor(); });
}
Result<std::vector<Monitor>> Window::available_monitors() {
    return call<std::vector<Monitor>>([](WindowBackend& b) { return b.available_monitors(); });
}

void Window::on_window_event(WindowEventHandler handler) {
    if (app_.on_loop_thread()) {
        handlers_.push_back(std::move(handler));
        return;
    }
    auto self = shared_from_this();
    // A handler registered from another thread is added only when this posted task runs. Events
    // dispatched before then do not reach it.
    app_.post(
        [self, h = std::move(handler)]() mutable { self->handlers_.push_back(std::move(h)); });
}

// Any single handler calling prevent_close on a CloseRequested makes this return false. Handlers
// added during a dispatch first run for the next event.
bool Window::dispatch_event(WindowEvent& event) {
    // Handlers may register further handlers; iterate over a snapshot.
    auto handlers = handlers_;
    for (auto& handler : handlers) handler(event);
    return !event.close_prevented();
}

}  // namespace quillet::fw
