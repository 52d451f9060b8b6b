// The program: the desktop backend, the build-time configuration and start-up.
#include <cstdlib>

#include "config/app_config.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "shell/startup.hpp"
#include "shell/startup_settings.hpp"

namespace quillet {

int program_entry(int argc, char** argv) {
    // The build settings and the environment's overrides, read once and passed down.
    const StartupSettings settings = read_startup_settings(std::getenv);
    RunOptions options;
    options.setup.clients = settings.client_profiles();
    // The toolkit is opened only once this process holds the single-instance guard.
    options.make_backend = [&] { return fw::gtk::create_backend(argc, argv); };
    options.build_context = [reach = settings.reach]() -> Result<fw::AppContext> {
        auto context = config::create_app_context();
        // Release downloads reach their host as the service clients do.
        context.updater.reach = reach;
        return context;
    };
    return run(std::move(options));
}

}  // namespace quillet

int main(int argc, char** argv) { return quillet::program_entry(argc, argv); }
