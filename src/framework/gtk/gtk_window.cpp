#include <gdk/gdkx.h>
#undef Status  // Xlib's macro clashes with quillet::Status

#include <algorithm>
#include <cmath>
#include <utility>

#include "framework/app.hpp"
#include "framework/gtk/browser_behaviour.hpp"
#include "framework/gtk/gtk_window.hpp"

namespace quillet::fw::gtk {

namespace {

const char* kWindowGone = "window not found";

// A requested position or size is reported until a configure event shows the window there
// (the window manager may answer long after a busy moment). One that alters the request never
// confirms it: after this long the window's own geometry is reported again.
constexpr gint64 kUnconfirmedMicros = 5'000'000;

template <class T>
bool pending(const std::optional<std::pair<T, gint64>>& requested) {
    return requested && g_get_monotonic_time() - requested->second < kUnconfirmedMicros;
}

GdkDevice* pointer_device() {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    return seat ? gdk_seat_get_pointer(seat) : nullptr;
}

GdkModifierType button_mask(guint button) {
    switch (button) {
        case 1:
            return GDK_BUTTON1_MASK;
        case 2:
            return GDK_BUTTON2_MASK;
        case 3:
            return GDK_BUTTON3_MASK;
        case 4:
            return GDK_BUTTON4_MASK;
        default:
            return GDK_BUTTON5_MASK;
    }
}

// Whether the pointer's button is held, and where the pointer is (root, logical).
bool button_held(guint button, int* x = nullptr, int* y = nullptr) {
    GdkDevice* pointer = pointer_device();
    if (!pointer) return false;
    GdkWindow* root = gdk_get_default_root_window();
    GdkModifierType mask{};
    int px = 0, py = 0;
    gdk_window_get_device_position(root, pointer, &px, &py, &mask);
    if (x) *x = px;
    if (y) *y = py;
    return (mask & button_mask(button)) != 0;
}

}  // namespace

std::vector<Monitor> list_monitors() {
    std::vector<Monitor> monitors;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return monitors;
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle geometry, work;
        gdk_monitor_get_geometry(monitor, &geometry);
        gdk_monitor_get_workarea(monitor, &work);
        const char* model = gdk_monitor_get_model(monitor);
        Monitor m;
        m.name = model && *model ? model : "monitor-" + std::to_string(i);
        m.scale_factor = scale;
        m.position = {geometry.x * scale, geometry.y * scale};
        m.size = {static_cast<uint32_t>(geometry.width * scale),
                  static_cast<uint32_t>(geometry.height * scale)};
        m.work_area_position = {work.x * scale, work.y * scale};
        m.work_area_size = {static_cast<uint32_t>(work.width * scale),
                            static_cast<uint32_t>(work.height * scale)};
        monitors.push_back(std::move(m));
    }
    return monitors;
}

GtkWindowBackend::GtkWindowBackend(WindowHost& host, const WindowConfig& config, GtkWindow* window,
                                   WebKitWebView* view)
    : host_(host),
      label_(config.label),
      resizable_(config.resizable),
      transparent_(config.transparent),
      window_(window),
      view_(view) {
    GtkWidget* widget = GTK_WIDGET(window_);
    gtk_window_set_title(window_, config.title.c_str());
    int width = static_cast<int>(std::lround(config.inner_size.width));
    int height = static_cast<int>(std::lround(config.inner_size.height));
    gtk_window_set_default_size(window_, width, height);
    GdkGeometry hints{};
    int hint_mask = 0;
    if (config.min_inner_size) {
        hints.min_width = static_cast<int>(std::lround(config.min_inner_size->width));
        hints.min_height = static_cast<int>(std::lround(config.min_inner_size->height));
        hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_inner_size) {
        hints.max_width = static_cast<int>(std::lround(config.max_inner_size->width));
        hints.max_height = static_cast<int>(std::lround(config.max_inner_size->height));
        hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (config.resizable) {
        if (hint_mask)
            gtk_window_set_geometry_hints(window_, nullptr, &hints,
                                          static_cast<GdkWindowHints>(hint_mask));
    } else {
        // Not resizable by the user: the program alone sizes it, through set_inner_size.
        fix_size(width, height);
    }
    gtk_window_set_decorated(window_, config.decorations);
    gtk_window_set_deletable(window_, config.closable);
    gtk_window_set_keep_above(window_, config.always_on_top);
    gtk_window_set_keep_below(window_, config.always_on_bottom && !config.always_on_top);
    gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window_, config.skip_taskbar);
    gtk_window_set_accept_focus(window_, config.focusable);
    gtk_window_set_focus_on_map(window_, config.focus && config.focusable);
    if (config.visible_on_all_workspaces) gtk_window_stick(window_);
    if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(window_);
    if (config.fullscreen) gtk_window_fullscreen(window_);

    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(widget, rgba);
        gtk_widget_set_app_paintable(widget, TRUE);
        g_signal_connect(widget, "draw", G_CALLBACK(on_draw_transparent), nullptr);
    }
    set_up_view();

    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_window_state), this);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_change), this);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_change), this);

    // A hidden window still gets its native window, so it can be placed and looked up at once.
    gtk_widget_realize(widget);
    gdk_window_add_filter(gtk_widget_get_window(widget), on_native_event, this);
    if (config.visible) gtk_widget_show(widget);
}

