#pragma once
// The shell harness with only the program's pet window "main", as the configuration makes it
// (280 x 280, at 100,100 on a 1920 x 1040 work area), built at once unless asked otherwise.
#include <string>
#include <vector>

#include "support/shell_harness.hpp"

namespace quillet::testing_support {

struct PetWindowHarness : ShellHarness {
    fw::WindowPtr window;

    explicit PetWindowHarness(bool with_window = true) : ShellHarness(pet_window_only()) {
        if (with_window) window = *app->build_window(app->context().windows.front());
    }

    // The program's configuration with its pet window alone.
    static fw::AppContext pet_window_only() {
        fw::AppContext context = config::create_app_context();
        std::erase_if(context.windows, [](const auto& w) { return w.label != "main"; });
        return context;
    }

    fw::memory::MemoryWorld::WindowRecord& record() { return world->windows["main"]; }

    void fail(const std::string& op, const std::string& text = "refused") {
        world->failures[op] = text;
    }

    // The positions set on "main", in order.
    std::vector<fw::PhysicalPosition> moves() const {
        std::vector<fw::PhysicalPosition> out;
        const std::string prefix = "main.set_outer_position ";
        for (const auto& entry : world->log) {
            if (!entry.starts_with(prefix)) continue;
            auto rest = entry.substr(prefix.size());
            auto comma = rest.find(',');
            out.push_back({std::stoi(rest.substr(0, comma)), std::stoi(rest.substr(comma + 1))});
        }
        return out;
    }

    // Operations on "main" other than the queries, in order.
    std::vector<std::string> changes() const {
        std::vector<std::string> out;
        for (const auto& entry : world->log) {
            if (entry.starts_with("main.")) out.push_back(entry);
        }
        return out;
    }
};

}  // namespace quillet::testing_support
