// The program: the desktop backend, the build-time configuration and start-up.
#include "config/app_config.hpp"
#include "framework/gtk/gtk_backend.hpp"
#include "net/http_client.hpp"
#include "shell/startup.hpp"

namespace quillet {

int program_entry(int argc, char** argv) {
    RunOptions options;
    // The toolkit is opened only once this process holds the single-instance guard.
    options.make_backend = [&] { return fw::gtk::create_backend(argc, argv); };
    options.build_context = []() -> Result<fw::AppContext> {
        auto context = config::create_app_context();
        // Release downloads trust the same extra CA bundle as the service clients.
        context.updater.extra_ca_file = net::extra_ca_file();
        return context;
    };
    return run(std::move(options));
}

}  // namespace quillet

int main(int argc, char** argv) { return quillet::program_entry(argc, argv); }
