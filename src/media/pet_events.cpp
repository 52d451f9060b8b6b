/*
 * Builds the "pet-event" payload for a simulated event. The kind picks a message and confidence
 * from a fixed table, and an unknown kind gets a generic entry. simulate_pet_event stamps the
 * event with the current wall-clock time, shows the main window and emits it.
 */
#include "media/pet_events.hpp"

#include <array>
#include <charconv>
#include <chrono>
#include <cstdlib>

namespace quillet::media {

namespace {

struct KindText {
    std::string_view kind;
    std::string_view message;
    float confidence;
};

constexpr std::array kKinds{
    KindText{"eat", "团子刚刚去吃饭啦", 0.96f},
    KindText{"drink", "团子刚刚喝过水啦", 0.93f},
    KindText{"litter", "团子刚刚进入了猫砂盆", 0.92f},
    KindText{"sleep", "团子找了个舒服的地方睡觉了", 0.91f},
    KindText{"move", "团子正在房间里活动", 0.88f},
    KindText{"groom", "团子正在认真梳理毛发", 0.89f},
    KindText{"play", "团子现在玩得很开心", 0.94f},
    KindText{"alert", "团子可能需要你的关注", 0.87f},
};
constexpr KindText kOtherKind{"", "团子有一条新动态", 0.9f};

// Linear search. An unknown or empty kind gets kOtherKind, yet the event still carries that kind
// as its eventType and in its id.
const KindText& text_of(std::string_view kind) {
    for (const auto& entry : kKinds) {
        if (entry.kind == kind) return entry;
    }
    return kOtherKind;
}

// The JSON number that prints as the shortest decimal form reading back to value as a
// single-precision float (0.96f is written 0.96, not 0.9599999785423279).
double float_for_json(float value) {
    std::array<char, 32> text{};
    // One byte is held back so the terminator that strtod needs always fits after the shortest
    // round-trip form, such as "0.96".
    auto end = std::to_chars(text.data(), text.data() + text.size() - 1, value).ptr;
    *end = '\0';
    return std::strtod(text.data(), nullptr);
}

std::uint64_t unix_millis_now() {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    // A clock set before the epoch gives a negative count. It is clamped to 0 so the unsigned cast
    // cannot wrap.
    return since < 0 ? 0 : static_cast<std::uint64_t>(since);
}

}  // namespace

ojson simulated_pet_event(std::string_view kind, std::uint64_t occurred_at_ms) {
    const KindText& text = text_of(kind);
    ojson event = ojson::object();
    // Kind "eat" at 5000 ms gives "simulation-eat-5000". Two events of one kind in the same
    // millisecond share an id.
    event["id"] = "simulation-" + std::string(kind) + "-" + std::to_string(occurred_at_ms);
    event["relatedEventIds"] = ojson::array();
    event["eventType"] = std::string(kind);
    event["petName"] = "团子";
    event["message"] = std::string(text.message);
    event["occurredAt"] = occurred_at_ms;
    event["confidence"] = float_for_json(text.confidence);
    event["source"] = "simulation";
    event["evidenceUrl"] = nullptr;
    event["evidence"] = ojson::array();
    event["reviewStatus"] = "simulation";
    return event;
}

Status simulate_pet_event(fw::App& app, std::string_view kind) {
    ojson event = simulated_pet_event(kind, unix_millis_now());
    if (auto window = app.get_window("main")) (void)window->show();
    return app.emit("pet-event", event);
}

}  // namespace quillet::media
