#pragma once
// One native window with its web view: the window operations in physical pixels, the window
// events and the native move-drag.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "framework/commands.hpp"
#include "framework/window.hpp"
#include "framework/window_config.hpp"

namespace quillet::fw {
class App;
}

namespace quillet::fw::gtk {

// What a window needs from its backend.
struct WindowHost {
    virtual ~WindowHost() = default;
    virtual App& app() = 0;
    virtual void send_to_page(const std::string& label, const ojson& message) = 0;
    // Loads an embedded page ("index.html") or a remote address into the view.
    virtual Status load(WebKitWebView* view, const std::string& url) = 0;
};

class GtkWindowBackend : public WindowBackend {
  public:
    // Takes the window (holding the view) and applies the configured window settings.
    GtkWindowBackend(WindowHost& host, const WindowConfig& config, GtkWindow* window,
                     WebKitWebView* view);
    ~GtkWindowBackend() override;

    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Status unminimize() override;
    Result<bool> is_visible() override;
    Status set_always_on_top(bool on) override;
    Status set_visible_on_all_workspaces(bool on) override;
    Result<PhysicalPosition> outer_position() override;
    Status set_outer_position(PhysicalPosition position) override;
    Result<PhysicalSize> outer_size() override;
    Result<PhysicalSize> inner_size() override;
    Status set_inner_size(PhysicalSize size) override;
    Status set_title(const std::string& title) override;
    Result<double> scale_factor() override;
    Result<std::optional<Monitor>> current_monitor() override;
    Result<std::vector<Monitor>> available_monitors() override;
    Status start_dragging() override;
    Status close() override;
    // Loads another page into the window (an embedded page or a remote address).
    Status navigate(const std::string& url) override;
    // Puts a new view in the window in place of the one it holds (which is destroyed), set up
    // as the first one was.
    void replace_view(WebKitWebView* view);

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static GdkFilterReturn on_native_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_focus_change(GtkWidget*, GdkEventFocus*, gpointer self);
    static gboolean on_show_option_menu(WebKitWebView*, WebKitOptionMenu*, GdkEvent*, GdkRectangle*,
                                        gpointer self);
    static gboolean on_option_menu_poll(gpointer self);
    static gboolean on_focus_settled(gpointer self);
    static gboolean on_button_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_draw_transparent(GtkWidget*, cairo_t*, gpointer);
    static gboolean on_drag_poll(gpointer self);
    static gboolean on_resize_idle(gpointer self);

    void dispatch(WindowEvent& event);
    int scale() const;
    // Physical offset from the outer top-left corner to the client area's origin.
    PhysicalPosition frame_offset() const;
    // The geometry the window has now, whatever was requested.
    PhysicalPosition shown_position() const;
    PhysicalSize shown_size() const;
    PhysicalSize shown_outer_size() const;
    bool minimized() const;
    void return_to_hidden_place();
    // Reports a change of focus to the handlers and the page (a repeat is not reported).
    void report_focus(bool focused);
    void ask_again_for_resize_place(PhysicalPosition position, PhysicalSize size);
    Status check_alive() const;
    void end_drag(bool send_release);
    void fix_size(int width, int height);
    // The window's set-up of its view: look, browser behaviour and the view's own events.
    void set_up_view();

    WindowHost& host_;
    std::string label_;
    bool resizable_;
    bool transparent_;
    GtkWindow* window_;
    WebKitWebView* view_;
    bool alive_ = true;
    std::optional<PhysicalPosition> last_position_;
    // The client area's root position (physical) that the window manager's configure event
    // being handled reports: each move event carries its own place, not the window's current
    // one, so moves queued while the loop was busy are each reported.
    std::optional<PhysicalPosition> configured_origin_;
    // Where the window was when it was last hidden, until it is shown again.
    std::optional<PhysicalPosition> hidden_position_;
    // unminimize() asked to restore the window; until then focusing leaves it minimised.
    bool restore_requested_ = false;
    std::optional<PhysicalSize> last_size_;
    // Requested geometry (with the monotonic time of the request), reported until a configure
    // event shows it.
    std::optional<std::pair<PhysicalPosition, gint64>> requested_position_;
    std::optional<std::pair<PhysicalSize, gint64>> requested_size_;
    // A size not yet sent to the X server: a move in the same turn of the loop sends both at
    // once, so the window never shows the new size at the old place or the reverse.
    std::optional<PhysicalSize> unsent_size_;
    guint resize_idle_ = 0;
    // The place asked for together with a new size, until a configure event shows that size.
    struct ResizePlace {
        PhysicalPosition position;
        PhysicalSize size;
        gint64 time = 0;
    };
    std::optional<ResizePlace> resize_place_;

    // The last button press seen on the view, for starting a move-drag from it.
    struct Press {
        guint button = 0;
        double x_root = 0, y_root = 0;
        guint32 time = 0;
    };
    std::optional<Press> last_press_;
    guint drag_timer_ = 0;
    // A select's pop-up list is open; the focus it takes is not reported.
    bool option_menu_open_ = false;
    bool option_menu_seen_ = false;
    int option_menu_polls_ = 0;
    guint focus_watch_ = 0;
    std::optional<bool> reported_focus_;
    guint drag_button_ = 0;
};

// All monitors of the default display, in physical pixels.
std::vector<Monitor> list_monitors();

}  // namespace quillet::fw::gtk
