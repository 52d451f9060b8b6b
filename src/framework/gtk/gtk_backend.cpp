#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro clashes with quillet::Status
#include <gtk/gtk.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "base/posix_io.hpp"
#include "framework/app.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "framework/gtk/gtk_tray.hpp"
#include "framework/gtk/gtk_window.hpp"
#include "framework/gtk/page_schemes.hpp"
#include "framework/gtk/program_file.hpp"
#include "framework/gtk/x11_key_presses.hpp"
#include "framework/gtk/xdg_autostart.hpp"
#include "framework/gtk/xdg_paths.hpp"
#include "framework/origin.hpp"

namespace quillet::fw::gtk {

namespace {

constexpr const char* kMessageHandler = "quillet";
constexpr const char* kAutomationFlag = "--automation";
// Composited drawing for every view: the non-composited path leaves earlier frames behind in
// the transparent areas of the pet window.
constexpr WebKitHardwareAccelerationPolicy kAccelerationPolicy =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;

// Delivers one message to the page: the JSON text travels as an argument, never as script.
constexpr const char* kReceiveScript =
    "if (typeof window.__quilletReceive === 'function') window.__quilletReceive(JSON.parse(m));";

[[noreturn]] void fatal_start(const std::string& message) {
    std::fprintf(stderr, "Quillet cannot start: %s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// GTK's file dialog moves the focus to its location entry (Ctrl+L, or typing a path) before the
// entry is realized; keys that reach it in that moment make GTK report a failed assertion on
// its own widget. Only that report is dropped: GTK's other criticals are passed on.
bool file_dialog_entry_unrealized() {
    GList* windows = gtk_window_list_toplevels();
    bool found = false;
    for (GList* item = windows; item && !found; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        if (!GTK_IS_FILE_CHOOSER_DIALOG(window)) continue;
        GtkWidget* focus = gtk_window_get_focus(window);
        found = focus && !gtk_widget_get_realized(focus);
    }
    g_list_free(windows);
    return found;
}

void on_gtk_critical(const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer) {
    if (message && std::strstr(message, "WIDGET_REALIZED_FOR_EVENT") &&
        file_dialog_entry_unrealized())
        return;
    g_log_default_handler(domain, level, message, nullptr);
}

std::string dump(const ojson& value) {
    return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

bool is_remote_address(const std::string& url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

// The address a window loads: a remote address as it is, an embedded page under the program's
// origin.
Result<std::string> address_of(const std::string& url) {
    if (is_remote_address(url)) return url;
    if (url.find("://") != std::string::npos) return fail("unsupported window address: " + url);
    return std::string(kPageOrigin) + "/" + (url.starts_with('/') ? url.substr(1) : url);
}

class GtkBackend;

// A call's reply handle, released on the loop thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
};

struct ViewInfo {
    std::string label;
    bool remote = false;
    GtkWindow* window = nullptr;
    bool shares_process = false;  // in the program pages' shared web process
    bool lost = false;            // its web process ended, not yet brought back
    GtkWindowBackend* window_backend = nullptr;
    // The page's address as last loaded: a view whose web process ended reports none.
    std::string address;
};

struct MessageTarget {
    GtkBackend* backend;
    WebKitWebView* view = nullptr;
    std::string label;
};

// The file name of the program's XDG autostart entry.
constexpr std::string_view kAutostartEntryName = "quillet.desktop";

class GtkBackend final : public Backend, public WindowHost {
  public:
    GtkBackend(std::vector<std::string> argv, bool automation)
        : argv_(std::move(argv)),
          automation_(automation),
          // Read at start, before an update can replace the file.
          program_(running_program_file()),
          loop_thread_(std::this_thread::get_id()) {
        loop_ = g_main_loop_new(nullptr, FALSE);
        g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, on_gtk_critical, nullptr);
    }

    void attach(App& app) override {
        app_ = &app;
        paths_ = std::make_unique<XdgPaths>(app.context().identifier);
        if (auto icon = app.context().default_icon; icon && icon->valid()) {
            GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
            GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(
                bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
            gtk_window_set_default_icon(pixbuf);
            g_object_unref(pixbuf);
            g_bytes_unref(bytes);
        }
        if (!app.context().product_name.empty())
            g_set_application_name(app.context().product_name.c_str());
    }

    App& app() override { return *app_; }

    Result<std::unique_ptr<WindowBackend>> create_window(const WindowConfig& config) override {
        bool remote = is_remote_address(config.url);
        auto uri = address_of(config.url);
        if (!uri) return fail(uri.error());

        // The program's pages share one web process (less memory); a remote page gets its own.
        bool shares = !remote && !config.javascript_disabled;
        WebKitWebView* view =
            make_view(config.label, config.javascript_disabled, shares ? program_view() : nullptr);

        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_role(GTK_WINDOW(window), config.label.c_str());
        ViewInfo& info = views_[view] = ViewInfo{};
        info.label = config.label;
        info.remote = remote;
        info.window = GTK_WINDOW(window);
        info.shares_process = shares;
        watch_view(view);

        auto backend = std::make_unique<GtkWindowBackend>(*this, config, GTK_WINDOW(window), view);
        views_[view].window_backend = backend.get();
        views_[view].address = *uri;
        webkit_web_view_load_uri(view, uri->c_str());
        return std::unique_ptr<WindowBackend>(std::move(backend));
    }

    Status load(WebKitWebView* view, const std::string& url) override {
        auto uri = address_of(url);
        if (!uri) return fail(uri.error());
        auto it = views_.find(view);
        if (it == views_.end()) return fail("window not found");
        // Once a window shows a remote page it never gets the program's schemes again.
        if (is_remote_address(url)) it->second.remote = true;
        it->second.address = *uri;
        webkit_web_view_load_uri(view, uri->c_str());
        return {};
    }

    int run(std::function<void()> on_start) override {
        loop_thread_ = std::this_thread::get_id();
        {
            std::lock_guard lock(quit_mutex_);
            if (quit_code_) return *quit_code_;
        }
        post(std::move(on_start));
        g_main_loop_run(loop_);
        std::lock_guard lock(quit_mutex_);
        return quit_code_.value_or(0);
    }

    void quit(int code) override {
        {
            std::lock_guard lock(quit_mutex_);
            if (!quit_code_) quit_code_ = code;
        }
        g_main_loop_quit(loop_);
    }

    void post(std::function<void()> task) override {
        bool schedule = false;
        {
            std::lock_guard lock(tasks_mutex_);
            tasks_.push_back(std::move(task));
            schedule = !drain_scheduled_;
            drain_scheduled_ = true;
        }
        if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_tasks, this, nullptr);
    }

    bool on_loop_thread() const override { return std::this_thread::get_id() == loop_thread_; }

    void send_to_page(const std::string& label, const ojson& message) override {
        WebKitWebView* view = view_of(label);
        if (!view) return;
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "m", g_variant_new_string(dump(message).c_str()));
        webkit_web_view_call_async_javascript_function(view, kReceiveScript, -1,
                                                       g_variant_builder_end(&arguments), nullptr,
                                                       nullptr, nullptr, nullptr, nullptr);
    }

    Status create_tray(TrayConfig config) override {
        std::filesystem::path icon_folder;
        if (auto local = paths_->resolve(BaseFolder::Local)) {
            icon_folder = *local / "tray";
        } else {
            icon_folder = std::filesystem::temp_directory_path() / "quillet-tray";
        }
        std::string id = config.id;
        auto tray = GtkTray::create(std::move(config), icon_folder);
        if (!tray) return fail(tray.error());
        trays_[id] = std::move(*tray);
        return {};
    }

    const PathService& paths() const override { return *paths_; }

    std::unique_ptr<KeyPressSource> key_press_source() override {
        GdkDisplay* display = gdk_display_get_default();
        return std::make_unique<X11KeyPresses>(display ? gdk_display_get_name(display) : "");
    }

    void open_dialog(const std::string& label, const OpenDialogOptions& options,
                     std::function<void(Result<std::vector<std::string>>)> done) override {
        GtkWindow* parent = nullptr;
        for (const auto& [view, info] : views_)
            if (info.label == label) parent = info.window;
        if (parent && !gtk_widget_get_visible(GTK_WIDGET(parent))) parent = nullptr;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            options.title.empty() ? nullptr : options.title.c_str(), parent,
            options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                              : GTK_FILE_CHOOSER_ACTION_OPEN,
            nullptr, nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        gtk_file_chooser_set_select_multiple(files, options.multiple);
        for (const auto& [name, extensions] : options.filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, name.c_str());
            for (const auto& extension : extensions) {
                std::string lower, upper;
                for (char c : extension) {
                    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
                if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
            }
            gtk_file_chooser_add_filter(files, filter);  // takes the floating reference
        }
        auto* callback = new std::function<void(Result<std::vector<std::string>>)>(std::move(done));
        g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response), callback);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    Status restart() override {
        if (!program_) return fail("cannot restart: " + program_.error());
        std::vector<char*> args;
        for (auto& arg : argv_) args.push_back(arg.data());
        args.push_back(nullptr);
        // The fresh program must not inherit our sockets (the single-instance listener above all).
        if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            return fail("cannot restart: " + base::errno_text(errno));
        // The file now at the program's path: an installed update has replaced the one running.
        execv(program_->c_str(), args.data());
        return fail("cannot restart: " + base::errno_text(errno));
    }

    Result<std::filesystem::path> program_path() const override { return program_; }

    Result<bool> set_autostart(bool enabled) override {
        return set_xdg_autostart(enabled, kAutostartEntryName, app_->context().product_name,
                                 program_);
    }

  private:
    WebKitWebContext* web_context() {
        if (context_) return context_;
        WebKitWebsiteDataManager* manager = nullptr;
        auto roaming = paths_->resolve(BaseFolder::Roaming);
        auto local = paths_->resolve(BaseFolder::Local);
        if (roaming && local) {
            manager = WEBKIT_WEBSITE_DATA_MANAGER(
                g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory",
                             (*roaming / "webview").c_str(), "base-cache-directory",
                             (*local / "webview").c_str(), nullptr));
        } else {
            std::fprintf(stderr, "%s: page storage will not be kept: %s\n",
                         app_->context().product_name.c_str(),
                         (!roaming ? roaming.error() : local.error()).c_str());
            manager = webkit_website_data_manager_new_ephemeral();
        }
        context_ = webkit_web_context_new_with_website_data_manager(manager);
        g_object_unref(manager);
        // The browser cache model keeps decoded pictures in memory: with the document-viewer model
        // every frame step of the pet fetched and decoded its picture again.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);
        register_page_schemes(context_, app_->context(), *paths_, [this](WebKitWebView* view) {
            auto it = views_.find(view);
            return it != views_.end() && !it->second.remote;
        });
        if (automation_) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started),
                             this);
        }
        settings_ = webkit_settings_new_with_settings(
            "hardware-acceleration-policy", kAccelerationPolicy, "enable-developer-extras", FALSE,
            "javascript-can-open-windows-automatically", FALSE, nullptr);
        policies_ =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        return context_;
    }

    // A view with a content manager of its own (carrying the page's message handler) and the
    // program's settings. With related, it joins that view's web process; WebKit lets a view
    // share a process only when it is created so.
    WebKitWebView* make_view(const std::string& label, bool javascript_disabled,
                             WebKitWebView* related) {
        WebKitWebContext* context = web_context();
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kMessageHandler, nullptr);
        auto* target = new MessageTarget{this, nullptr, label};
        g_signal_connect_data(
            content, "script-message-with-reply-received::quillet", G_CALLBACK(on_message), target,
            [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); },
            GConnectFlags{});

        WebKitSettings* settings = settings_;
        if (javascript_disabled) {
            settings = webkit_settings_new_with_settings("hardware-acceleration-policy",
                                                         kAccelerationPolicy, "enable-javascript",
                                                         FALSE, nullptr);
        }
        // A related view takes its context and automation control from the view it joins.
        auto* view = WEBKIT_WEB_VIEW(
            related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "settings",
                                   settings, "user-content-manager", content, "website-policies",
                                   policies_, nullptr)
                    : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                   settings, "user-content-manager", content, "website-policies",
                                   policies_, "is-controlled-by-automation", automation_, nullptr));
        g_object_unref(content);
        if (settings != settings_) g_object_unref(settings);
        target->view = view;
        return view;
    }

    void watch_view(WebKitWebView* view) {
        g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    }

    WebKitWebView* program_view() const {
        for (const auto& [view, info] : views_)
            if (info.shares_process) return view;
        return nullptr;
    }

    WebKitWebView* view_of(const std::string& label) const {
        for (const auto& [view, info] : views_)
            if (info.label == label) return view;
        return nullptr;
    }

    static gboolean drain_tasks(gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard lock(self->tasks_mutex_);
            batch.swap(self->tasks_);
            self->drain_scheduled_ = false;
        }
        for (auto& task : batch) task();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer data) {
        auto* target = static_cast<MessageTarget*>(data);
        GtkBackend* self = target->backend;
        std::string text;
        char* raw =
            jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
        if (raw) {
            text = raw;
            g_free(raw);
        }
        const char* uri = target->view ? webkit_web_view_get_uri(target->view) : nullptr;
        std::string origin = uri ? origin_of(uri) : std::string();

        webkit_script_message_reply_ref(reply);
        auto* pending =
            new PendingReply{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        // The reply handle belongs to the loop thread, wherever the last answer copy dies.
        std::shared_ptr<PendingReply> handle(pending, [self](PendingReply* p) {
            if (self->on_loop_thread()) {
                delete p;
            } else {
                self->post([p] { delete p; });
            }
        });
        Responder responder([self, handle](bool ok, const ojson& answer) {
            std::string reply_text = dump(ojson{{"ok", ok}, {"value", answer}});
            auto deliver = [handle, reply_text] {
                // As JSON text, which the page parses: an object handed across the process
                // boundary would arrive with its keys in no fixed order.
                JSCValue* result = jsc_value_new_string(handle->context, reply_text.c_str());
                webkit_script_message_reply_return_value(handle->reply, result);
                g_object_unref(result);
            };
            if (self->on_loop_thread()) {
                deliver();
            } else {
                self->post(std::move(deliver));
            }
        });
        self->app_->handle_page_message(target->label, origin, text, std::move(responder));
        return TRUE;
    }

    static void on_view_destroy(GtkWidget* widget, gpointer data) {
        static_cast<GtkBackend*>(data)->views_.erase(WEBKIT_WEB_VIEW(widget));
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        if (event != WEBKIT_LOAD_COMMITTED && event != WEBKIT_LOAD_FINISHED) return;
        auto it = self->views_.find(view);
        if (it == self->views_.end()) return;
        const char* uri = webkit_web_view_get_uri(view);
        if (uri && *uri) it->second.address = uri;
        self->app_->page_loaded(it->second.label, uri ? uri : "");
    }

    static void on_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                      gpointer data) {
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
        // Said on the error stream, so that a lost process shows in the program's log.
        auto* self = static_cast<GtkBackend*>(data);
        auto it = self->views_.find(view);
        std::fprintf(stderr, "Quillet: the web process of the \"%s\" page was lost (%s)\n",
                     it != self->views_.end() ? it->second.label.c_str() : "",
                     reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
        if (it != self->views_.end() && it->second.shares_process) {
            // Every view of the shared process hears of its end in turn; the pages are brought
            // back once all of them have.
            it->second.lost = true;
            if (!self->recovery_) self->recovery_ = g_idle_add(on_recover, self);
            return;
        }
        webkit_web_view_reload(view);
    }

    // Brings back the program's pages whose web process ended. When the shared process is gone,
    // every page gets a new view, made as at start (the first plain, the others related to it),
    // so that they share one web process again: a reloaded view would get one of its own. The
    // pages keep their state in their storage and the native side, so they come back as they
    // were. A page lost while the others live is reloaded alone, in a process of its own.
    static gboolean on_recover(gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        self->recovery_ = 0;
        std::vector<WebKitWebView*> lost;
        bool all_lost = true;
        for (const auto& [view, info] : self->views_) {
            if (!info.shares_process) continue;
            if (info.lost) {
                lost.push_back(view);
            } else {
                all_lost = false;
            }
        }
        if (!all_lost) {
            for (WebKitWebView* view : lost) {
                auto& info = self->views_[view];
                info.lost = false;
                info.shares_process = false;
                webkit_web_view_reload(view);
            }
            return G_SOURCE_REMOVE;
        }
        WebKitWebView* first = nullptr;
        for (WebKitWebView* old : lost) {
            ViewInfo info = self->views_[old];
            info.lost = false;
            WebKitWebView* view = self->make_view(info.label, false, first);
            if (!first) first = view;
            self->views_[view] = info;
            self->watch_view(view);
            info.window_backend->replace_view(view);  // the old view is destroyed
            if (!info.address.empty()) webkit_web_view_load_uri(view, info.address.c_str());
        }
        return G_SOURCE_REMOVE;
    }

    static void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* callback = static_cast<std::function<void(Result<std::vector<std::string>>)>*>(data);
        std::vector<std::string> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* n = names; n; n = n->next) {
                chosen.emplace_back(static_cast<char*>(n->data));
                g_free(n->data);
            }
            g_slist_free(names);
        }
        (*callback)(std::move(chosen));
        delete callback;
        g_object_unref(dialog);
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        const auto& context = self->app_->context();
        webkit_application_info_set_name(info, context.product_name.c_str());
        unsigned major = 0, minor = 0, micro = 0;
        std::sscanf(context.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, static_cast<guint64>(major),
                                            static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
    }

    // A browsing context for the automation session: a blank view in a hidden window of its
    // own; the test switches from it to the program's windows.
    static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                  self->web_context(), "settings", self->settings_,
                                                  "is-controlled-by-automation", TRUE, nullptr));
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show(GTK_WIDGET(view));
        return view;
    }

    std::vector<std::string> argv_;
    bool automation_;
    Result<std::filesystem::path> program_;
    std::thread::id loop_thread_;
    GMainLoop* loop_ = nullptr;
    App* app_ = nullptr;
    std::unique_ptr<XdgPaths> paths_;

    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    WebKitWebsitePolicies* policies_ = nullptr;
    std::map<WebKitWebView*, ViewInfo> views_;
    guint recovery_ = 0;
    std::map<std::string, std::unique_ptr<GtkTray>> trays_;

    std::mutex tasks_mutex_;
    std::deque<std::function<void()>> tasks_;
    bool drain_scheduled_ = false;

    std::mutex quit_mutex_;
    std::optional<int> quit_code_;
};

