/*
 * Builds a desktop tray icon from a TrayConfig and releases it again. create builds the GTK menu,
 * turns the optional RGBA icon into a pixbuf, then asks the session bus for a StatusNotifier host:
 * if one answers it makes an AppIndicator that reads the icon from a saved PNG file, otherwise it
 * makes an X11 GtkStatusIcon. Native holds the config, the menu and whichever icon object was
 * made, and its address is the user data of every signal handler, so it must live as long as those
 * handlers. Menu activations report the entry id through on_menu_event; status icon presses and
 * releases become TrayIconEvents, and a release may also pop up the menu.
 */
#include "framework/gtk/gtk_tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>

namespace quillet::fw::gtk {

// create sets indicator or status_icon according to the branch it takes; Native lives on the heap
// so its address stays fixed when the unique_ptr moves into GtkTray.
struct GtkTray::Native {
    TrayConfig config;
    GtkWidget* menu = nullptr;
    AppIndicator* indicator = nullptr;
    GtkStatusIcon* status_icon = nullptr;
};

namespace {

// Expects tightly packed 8-bit RGBA with alpha: a 16x16 image has a 64-byte row stride and 1024
// bytes in all.
GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    if (!image.valid()) return nullptr;
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
        static_cast<int>(image.height), static_cast<int>(image.width * 4));
    // The pixbuf holds its own reference to the bytes, so this reference can go.
    g_bytes_unref(bytes);
    return pixbuf;
}

void on_item_activate(GtkMenuItem* item, gpointer data) {
    auto* native = static_cast<GtkTray::Native*>(data);
    // Separators carry no id, so only entries built with one reach on_menu_event.
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quillet-id"));
    if (native->config.on_menu_event && id) native->config.on_menu_event(id);
}

GtkWidget* build_menu(GtkTray::Native* native) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : native->config.menu.entries) {
        GtkWidget* item = nullptr;
        if (entry.kind == MenuEntry::Kind::Separator) {
            item = gtk_separator_menu_item_new();
        } else {
            item = gtk_menu_item_new_with_label(entry.text.c_str());
            gtk_widget_set_sensitive(item, entry.enabled);
            // The copied id is freed with g_free when the item is destroyed.
            g_object_set_data_full(G_OBJECT(item), "quillet-id", g_strdup(entry.id.c_str()),
                                   g_free);
            g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), native);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    }
    gtk_widget_show_all(menu);
    // Takes ownership of the floating menu; the destructor destroys it and then drops this
    // reference.
    g_object_ref_sink(menu);
    return menu;
}

TrayIconEvent icon_event(const GdkEventButton* button) {
    TrayIconEvent event;
    event.kind = button->type == GDK_2BUTTON_PRESS ? TrayIconEvent::Kind::DoubleClick
                                                   : TrayIconEvent::Kind::Click;
    // Button 3 maps to Right, 2 to Middle, and any other button to Left.
    event.button = button->button == 3   ? MouseButton::Right
                   : button->button == 2 ? MouseButton::Middle
                                         : MouseButton::Left;
    event.button_state =
        button->type == GDK_BUTTON_RELEASE ? MouseButtonState::Up : MouseButtonState::Down;
    // Root coordinates are logical; at scale 2, an x_root of 100.5 becomes 201.
    int scale = button->window ? gdk_window_get_scale_factor(button->window) : 1;
    event.position = {static_cast<int32_t>(button->x_root * scale),
                      static_cast<int32_t>(button->y_root * scale)};
    return event;
}

gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
    auto* native = static_cast<GtkTray::Native*>(data);
    // Triple presses return FALSE and are not reported, so other handlers still see them.
    if (button->type == GDK_3BUTTON_PRESS) return FALSE;
    if (native->config.on_icon_event) native->config.on_icon_event(icon_event(button));
    return TRUE;
}

gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* button, gpointer data) {
    auto* native = static_cast<GtkTray::Native*>(data);
    if (native->config.on_icon_event) native->config.on_icon_event(icon_event(button));
    // The menu opens on the release of button 3, or of button 1 when show_menu_on_left_click is
    // set.
    bool open_menu =
        button->button == 3 || (button->button == 1 && native->config.show_menu_on_left_click);
    if (open_menu && native->menu)
        gtk_menu_popup_at_pointer(GTK_MENU(native->menu), reinterpret_cast<GdkEvent*>(button));
    return TRUE;
}

}  // namespace

bool status_notifier_host_present() {
    // Without a session bus address GLib would try to start a bus; there is no host then.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // An unset or empty address returns false without contacting the bus.
    if (!address || !*address) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Waits at most 500 ms; on error or timeout reply is null and the result stays false.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, nullptr);
    bool present = false;
    if (reply) {
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        present = owned;
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return present;
}

GtkTray::GtkTray(std::unique_ptr<Native> native) : native_(std::move(native)) {}

GtkTray::~GtkTray() {
    if (native_->indicator) {
        // Made passive before the last reference is dropped, so the host stops showing the item.
        app_indicator_set_status(native_->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(native_->indicator);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (native_->status_icon) {
        gtk_status_icon_set_visible(native_->status_icon, FALSE);
        g_object_unref(native_->status_icon);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (native_->menu) {
        gtk_widget_destroy(native_->menu);
        g_object_unref(native_->menu);
    }
}

bool GtkTray::uses_status_notifier() const { return native_->indicator != nullptr; }

Result<std::unique_ptr<GtkTray>> GtkTray::create(TrayConfig config,
                                                 const std::filesystem::path& icon_folder) {
    auto native = std::make_unique<Native>();
    native->config = std::move(config);
    native->menu = build_menu(native.get());
    GdkPixbuf* pixbuf = native->config.icon ? pixbuf_of(*native->config.icon) : nullptr;

    if (status_notifier_host_present()) {
        // The host reads the icon from a file by name.
        std::string icon_name;
        if (pixbuf) {
            std::error_code error;
            std::filesystem::create_directories(icon_folder, error);
            icon_name = "quillet-tray-" + native->config.id;
            auto file = icon_folder / (icon_name + ".png");
            // If the folder or the PNG cannot be written, the indicator is created with an empty
            // icon name.
            if (error || !gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr))
                icon_name.clear();
        }
        // The indicator id is prefixed with "quillet-"; the icon name refers to a file in
        // icon_folder.
        native->indicator = app_indicator_new_with_path(
            ("quillet-" + native->config.id).c_str(), icon_name.c_str(),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
        app_indicator_set_title(native->indicator, native->config.title.c_str());
        app_indicator_set_menu(native->indicator, GTK_MENU(native->menu));
        app_indicator_set_status(native->indicator, APP_INDICATOR_STATUS_ACTIVE);
    } else {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        native->status_icon =
            pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf) : gtk_status_icon_new();
        gtk_status_icon_set_tooltip_text(native->status_icon, native->config.tooltip.c_str());
        gtk_status_icon_set_title(native->status_icon, native->config.title.c_str());
        // No gtk_status_icon_set_name: it re-creates the docking icon's window, and when the
        // tray has begun to embed it GDK reports a thaw without a freeze (the icon's class
        // name stays the program's).
        g_signal_connect(native->status_icon, "button-press-event", G_CALLBACK(on_icon_press),
                         native.get());
        g_signal_connect(native->status_icon, "button-release-event", G_CALLBACK(on_icon_release),
                         native.get());
        gtk_status_icon_set_visible(native->status_icon, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    // Dropped in both branches; the local reference is not used after this point.
    if (pixbuf) g_object_unref(pixbuf);
    return std::unique_ptr<GtkTray>(new GtkTray(std::move(native)));
}

}  // namespace quillet::fw::gtk