void GtkWindowBackend::set_up_view() {
    if (transparent_) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    disable_browser_behaviour(view_);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    g_signal_connect(GTK_WIDGET(view_), "button-press-event", G_CALLBACK(on_button_press), this);
    g_signal_connect(view_, "show-option-menu", G_CALLBACK(on_show_option_menu), this);
}

void GtkWindowBackend::replace_view(WebKitWebView* view) {
    if (!alive_) return;
    int width = -1, height = -1;
    gtk_widget_get_size_request(GTK_WIDGET(view_), &width, &height);
    bool focused = gtk_widget_has_focus(GTK_WIDGET(view_));
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(view_));
    view_ = view;
    set_up_view();
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
    if (focused) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

GtkWindowBackend::~GtkWindowBackend() {
    if (drag_timer_) g_source_remove(drag_timer_);
    if (focus_watch_) g_source_remove(focus_watch_);
    if (resize_idle_) g_source_remove(resize_idle_);
    if (!alive_) return;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_)))
        gdk_window_remove_filter(native, on_native_event, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
}

void GtkWindowBackend::dispatch(WindowEvent& event) {
    if (auto window = host_.app().get_window(label_)) window->dispatch_event(event);
}

int GtkWindowBackend::scale() const {
    return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
}

Status GtkWindowBackend::check_alive() const {
    if (!alive_) return fail(kWindowGone);
    return {};
}

// A window shown again comes back where it was hidden: the window manager would otherwise
// place it anew, since a window mapped again carries no position of its own.
void GtkWindowBackend::return_to_hidden_place() {
    auto place = std::exchange(hidden_position_, std::nullopt);
    if (place && !gtk_widget_get_mapped(GTK_WIDGET(window_))) (void)set_outer_position(*place);
}

Status GtkWindowBackend::show() {
    if (auto s = check_alive(); !s) return s;
    return_to_hidden_place();
    gtk_widget_show(GTK_WIDGET(window_));
    // A view that was hidden paints nothing new until its size is laid out again.
    gtk_widget_queue_resize(GTK_WIDGET(view_));
    return {};
}

Status GtkWindowBackend::hide() {
    if (auto s = check_alive(); !s) return s;
    if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        if (auto place = outer_position()) hidden_position_ = *place;
    }
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

bool GtkWindowBackend::minimized() const {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    return native && (gdk_window_get_state(native) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status GtkWindowBackend::set_focus() {
    if (auto s = check_alive(); !s) return s;
    // Presenting maps a minimised window again; a focus request alone leaves it minimised.
    if (minimized() && !restore_requested_) return {};
    restore_requested_ = false;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (native && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
        // A server timestamp makes the window manager treat this as a fresh user action, so the
        // window comes forward also when another program has the focus.
        gtk_window_present_with_time(window_, gdk_x11_get_server_time(native));
    } else {
        return_to_hidden_place();
        gtk_window_present(window_);
    }
    return {};
}

Status GtkWindowBackend::unminimize() {
    if (auto s = check_alive(); !s) return s;
    restore_requested_ = minimized();
    gtk_window_deiconify(window_);
    return {};
}

Result<bool> GtkWindowBackend::is_visible() {
    if (!alive_) return fail(kWindowGone);
    return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_)));
}

