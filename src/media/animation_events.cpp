#include "media/animation_events.hpp"

#include <array>
#include <thread>

#include "base/utf8_bom.hpp"
#include "net/http_client.hpp"
#include "net/json_read.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::media {

namespace {

constexpr std::array<std::string_view, 5> kTextKeys{"type", "petIdentityId", "animationVersion",
                                                    "jobId", "action"};

// Sets key of event from value when it has the key's type.
bool take(ojson& event, std::size_t position, const ojson& value) {
    if (position < kTextKeys.size()) {
        if (!value.is_string()) return false;
        event[std::string(kTextKeys[position])] = value.get<std::string>();
    } else {
        if (!value.is_boolean()) return false;
        event["complete"] = value.get<bool>();
    }
    return true;
}

// "data: ..." lines of the body until it ends or a read fails (a line longer than the bound
// is a read failure). One byte-order mark before the first line is skipped; the line reader
// joins it whole however the network split it.
void stream_lines(const fw::AppHandle& app, net::HttpResponse& response,
                  const AnimationEventsOptions& options) {
    for (bool first = true;; first = false) {
        auto line = response.read_line(options.max_line_bytes);
        if (!line || !*line || !net::is_valid_utf8(**line)) return;
        std::string_view text = **line;
        if (first) text = base::without_utf8_bom(text);
        if (text.starts_with("data: ")) {
            if (auto event = parse_animation_ready_event(text.substr(6)))
                (void)app->emit(kAnimationReadyEvent, *event);
        }
    }
}

}  // namespace

std::optional<ojson> parse_animation_ready_event(std::string_view json_text) {
    // Nesting deeper than the shared reader's bound (128 levels) makes the line unreadable. A
    // key given twice counts only among the six keys read; other values are skipped unread.
    static const net::ReadKeys kKeys{{{"type", {}},
                                      {"petIdentityId", {}},
                                      {"animationVersion", {}},
                                      {"jobId", {}},
                                      {"action", {}},
                                      {"complete", {}}}};
    auto parsed = net::parse_json_strict(json_text, kKeys);
    if (!parsed) return std::nullopt;
    ojson event = ojson::object();
    for (auto key : kTextKeys) event[std::string(key)] = "";
    event["complete"] = false;
    if (parsed->is_object()) {
        for (std::size_t i = 0; i <= kTextKeys.size(); ++i) {
            std::string key(i < kTextKeys.size() ? kTextKeys[i] : "complete");
            if (const auto* value = net::find_key(*parsed, key); value && !take(event, i, *value))
                return std::nullopt;
        }
        return event;
    }
    if (parsed->is_array() && parsed->size() <= kTextKeys.size() + 1) {
        for (std::size_t i = 0; i < parsed->size(); ++i) {
            if (!take(event, i, (*parsed)[i])) return std::nullopt;
        }
        return event;
    }
    return std::nullopt;
}

void watch_animation_events(const fw::AppHandle& app, const account::AuthState& auth,
                            const AnimationEventsOptions& options) {
    while (!options.keep_going || options.keep_going()) {
        auto token = auth.token().read();
        if (!token) {
            std::this_thread::sleep_for(options.signed_out_wait);
            continue;
        }
        auto client = net::build_http_client(options.stream);
        net::HttpRequest request;
        request.url = options.ai_base_url + "/api/pet-animation-events";
        request.headers.emplace_back("Authorization",
                                     net::bearer(std::string(net::trim_unicode(*token))));
        auto response = client.send(request);
        if (!response || (response->status() >= 400 && response->status() <= 599)) {
            std::this_thread::sleep_for(options.failed_wait);
            continue;
        }
        stream_lines(app, *response, options);
        response = fail("");  // drops the connection before the pause
        std::this_thread::sleep_for(options.signed_out_wait);
    }
}

void animation_events_thread(fw::AppHandle app, account::AuthState auth,
                             net::ClientProfiles clients) {
    AnimationEventsOptions options;
    options.stream = clients.animation_events;
    options.ai_base_url = clients.ai_base_url;
    watch_animation_events(app, auth, options);
}

}  // namespace quillet::media
