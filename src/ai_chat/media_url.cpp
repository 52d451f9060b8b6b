/*
 * Turns a media address from the AI service into a full one the pages can load.
 */
#include "ai_chat/media_url.hpp"

#include "net/service_address.hpp"

namespace quillet::ai_chat {

std::string absolutize_media_url(std::string_view text) {
    if (text.empty()) return "";
    if (text.starts_with("http://") || text.starts_with("https://") || text.starts_with("data:")) {
        return std::string(text);
    }
    // Every leading slash goes, e.g. "//img/a.png" becomes base + "/img/a.png"; an all-slash text
    // gives base + "/".
    auto first = text.find_first_not_of('/');
    std::string_view rest = first == std::string_view::npos ? "" : text.substr(first);
    return net::ai_service_base_url() + "/" + std::string(rest);
}

}  // namespace quillet::ai_chat