Status GtkWindowBackend::set_always_on_top(bool on) {
    if (auto s = check_alive(); !s) return s;
    gtk_window_set_keep_above(window_, on);
    return {};
}

Status GtkWindowBackend::set_visible_on_all_workspaces(bool on) {
    if (auto s = check_alive(); !s) return s;
    if (on) {
        gtk_window_stick(window_);
    } else {
        gtk_window_unstick(window_);
    }
    return {};
}

PhysicalPosition GtkWindowBackend::frame_offset() const {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!native) return {};
    GdkRectangle frame;
    gdk_window_get_frame_extents(native, &frame);
    int origin_x = 0, origin_y = 0;
    gdk_window_get_origin(native, &origin_x, &origin_y);
    int s = scale();
    return {(origin_x - frame.x) * s, (origin_y - frame.y) * s};
}

Result<PhysicalPosition> GtkWindowBackend::outer_position() {
    if (!alive_) return fail(kWindowGone);
    if (pending(requested_position_)) return requested_position_->first;
    return shown_position();
}

PhysicalPosition GtkWindowBackend::shown_position() const {
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkWindow* native = gtk_widget_get_window(widget);
    int s = scale();
    if (native && gtk_widget_get_mapped(widget)) {
        // The client area's exact physical origin, less the frame's (physical) extents.
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
        ::Window child = 0;
        int x = 0, y = 0;
        XTranslateCoordinates(display, GDK_WINDOW_XID(native), DefaultRootWindow(display), 0, 0, &x,
                              &y, &child);
        auto offset = frame_offset();
        return PhysicalPosition{x - offset.x, y - offset.y};
    }
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return PhysicalPosition{x * s, y * s};
}

Status GtkWindowBackend::set_outer_position(PhysicalPosition position) {
    if (auto s = check_alive(); !s) return s;
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkWindow* native = gtk_widget_get_window(widget);
    int s = scale();
    hidden_position_.reset();  // a place given while hidden is where the window comes back
    requested_position_ = {position, g_get_monotonic_time()};
    if (native && gtk_widget_get_mapped(widget)) {
        // Straight to the X server: a motion command moves the window step by step while the
        // loop is busy, and odd physical positions have no logical equivalent at scale 2.
        // With the north-west gravity GTK sets, the window manager places the frame there.
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
        if (unsent_size_) {
            XMoveResizeWindow(display, GDK_WINDOW_XID(native), position.x, position.y,
                              unsent_size_->width, unsent_size_->height);
            resize_place_ = ResizePlace{position, *unsent_size_, g_get_monotonic_time()};
            unsent_size_.reset();
        } else {
            XMoveWindow(display, GDK_WINDOW_XID(native), position.x, position.y);
            resize_place_.reset();
        }
        XFlush(display);
    } else {
        gtk_window_move(window_, position.x / s, position.y / s);
    }
    return {};
}

Result<PhysicalSize> GtkWindowBackend::outer_size() {
    if (!alive_) return fail(kWindowGone);
    // A requested size is the outer size too: the window has no frame while it is pending.
    if (pending(requested_size_)) return requested_size_->first;
    return shown_outer_size();
}

PhysicalSize GtkWindowBackend::shown_outer_size() const {
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkWindow* native = gtk_widget_get_window(widget);
    if (native && gtk_widget_get_mapped(widget)) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(native, &frame);
        int s = scale();
        return PhysicalSize{static_cast<uint32_t>(frame.width * s),
                            static_cast<uint32_t>(frame.height * s)};
    }
    return shown_size();
}

Result<PhysicalSize> GtkWindowBackend::inner_size() {
    if (!alive_) return fail(kWindowGone);
    if (pending(requested_size_)) return requested_size_->first;
    return shown_size();
}

PhysicalSize GtkWindowBackend::shown_size() const {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    int s = scale();
    return PhysicalSize{static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)};
}

