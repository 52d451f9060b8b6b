#pragma once
// Simulated pet events: with no live source of pet events, the desktop actions and the tray
// build one of a fixed kind and send it to the pages as "pet-event".
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "framework/app.hpp"

namespace quillet::media {

// The payload of "pet-event", its keys in this order: id, relatedEventIds, eventType, petName,
// message, occurredAt, confidence, source, evidenceUrl, evidence, reviewStatus.
ojson simulated_pet_event(std::string_view kind, std::uint64_t occurred_at_ms);

// Builds the event of kind at the current time, shows the window "main" when it exists (without
// focus; a failure is ignored) and emits "pet-event" to every page. The only failure is that of
// the emit.
Status simulate_pet_event(fw::App& app, std::string_view kind);

}  // namespace quillet::media
