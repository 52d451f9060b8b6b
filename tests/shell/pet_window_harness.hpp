#pragma once
// An application on the memory backend with the pet window "main" (280 x 280 at 100,100 on a
// 1920 x 1040 work area), the test thread acting as the event loop.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/memory/memory_backend.hpp"

namespace quillet::testing {

struct PetWindowHarness {
    std::shared_ptr<fw::memory::MemoryWorld> world = std::make_shared<fw::memory::MemoryWorld>();
    fw::memory::MemoryBackend* backend = nullptr;
    std::shared_ptr<fw::App> app;
    fw::WindowPtr window;

    explicit PetWindowHarness(bool with_window = true) {
        auto memory = std::make_unique<fw::memory::MemoryBackend>(world);
        backend = memory.get();
        fw::WindowConfig config;
        config.label = "main";
        config.url = "index.html";
        config.inner_size = {280, 280};
        fw::AppContext context;
        context.product_name = "Quillet";
        context.windows = {config};
        app = std::make_shared<fw::App>(std::move(memory), std::move(context));
        if (with_window) window = *app->build_window(config);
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

}  // namespace quillet::testing