// Whether the display's EGL device renders in software (Mesa's llvmpipe or softpipe).
bool renders_in_software(EGLDisplay egl) {
    auto query_display = reinterpret_cast<PFNEGLQUERYDISPLAYATTRIBEXTPROC>(
        eglGetProcAddress("eglQueryDisplayAttribEXT"));
    auto query_device = reinterpret_cast<PFNEGLQUERYDEVICESTRINGEXTPROC>(
        eglGetProcAddress("eglQueryDeviceStringEXT"));
    EGLAttrib device = 0;
    if (!query_display || !query_device || !query_display(egl, EGL_DEVICE_EXT, &device) || !device)
        return false;
    const char* extensions = query_device(reinterpret_cast<EGLDeviceEXT>(device), EGL_EXTENSIONS);
    return extensions && std::strstr(extensions, "EGL_MESA_device_software");
}

// WebKit aborts without an EGL driver; find out first and say so. Where GL is software
// rendered, the web process paints with Skia on the CPU: painting through software GL costs
// several times more (blur, scaling and tile uploads all run in llvmpipe). And llvmpipe draws
// on the thread that asks: the pet's frames are small, and waking a raster thread per core for
// each of them cost more than the drawing.
void prepare_rendering(GdkDisplay* display) {
    EGLDisplay egl =
        eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(GDK_DISPLAY_XDISPLAY(display)));
    EGLint major = 0, minor = 0;
    if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, &major, &minor)) {
        fatal_start(
            "no EGL driver could be loaded for the display (install Mesa's EGL driver, "
            "for example the package libegl-mesa0)");
    }
    // The web processes inherit it; a value the user set is kept.
    if (renders_in_software(egl)) {
        setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
        setenv("LP_NUM_THREADS", "0", 0);
    }
    eglTerminate(egl);
}

