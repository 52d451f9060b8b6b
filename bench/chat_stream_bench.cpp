// Benchmark of the chat worker: events per second from a fast stream through the worker to
// the pages (memory backend), and the latency from a line leaving the server to its event
// reaching a page. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ai_chat/chat_stream.hpp"
#include "framework/memory/memory_backend.hpp"
#include "net/http_client.hpp"
#include "standin.hpp"

namespace fw = quillet::fw;
namespace standin = quillet::standin;
using Clock = std::chrono::steady_clock;

namespace {

// Both the paced generator and the reader stamp times with this same steady clock in one process,
// so their differences give latency.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// One memory app with a hidden pet-chat window plus fresh auth and chat state; each benchmark
// block builds its own, so events from one block are never counted in the other.
struct Rig {
    std::shared_ptr<fw::memory::MemoryWorld> world = std::make_shared<fw::memory::MemoryWorld>();
    fw::memory::MemoryBackend* loop = nullptr;
    std::shared_ptr<fw::App> app;
    std::shared_ptr<quillet::account::AuthState> auth =
        std::make_shared<quillet::account::AuthState>();
    std::shared_ptr<quillet::ai_chat::AiChatState> state =
        std::make_shared<quillet::ai_chat::AiChatState>();

    // Copies the world and app shared pointers and the backend pointer out of a MemoryApp that
    // exists only inside this constructor.
    Rig() {
        fw::AppContext context;
        context.windows = {fw::memory::hidden_window("pet-chat", "chat.html")};
        fw::memory::MemoryApp memory(std::move(context));
        world = memory.world;
        loop = memory.backend;
        app = memory.app;
    }
    // Counts the messages delivered to pet-chat, read under the world's mutex, which also guards
    // the window records the reader walks below.
    std::size_t received() {
        std::lock_guard lock(world->mutex);
        return world->windows["pet-chat"].received.size();
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults are 20000 content lines for throughput and 300 probes for latency.
    int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    int probes = argc > 2 ? std::atoi(argv[2]) : 300;

    standin::Standin service({});
    if (!service.start()) return 1;
    quillet::net::ClientProfiles clients;
    clients.ai_base_url = service.base_url();
    std::string token = service.issue_token("bench");

    // Throughput: every line a content piece, sent as fast as the socket takes them.
    {
        Rig rig;
        (void)rig.auth->token().write([&](std::optional<std::string>& t) { t = token; });
        // The generator sends a line while the count is above 0, [DONE] when it reaches 0, then
        // ends the stream: lines = 2 sends line, line, [DONE].
        auto left = std::make_shared<int>(lines);
        standin::Reply fast;
        fast.content_type = "text/event-stream";
        std::string line = standin::chat_delta_line("喵喵喵，今天也要好好休息哦") + "\n";
        fast.generator = [left, line]() -> std::optional<std::string> {
            if (*left < 0) return std::nullopt;
            return (*left)-- == 0 ? std::string("data: [DONE]\n") : line;
        };
        // Scripting POST /chat replaces the reply of the previous block.
        service.script("POST /chat", fast);
        auto start = Clock::now();
        (void)quillet::ai_chat::start_pet_ai(clients, {}, rig.app, rig.auth, rig.state, "bench",
                                             "q", "conv", "", {}, {});
        // Waits up to 120 s for at least lines + 1 received events; on timeout the figure uses
        // whatever arrived.
        rig.loop->pump_until([&] { return rig.received() >= static_cast<std::size_t>(lines) + 1; },
                             std::chrono::seconds(120));
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("throughput: %zu events in %.3f s = %.0f events/s\n", rig.received(), seconds,
                    rig.received() / seconds);
    }

    // Latency: lines 2 ms apart, each carrying the time it was handed to the socket.
    {
        Rig rig;
        (void)rig.auth->token().write([&](std::optional<std::string>& t) { t = token; });
        auto left = std::make_shared<int>(probes);
        standin::Reply paced;
        paced.content_type = "text/event-stream";
        paced.generator = [left]() -> std::optional<std::string> {
            if (*left < 0) return std::nullopt;
            if ((*left)-- == 0) return std::string("data: [DONE]\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Sleeps before stamping, so the nanosecond text records the moment the line is handed
            // to the socket, after its 2 ms gap.
            return standin::chat_delta_line(std::to_string(now_ns())) + "\n";
        };
        service.script("POST /chat", paced);
        (void)quillet::ai_chat::start_pet_ai(clients, {}, rig.app, rig.auth, rig.state, "lat", "q",
                                             "conv", "", {}, {});
        std::vector<double> micros;
        std::size_t seen = 0;
        // Each pump waits up to 10 s for anything new, and one arrival stamp serves the whole
        // batch, so events that arrive together share a time.
        while (seen < static_cast<std::size_t>(probes) + 1) {
            rig.loop->pump_until([&] { return rig.received() > seen; }, std::chrono::seconds(10));
            long long arrived = now_ns();
            std::lock_guard lock(rig.world->mutex);
            auto& got = rig.world->windows["pet-chat"].received;
            // Nothing new after the wait ends the measurement.
            if (got.size() <= seen) break;
            for (; seen < got.size(); ++seen) {
                const auto& payload = got[seen]["payload"];
                // Only delta events are timed: sent at 1,000,000 ns and read at 1,250,000 ns gives
                // 250 us.
                if (got[seen]["event"] != "ai-chat-delta") continue;
                micros.push_back((arrived - std::stoll(payload["delta"].get<std::string>())) /
                                 1000.0);
            }
        }
        std::sort(micros.begin(), micros.end());
        if (!micros.empty()) {
            // Picks index floor(q * n) clamped to n - 1: with 300 samples, q = 0.99 gives index
            // 297.
            auto at = [&](double q) {
                return micros[std::min(micros.size() - 1, std::size_t(q * micros.size()))];
            };
            std::printf(
                "line-to-event latency over %zu lines: p50 %.0f us, p90 %.0f us, p99 %.0f us, max "
                "%.0f us\n",
                micros.size(), at(0.5), at(0.9), at(0.99), micros.back());
        }
    }
    service.stop();
    return 0;
}
