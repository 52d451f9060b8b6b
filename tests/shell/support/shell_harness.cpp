#include "shell/support/shell_harness.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "shell/managed_values.hpp"

namespace quillet::testing {

fw::RgbaImage shell_test_icon() {
    fw::RgbaImage icon;
    icon.width = 2;
    icon.height = 2;
    icon.rgba.assign(16, 0xff);
    return icon;
}

fw::AppContext shell_test_context() {
    fw::AppContext context;
    context.product_name = "Quillet";
    context.version = "0.1.26";
    context.identifier = "app.quillet.pet";
    auto hidden = [](std::string label, std::string url, fw::LogicalSize size) {
        auto config = fw::memory::hidden_window(std::move(label), std::move(url));
        config.inner_size = size;
        return config;
    };
    context.windows = {hidden("main", "index.html", {280, 280}),
                       hidden("live", "live.html", {800, 600}),
                       hidden("pet-chat", "chat.html", {430, 620})};
    context.permission_windows = {"main", "live", "pet-chat"};
    context.default_icon = shell_test_icon();
    return context;
}

TempFolder::TempFolder() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "shell";
    for (auto& c : name)
        if (c == '/') c = '_';
    path = std::filesystem::temp_directory_path() / ("quillet-shell-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(counter++) + "-" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

ShellHarness::ShellHarness(fw::AppContext context, SetupOptions options)
    : setup(std::move(options)) {
    auto memory = std::make_unique<fw::memory::MemoryBackend>(world);
    backend = memory.get();
    world->roaming = roaming.path;
    world->local = roaming.path / "local";
    app = std::make_shared<fw::App>(std::move(memory), std::move(context));
    manage_program_values(*app, auth, setup);
    dock = app->state<DockState>();
}

void ShellHarness::create_windows() {
    for (const auto& config : app->context().windows) ASSERT_TRUE(app->build_window(config));
}

fw::memory::MemoryWorld::WindowRecord ShellHarness::window(const std::string& label) {
    std::lock_guard lock(world->mutex);
    return world->windows[label];
}

std::vector<std::string> ShellHarness::log() {
    std::lock_guard lock(world->mutex);
    return world->log;
}

std::vector<std::string> ShellHarness::log_with_prefix(const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& entry : log())
        if (entry.starts_with(prefix)) out.push_back(entry);
    return out;
}

std::vector<std::string> ShellHarness::event_names(const std::string& label) {
    std::vector<std::string> names;
    for (auto& [name, payload] : fw::memory::events_received(*world, label)) names.push_back(name);
    return names;
}

}  // namespace quillet::testing