Status GtkWindowBackend::set_inner_size(PhysicalSize size) {
    if (auto s = check_alive(); !s) return s;
    if (size.width == 0 || size.height == 0) return fail("invalid size");
    int s = scale();
    int width = static_cast<int>((size.width + s - 1) / s);
    int height = static_cast<int>((size.height + s - 1) / s);
    requested_size_ = {
        PhysicalSize{static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)},
        g_get_monotonic_time()};
    if (!resizable_) fix_size(width, height);
    gtk_window_resize(window_, width, height);
    GtkWidget* widget = GTK_WIDGET(window_);
    if (gtk_widget_get_window(widget) && gtk_widget_get_mapped(widget)) {
        // Sent at the end of this turn of the loop, together with a move asked for meanwhile.
        unsent_size_ =
            PhysicalSize{static_cast<uint32_t>(width * s), static_cast<uint32_t>(height * s)};
        if (!resize_idle_)
            resize_idle_ = g_idle_add_full(G_PRIORITY_HIGH, on_resize_idle, this, nullptr);
    }
    return {};
}

// A fixed size: the window manager is told the minimum and maximum are this size, and the view
// asks for exactly it. (A window GTK itself keeps at its content's natural size never shrinks:
// a web view's natural size is that of its page, which fills whatever size it was given.)
void GtkWindowBackend::fix_size(int width, int height) {
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(
        window_, nullptr, &hints,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_widget_set_size_request(GTK_WIDGET(view_), width, height);
}

gboolean GtkWindowBackend::on_resize_idle(gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    self->resize_idle_ = 0;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(self->window_));
    if (self->unsent_size_ && native && self->alive_) {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
        XResizeWindow(display, GDK_WINDOW_XID(native), self->unsent_size_->width,
                      self->unsent_size_->height);
        XFlush(display);
    }
    self->unsent_size_.reset();
    return G_SOURCE_REMOVE;
}

Status GtkWindowBackend::set_title(const std::string& title) {
    if (auto s = check_alive(); !s) return s;
    gtk_window_set_title(window_, title.c_str());
    return {};
}

Result<double> GtkWindowBackend::scale_factor() {
    if (!alive_) return fail(kWindowGone);
    return static_cast<double>(scale());
}

Result<std::optional<Monitor>> GtkWindowBackend::current_monitor() {
    if (!alive_) return fail(kWindowGone);
    auto monitors = list_monitors();
    if (monitors.empty()) return std::optional<Monitor>{};
    auto position = outer_position();
    auto size = outer_size();
    if (!position || !size) return std::optional<Monitor>{monitors.front()};
    return std::optional<Monitor>{*monitor_of_window(monitors, *position, *size)};
}

Result<std::vector<Monitor>> GtkWindowBackend::available_monitors() {
    if (!alive_) return fail(kWindowGone);
    return list_monitors();
}

Status GtkWindowBackend::start_dragging() {
    if (auto s = check_alive(); !s) return s;
    if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) return fail("the window is not shown");
    guint button = last_press_ ? last_press_->button : 1;
    int x = 0, y = 0;
    if (!button_held(button, &x, &y)) {
        // Released before the request arrived: the page saw its own release; nothing to drag.
        host_.send_to_page(label_, ojson{{"event", kDragEndedEvent}, {"payload", nullptr}});
        return {};
    }
    double x_root = last_press_ ? last_press_->x_root : x;
    double y_root = last_press_ ? last_press_->y_root : y;
    guint32 time = last_press_ ? last_press_->time : GDK_CURRENT_TIME;
    if (drag_timer_) g_source_remove(drag_timer_);
    drag_button_ = button;
    gtk_window_begin_move_drag(window_, static_cast<gint>(button), static_cast<gint>(x_root),
                               static_cast<gint>(y_root), time);
    // The page never sees the release of a native move-drag: watch the button ourselves.
    drag_timer_ = g_timeout_add(16, on_drag_poll, this);
    return {};
}

gboolean GtkWindowBackend::on_drag_poll(gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    if (button_held(self->drag_button_)) return G_SOURCE_CONTINUE;
    self->drag_timer_ = 0;
    self->end_drag(true);
    return G_SOURCE_REMOVE;
}

