#pragma once
// Media addresses sent by the AI service: a path becomes a full address on the service's base.
#include <string>
#include <string_view>

namespace quillet::ai_chat {

// "" for an empty text; an address starting with "http://", "https://" or "data:" (exact case)
// as it is; anything else, its leading "/" removed, joined to the service base address.
std::string absolutize_media_url(std::string_view text);

}  // namespace quillet::ai_chat