// The media player of the web processes picks its sound output by rank. OpenAL's output, in line
// after the sound server's and ALSA's, finds no device where they found none either, and then
// prints the device errors of its own ALSA access at every start; it is left out. A rank the
// user gave it is kept.
void prepare_media() {
    std::string ranks;
    if (const char* set = std::getenv("GST_PLUGIN_FEATURE_RANK")) ranks = set;
    if (ranks.find("openalsink") != std::string::npos) return;
    ranks += ranks.empty() ? "openalsink:NONE" : ",openalsink:NONE";
    setenv("GST_PLUGIN_FEATURE_RANK", ranks.c_str(), 1);
}

}  // namespace

std::unique_ptr<Backend> create_backend(int& argc, char**& argv) {
    std::vector<std::string> original(argv, argv + argc);
    bool automation = false;
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strcmp(argv[i], kAutomationFlag) == 0) {
            automation = true;
            continue;
        }
        argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;

    // The key-press counter uses Xlib from a thread of its own.
    XInitThreads();
    // Window placement and key counting are X11 operations (XWayland serves under Wayland).
    gdk_set_allowed_backends("x11");
    g_set_prgname("quillet");
    if (!gtk_init_check(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        fatal_start(display && *display
                        ? std::string("the X display \"") + display + "\" cannot be opened"
                        : std::string("no X display is set (DISPLAY is empty); run it in a "
                                      "graphical session or under Xvfb, e.g. xvfb-run -a quillet"));
    }
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) fatal_start("an X11 display is needed");
    prepare_rendering(display);
    prepare_media();
    return std::make_unique<GtkBackend>(std::move(original), automation);
}

}  // namespace quillet::fw::gtk
