// The floor of what drawing the pet can cost: a transparent GTK window that swaps the pet's
// frames with cairo, each frame's drop shadow drawn once at start. The pet window benchmark
// compares the program against it.
// Usage: pet_floor FRAME_FOLDER [--animate] [--step MS] [--shadowed]
//   FRAME_FOLDER holds 000.png, 001.png, ... (or 0000.png, 0001.png, ...); --animate also hops
//   the pet at the display's rate, as a state animation does; --step sets the frame period
//   (152 ms, the cat set's, by default; 42 for custom frames at 24 a second); --shadowed: the
//   frames carry their shadow (the built-in ones do), so none is added.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSide = 280;          // window and pet box, logical pixels
constexpr int kStepMs = 152;        // the cat set's step period, by default
constexpr double kShadowY = 8;      // drop-shadow(0 8px 8px rgb(0 0 0 / 16%))
constexpr double kShadowSigma = 8;  // the filter's blur length is the deviation
constexpr double kShadowAlpha = 0.16;

struct Floor {
    std::vector<cairo_surface_t*> frames;  // pet and shadow, kSide x kSide
    size_t index = 0;
    double hop = 0;
    gint64 started = 0;
    GtkWidget* window = nullptr;
};

// Three box blurs of one row or column of alpha values, close to a gaussian of kShadowSigma.
void blur_line(std::vector<float>& line) {
    const int n = static_cast<int>(line.size());
    const int radius =
        static_cast<int>(std::lround(std::sqrt(12 * kShadowSigma * kShadowSigma / 3 + 1) / 2));
    std::vector<float> out(n);
    for (int pass = 0; pass < 3; ++pass) {
        float sum = 0;
        for (int i = -radius; i <= radius; ++i) sum += (i >= 0 && i < n) ? line[i] : 0;
        for (int i = 0; i < n; ++i) {
            out[i] = sum / (2 * radius + 1);
            int drop = i - radius, add = i + radius + 1;
            if (drop >= 0) sum -= line[drop];
            if (add < n) sum += line[add];
        }
        line.swap(out);
    }
}

// The frame contained in the box, with its blurred, offset, translucent silhouette beneath it
// unless it is `shadowed` already.
cairo_surface_t* compose(cairo_surface_t* picture, bool shadowed) {
    const int w = cairo_image_surface_get_width(picture);
    const int h = cairo_image_surface_get_height(picture);
    const double scale = std::min(double(kSide) / w, double(kSide) / h);
    const double x = (kSide - w * scale) / 2, y = (kSide - h * scale) / 2;

    cairo_surface_t* pet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cairo_t* cr = cairo_create(pet);
    cairo_translate(cr, x, y);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, picture, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(pet);
    if (shadowed) return pet;

    // The silhouette's alpha, blurred along rows and then columns.
    const int stride = cairo_image_surface_get_stride(pet);
    const unsigned char* pixels = cairo_image_surface_get_data(pet);
    std::vector<float> alpha(kSide * kSide);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            alpha[r * kSide + c] = pixels[r * stride + c * 4 + 3] / 255.f;
    std::vector<float> line(kSide);
    for (int r = 0; r < kSide; ++r) {
        std::copy_n(&alpha[r * kSide], kSide, line.begin());
        blur_line(line);
        std::copy_n(line.begin(), kSide, &alpha[r * kSide]);
    }
    for (int c = 0; c < kSide; ++c) {
        for (int r = 0; r < kSide; ++r) line[r] = alpha[r * kSide + c];
        blur_line(line);
        for (int r = 0; r < kSide; ++r) alpha[r * kSide + c] = line[r];
    }
    cairo_surface_t* shadow = cairo_image_surface_create(CAIRO_FORMAT_A8, kSide, kSide);
    unsigned char* mask = cairo_image_surface_get_data(shadow);
    const int mask_stride = cairo_image_surface_get_stride(shadow);
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            mask[r * mask_stride + c] =
                static_cast<unsigned char>(std::lround(alpha[r * kSide + c] * 255));
    cairo_surface_mark_dirty(shadow);

    cairo_surface_t* frame = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
    cr = cairo_create(frame);
    cairo_set_source_rgba(cr, 0, 0, 0, kShadowAlpha);
    cairo_mask_surface(cr, shadow, 0, kShadowY);
    cairo_set_source_surface(cr, pet, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(shadow);
    cairo_surface_destroy(pet);
    return frame;
}

gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_surface(cr, floor->frames[floor->index], 0, -floor->hop);
    cairo_paint(cr);
    return TRUE;
}

gboolean on_step(gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    floor->index = (floor->index + 1) % floor->frames.size();
    gtk_widget_queue_draw(floor->window);
    return G_SOURCE_CONTINUE;
}

// A 10 px hop there and back every 0.84 s, redrawn at every display frame.
gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (!floor->started) floor->started = now;
    double phase = std::fmod((now - floor->started) / 420000.0, 2.0);
    double t = phase < 1 ? phase : 2 - phase;
    floor->hop = 10 * (0.5 - 0.5 * std::cos(t * G_PI));
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: pet_floor FRAME_FOLDER [--animate] [--step MS] [--shadowed]\n");
        return 2;
    }
    bool animate = false;
    bool shadowed = false;
    int step_ms = kStepMs;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--animate")
            animate = true;
        else if (arg == "--shadowed")
            shadowed = true;
        else if (arg == "--step" && i + 1 < argc)
            step_ms = std::max(1, std::atoi(argv[++i]));
    }
    Floor floor;
    for (int i = 0;; ++i) {
        cairo_surface_t* picture = nullptr;
        for (const char* pattern : {"/%03d.png", "/%04d.png"}) {
            char name[16];
            std::snprintf(name, sizeof name, pattern, i);
            if (picture) cairo_surface_destroy(picture);
            picture = cairo_image_surface_create_from_png((argv[1] + std::string(name)).c_str());
            if (cairo_surface_status(picture) == CAIRO_STATUS_SUCCESS) break;
        }
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(picture);
            break;
        }
        floor.frames.push_back(compose(picture, shadowed));
        cairo_surface_destroy(picture);
    }
    if (floor.frames.empty()) {
        std::fprintf(stderr, "pet_floor: no frames in %s\n", argv[1]);
        return 1;
    }
    floor.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(floor.window);
    gtk_window_set_title(window, "pet floor");
    gtk_window_set_default_size(window, kSide, kSide);
    gtk_window_set_decorated(window, FALSE);
    gtk_window_set_keep_above(window, TRUE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(floor.window)))
        gtk_widget_set_visual(floor.window, rgba);
    gtk_widget_set_app_paintable(floor.window, TRUE);
    g_signal_connect(floor.window, "draw", G_CALLBACK(on_draw), &floor);
    g_signal_connect(floor.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_timeout_add(step_ms, on_step, &floor);
    if (animate) gtk_widget_add_tick_callback(floor.window, on_tick, &floor, nullptr);
    gtk_widget_show(floor.window);
    gtk_main();
    for (auto* frame : floor.frames) cairo_surface_destroy(frame);
    return 0;
}