void GtkWindowBackend::end_drag(bool send_release) {
    if (send_release && alive_) {
        // WebKit still believes the button is down; give the view the release it missed.
        GtkWidget* view = GTK_WIDGET(view_);
        GdkWindow* target = gtk_widget_get_window(view);
        GdkDevice* pointer = pointer_device();
        if (target && pointer) {
            GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
            event->button.window = GDK_WINDOW(g_object_ref(target));
            event->button.send_event = TRUE;
            event->button.time = GDK_CURRENT_TIME;
            event->button.button = drag_button_;
            event->button.state = button_mask(drag_button_);
            int x = 0, y = 0;
            gdk_window_get_device_position(target, pointer, &x, &y, nullptr);
            int rx = 0, ry = 0;
            gdk_window_get_device_position(gdk_get_default_root_window(), pointer, &rx, &ry,
                                           nullptr);
            event->button.x = x;
            event->button.y = y;
            event->button.x_root = rx;
            event->button.y_root = ry;
            gdk_event_set_device(event, pointer);
            gtk_widget_event(view, event);
            gdk_event_free(event);
        }
    }
    host_.send_to_page(label_, ojson{{"event", kDragEndedEvent}, {"payload", nullptr}});
}

Status GtkWindowBackend::navigate(const std::string& url) {
    if (auto s = check_alive(); !s) return s;
    return host_.load(view_, url);
}

Status GtkWindowBackend::close() {
    if (auto s = check_alive(); !s) return s;
    gtk_widget_destroy(GTK_WIDGET(window_));
    return {};
}

gboolean GtkWindowBackend::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    WindowEvent event(WindowEventKind::CloseRequested);
    self->dispatch(event);
    return event.close_prevented() ? TRUE : FALSE;
}

void GtkWindowBackend::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    if (!self->alive_) return;
    self->alive_ = false;
    if (self->drag_timer_) {
        g_source_remove(self->drag_timer_);
        self->drag_timer_ = 0;
    }
    if (self->resize_idle_) {
        g_source_remove(self->resize_idle_);
        self->resize_idle_ = 0;
    }
    if (self->focus_watch_) {
        g_source_remove(self->focus_watch_);
        self->focus_watch_ = 0;
    }
    WindowEvent event(WindowEventKind::Destroyed);
    self->dispatch(event);
    // The framework drops its window (and with it this object) after the signal has run.
    App& app = self->host_.app();
    std::string label = self->label_;
    app.post([&app, label] { app.window_destroyed(label); });
}

// A window manager that keeps part of a window on the screen may judge a move that comes with a
// resize by the old size (openbox does), and so refuse to let a window that grows to the left
// reach past the screen's left edge. Once the new size is in place the same place is asked for
// again, once, and then judged by the size the window really has.
void GtkWindowBackend::ask_again_for_resize_place(PhysicalPosition position, PhysicalSize size) {
    if (!resize_place_) return;
    if (g_get_monotonic_time() - resize_place_->time > kUnconfirmedMicros) {
        resize_place_.reset();
        return;
    }
    if (size != resize_place_->size) return;
    auto wanted = std::exchange(resize_place_, std::nullopt)->position;
    if (position == wanted) return;
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!native) return;
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(native));
    requested_position_ = {wanted, g_get_monotonic_time()};
    XMoveWindow(display, GDK_WINDOW_XID(native), wanted.x, wanted.y);
    XFlush(display);
}

gboolean GtkWindowBackend::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    if (!self->alive_) return FALSE;
    PhysicalPosition position;
    if (auto origin = std::exchange(self->configured_origin_, std::nullopt)) {
        auto offset = self->frame_offset();
        position = PhysicalPosition{origin->x - offset.x, origin->y - offset.y};
    } else {
        // The server's own configure events of a framed window are relative to its frame.
        position = self->shown_position();
    }
    auto size = self->shown_size();
    auto outer = self->shown_outer_size();
    // A request stays pending until the window is where it was asked to be: an answer to an
    // earlier request, or the window manager's own move, does not end it.
    if (self->requested_position_ && self->requested_position_->first == position)
        self->requested_position_.reset();
    if (self->requested_size_ && self->requested_size_->first == size)
        self->requested_size_.reset();
    self->ask_again_for_resize_place(position, size);
    if (position != self->last_position_) {
        bool first = !self->last_position_;
        self->last_position_ = position;
        if (!first) {
            WindowEvent event(WindowEventKind::Moved);
            event.position = position;
            event.size = outer;
            self->dispatch(event);
        }
    }
    if (size != self->last_size_) {
        bool first = !self->last_size_;
        self->last_size_ = size;
        if (!first) {
            WindowEvent event(WindowEventKind::Resized);
            event.size = outer;
            event.position = position;
            self->dispatch(event);
        }
    }
    return FALSE;
}

