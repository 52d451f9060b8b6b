// What WebKit costs before any page of ours: a transparent GTK window holding one web view with
// an empty page, drawn the way the program draws (composited; on software GL with Skia's CPU
// painting and llvmpipe on the drawing thread). The pet window benchmark compares against it.
// Usage: webview_floor
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The program sets these only where GL is software rendered, as it is on these machines.
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    setenv("LP_NUM_THREADS", "0", 0);
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "webview floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 280);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, nullptr);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>floor</title>", nullptr);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
