// What WebKit costs before any page of ours: a transparent GTK window holding one web view with
// an empty page, drawn the way the program draws (composited; on software GL with Skia's CPU
// painting and llvmpipe on the drawing thread, the web-browser cache model). Given a page, it
// shows that page instead: the reference pages that draw the pet the cheapest clean way
// (bench/pet_reference.html). The pet window benchmark compares against both.
// Usage: webview_floor [PAGE_URI]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // The program sets these only where GL is software rendered, as it is on these machines.
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
    setenv("LP_NUM_THREADS", "0", 0);
    gtk_init(&argc, &argv);
    webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                       WEBKIT_CACHE_MODEL_WEB_BROWSER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "webview floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 280, 280);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
        gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);

    WebKitSettings* settings = webkit_settings_new_with_settings(
        "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS,
        // A reference page reads its frames from files next to it and renders them on canvases.
        "allow-file-access-from-file-urls", TRUE, "allow-universal-access-from-file-urls", TRUE,
        nullptr);
    GtkWidget* view = webkit_web_view_new_with_settings(settings);
    g_object_unref(settings);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    if (argc > 1)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>floor</title>",
                                  nullptr);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