GdkFilterReturn GtkWindowBackend::on_native_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    const auto* event = static_cast<const XEvent*>(xevent);
    // The window manager's (synthetic) configure events give the root position of the moment;
    // GDK passes each on as the configure event that follows.
    if (event->type == ConfigureNotify && event->xconfigure.send_event)
        self->configured_origin_ = PhysicalPosition{event->xconfigure.x, event->xconfigure.y};
    return GDK_FILTER_CONTINUE;
}

gboolean GtkWindowBackend::on_window_state(GtkWidget*, GdkEventWindowState* state, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    if (state->changed_mask & GDK_WINDOW_STATE_ICONIFIED) self->restore_requested_ = false;
    return FALSE;
}

gboolean GtkWindowBackend::on_focus_change(GtkWidget*, GdkEventFocus* focus, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    // The pop-up list of a select on the page takes the focus while it is open; that is no loss
    // of focus by the user. What the focus is once the list has closed is reported then.
    if (self->option_menu_open_) return FALSE;
    self->report_focus(focus->in != 0);
    return FALSE;
}

void GtkWindowBackend::report_focus(bool focused) {
    if (reported_focus_ == focused) return;
    reported_focus_ = focused;
    WindowEvent event(WindowEventKind::Focused);
    event.focused = focused;
    dispatch(event);
    if (alive_)
        host_.send_to_page(label_, ojson{{"event", kFocusChangedEvent}, {"payload", focused}});
}

namespace {

// Whether the pop-up list of a select is on the screen. The view shows it as a window of its
// own: a combo box's drop-down window holding the entries, or (in older views) a pop-up menu.
bool option_list_shown() {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = windows; item && !shown; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (!gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        shown =
            gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_COMBO ||
            (gtk_window_get_window_type(window) == GTK_WINDOW_POPUP && child && GTK_IS_MENU(child));
    }
    g_list_free(windows);
    return shown;
}

// How long a list that has not shown itself yet is waited for.
constexpr int kOptionMenuWaitPolls = 10;

}  // namespace

gboolean GtkWindowBackend::on_show_option_menu(WebKitWebView*, WebKitOptionMenu*, GdkEvent*,
                                               GdkRectangle*, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    self->option_menu_open_ = true;
    self->option_menu_seen_ = false;
    self->option_menu_polls_ = 0;
    if (self->focus_watch_) g_source_remove(self->focus_watch_);
    // The view's own pop-up says nothing when it closes after a choice: it is watched instead.
    self->focus_watch_ = g_timeout_add(50, on_option_menu_poll, self);
    return FALSE;  // the view shows its own pop-up
}

gboolean GtkWindowBackend::on_option_menu_poll(gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    if (option_list_shown()) {
        self->option_menu_seen_ = true;
        return G_SOURCE_CONTINUE;
    }
    if (!self->option_menu_seen_ && ++self->option_menu_polls_ < kOptionMenuWaitPolls)
        return G_SOURCE_CONTINUE;
    self->option_menu_open_ = false;
    // The focus comes back to the window (or goes elsewhere) just after the pop-up has gone.
    self->focus_watch_ = g_timeout_add(150, on_focus_settled, self);
    return G_SOURCE_REMOVE;
}

gboolean GtkWindowBackend::on_focus_settled(gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    self->focus_watch_ = 0;
    if (self->alive_ && !self->option_menu_open_)
        self->report_focus(gtk_window_is_active(self->window_) != FALSE);
    return G_SOURCE_REMOVE;
}

gboolean GtkWindowBackend::on_button_press(GtkWidget*, GdkEventButton* press, gpointer data) {
    auto* self = static_cast<GtkWindowBackend*>(data);
    if (press->type == GDK_BUTTON_PRESS)
        self->last_press_ = Press{press->button, press->x_root, press->y_root, press->time};
    return FALSE;
}

gboolean GtkWindowBackend::on_draw_transparent(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_save(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
    return FALSE;
}

}  // namespace quillet::fw::gtk
