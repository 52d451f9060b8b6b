/*
 * Fetches the signed-in user's pet conversation list and one conversation's history from the AI
 * service with a bearer token, maps each JSON element into PetConversation or PetChatMessage with
 * lenient lookups, and writes them as JSON for the pages. Elements that fail mapping are dropped
 * without an error. The list command then sends one manifest request per pet, in sequence on the
 * same client, to set animationReady, and a failed probe only leaves it false.
 */
#include "ai_chat/pet_conversations.hpp"

#include <array>
#include <chrono>

#include "account/token_store.hpp"
#include "net/http_status.hpp"
#include "net/service_address.hpp"
#include "net/text.hpp"

namespace quillet::ai_chat {
namespace {

// A text field under key, else under fallback when key is absent, else def.
std::string text_or(const ojson& object, std::string_view key, std::string_view fallback,
                    std::string_view def) {
    // The fallback is read only when key is absent: a present key whose value is not a string
    // gives def, e.g. {"nickname": 5, "title": "Mimi"} gives def rather than "Mimi".
    const ojson* value = net::find_key(object, key);
    if (value == nullptr && !fallback.empty()) value = net::find_key(object, fallback);
    return net::as_text(value).value_or(std::string(def));
}

// Passes an empty fallback, which the full overload treats as no fallback at all.
std::string text_or(const ojson& object, std::string_view key, std::string_view def = "") {
    return text_or(object, key, "", def);
}

// The avatar: a non-empty "avatar" text, else the url of the first "image" media item.
std::string pick_avatar(const ojson& element) {
    // An empty avatar counts as missing; then the first item typed "image" wins even when it has
    // no string url, which gives "".
    auto avatar = net::text_field(element, "avatar");
    if (avatar && !avatar->empty()) return *avatar;
    const ojson* items = net::find_key(element, "media_items");
    if (items == nullptr || !items->is_array()) return "";
    for (const ojson& item : *items) {
        auto type = net::text_field(item, "type");
        if (type && *type == "image") return net::text_field(item, "url").value_or("");
    }
    return "";
}

std::int64_t unix_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only the Authorization header is set; the method is left at the request's default.
net::HttpRequest authorized_get(const std::string& url, const std::string& token) {
    net::HttpRequest request;
    request.url = url;
    request.headers = {{"Authorization", net::bearer(std::string(net::trim_unicode(token)))}};
    return request;
}

// Only 4xx and 5xx count as failure; e.g. a 302 reply goes on to body parsing.
bool failed_status(int status) { return status >= 400 && status <= 599; }

// The conversation list: only the first of these places that is present counts.
const ojson* find_conversation_list(const ojson& reply) {
    // Presence alone decides: {"data": {"x": 1}, "list": [...]} picks the "data" object, which the
    // caller then rejects as not an array, without trying "list".
    for (const ojson* place :
         {net::find_pointer(reply, "/data/list"), net::find_pointer(reply, "/data/conversations"),
          net::find_key(reply, "data"), net::find_key(reply, "list")}) {
        if (place != nullptr) return place;
    }
    return nullptr;
}

bool manifest_ready(const ojson& manifest) {
    // The fields are looked up inside "data" when it is present, else at the top level.
    const ojson* data = net::find_key(manifest, "data");
    const ojson& s = data != nullptr ? *data : manifest;
    const ojson* bundles = net::find_key(s, "actionBundles");
    // A non-empty actionBundles object is enough alone, whatever complete says.
    if (bundles != nullptr && bundles->is_object() && !bundles->empty()) return true;
    const ojson* complete = net::find_key(s, "complete");
    // Otherwise complete must be JSON true; then a frameBundle of any value, or an actions object
    // holding every core name, makes the manifest ready.
    if (complete == nullptr || !complete->is_boolean() || !complete->get<bool>()) return false;
    if (net::find_key(s, "frameBundle") != nullptr) return true;
    const ojson* actions = net::find_key(s, "actions");
    if (actions == nullptr || !actions->is_object() || actions->empty()) return false;
    static constexpr std::array<std::string_view, 8> kCore = {"idle", "petting", "sleep", "walk",
                                                              "eat",  "drink",   "play",  "alert"};
    // Extra action names are allowed, but seven of the eight core names give false.
    for (std::string_view name : kCore) {
        if (net::find_key(*actions, name) == nullptr) return false;
    }
    return true;
}

}  // namespace

void to_json(ojson& out, const PetConversation& pet) {
    out = ojson{{"id", pet.id},
                {"name", pet.name},
                {"petIdentityId", pet.pet_identity_id},
                {"avatar", pet.avatar},
                {"petType", pet.pet_type},
                {"breed", pet.breed},
                {"animationReady", pet.animation_ready},
                {"unreadCount", pet.unread_count}};
}

void to_json(ojson& out, const PetChatMessage& message) {
    out = ojson{{"id", message.id},
                {"role", message.role},
                {"text", message.text},
                {"createdAt", message.created_at},
                {"petEventEvidence", message.pet_event_evidence.value_or(nullptr)},
                {"mediaUrl", message.media_url},
                {"mediaType", message.media_type}};
}

std::optional<PetConversation> map_server_pet_conversation(std::string_view base,
                                                           const ojson& element) {
    // conversation_id is preferred and "id" is tried only when it is absent, so a present but
    // non-string conversation_id drops the element.
    const ojson* id = net::find_key(element, "conversation_id");
    if (id == nullptr) id = net::find_key(element, "id");
    auto id_text = net::as_text(id);
    if (!id_text) return std::nullopt;
    PetConversation pet;
    pet.id = std::move(*id_text);
    // E.g. no nickname but title "Mimi" gives "Mimi"; neither gives "宠物".
    pet.name = text_or(element, "nickname", "title", "宠物");
    pet.pet_identity_id = text_or(element, "pet_identity_id");
    pet.avatar = net::absolutize_media_url(base, pick_avatar(element));
    pet.pet_type = text_or(element, "pet_type", "species", "");
    pet.breed = text_or(element, "breed");
    // A missing or unusable unread_count reads as 0.
    pet.unread_count = net::int64_field(element, "unread_count").value_or(0);
    return pet;
}

std::optional<PetChatMessage> map_server_chat_message(std::string_view base, std::size_t index,
                                                      const ojson& element) {
    auto role = net::text_field(element, "role");
    if (!role || (*role != "assistant" && *role != "user")) return std::nullopt;
    PetChatMessage message;
    // The fallback id uses the element's position in the list, skipped elements counted, e.g. the
    // fourth element gives "history-3".
    message.id = net::text_field(element, "id").value_or("history-" + std::to_string(index));
    message.role = std::move(*role);
    message.text = text_or(element, "content");
    message.created_at = net::int64_field(element, "created_at").value_or(0);
    // Evidence is copied whatever its JSON type, so a JSON null here is stored as a present null
    // value.
    if (const ojson* evidence = net::find_pointer(element, "/meta/petEventEvidence")) {
        message.pet_event_evidence = *evidence;
    }
    message.media_url = net::absolutize_media_url(base, text_or(element, "image"));
    message.media_type = text_or(element, "media_type");
    return message;
}

bool probe_animation_ready(const net::HttpClient& client, std::string_view base,
                           const std::string& token, const std::string& identity) {
    auto reply = client.send(authorized_get(std::string(base) + "/api/pet-animations/" +
                                                net::encode_path_segment(identity) + "/manifest",
                                            token));
    // Connection failure, 4xx or 5xx, an unreadable body and unparsable JSON all give false, so
    // one probe cannot fail the whole list.
    if (!reply || failed_status(reply->status())) return false;
    auto body = reply->read_all();
    if (!body) return false;
    auto manifest = net::parse_json(*body);
    return manifest && manifest_ready(*manifest);
}

Result<std::vector<PetConversation>> list_pet_conversations(
    const net::ClientProfiles& clients, const std::shared_ptr<account::AuthState>& auth) {
    auto token = account::require_token(*auth);
    if (!token) return fail(token.error());
    // This one client serves the list request and then every readiness probe.
    auto client = net::build_http_client(clients.chat);
    auto reply =
        client.send(authorized_get(clients.ai_base_url + "/api/chat/conversations", *token));
    if (!reply) return fail("无法连接 AI 服务");
    if (failed_status(reply->status())) {
        return fail("获取宠物会话失败：" + net::status_failure_text(reply->status(), reply->url()));
    }
    auto body = reply->read_all();
    if (!body) return fail("宠物会话数据格式错误");
    auto parsed = net::parse_json(*body);
    if (!parsed) return fail("宠物会话数据格式错误");
    const ojson* list = find_conversation_list(*parsed);
    // A missing or non-array list is reported as having no conversations, apart from a body that
    // cannot be read or parsed.
    if (list == nullptr || !list->is_array()) return fail("当前账号还没有宠物会话");

    std::vector<PetConversation> pets;
    for (const ojson& element : *list) {
        if (auto pet = map_server_pet_conversation(clients.ai_base_url, element))
            pets.push_back(std::move(*pet));
    }
    // Probes run one after another after all mapping, each a blocking request, so the command's
    // time grows with the number of pets.
    for (PetConversation& pet : pets) {
        // Falls back to the conversation id: e.g. id "c9" with no pet_identity_id probes the
        // manifest for "c9" and, when ready, stores "c9" as pet_identity_id.
        const std::string identity = pet.pet_identity_id.empty() ? pet.id : pet.pet_identity_id;
        if (identity.empty()) continue;
        pet.animation_ready = probe_animation_ready(client, clients.ai_base_url, *token, identity);
        if (pet.animation_ready && pet.pet_identity_id.empty()) pet.pet_identity_id = identity;
    }
    return pets;
}

Result<std::vector<PetChatMessage>> load_pet_conversation(
    const net::ClientProfiles& clients, const std::shared_ptr<account::AuthState>& auth,
    const std::string& conversation_id) {
    auto token = account::require_token(*auth);
    if (!token) return fail(token.error());
    // The trimmed id is the one sent; a blank id fails before any request.
    std::string_view id = net::trim_unicode(conversation_id);
    if (id.empty()) return fail("请先选择要对话的宠物");
    auto client = net::build_http_client(clients.chat);
    auto reply = client.send(authorized_get(
        clients.ai_base_url + "/session?conversation_id=" + net::encode_query_value(id), *token));
    if (!reply) return fail("宠物聊天记录暂时无法加载");
    if (failed_status(reply->status())) {
        return fail("宠物聊天记录加载失败：" +
                    net::status_failure_text(reply->status(), reply->url()));
    }
    auto body = reply->read_all();
    if (!body) return fail("宠物聊天记录格式异常");
    auto parsed = net::parse_json(*body);
    if (!parsed) return fail("宠物聊天记录格式异常");

    std::vector<PetChatMessage> messages;
    const ojson* list = net::find_key(*parsed, "messages");
    // A missing or non-array messages gives an empty history rather than an error, unlike the list
    // command.
    if (list != nullptr && list->is_array()) {
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (auto message = map_server_chat_message(clients.ai_base_url, i, (*list)[i])) {
                messages.push_back(std::move(*message));
            }
        }
    }
    // Only a non-empty string greeting is appended, after the whole history, as an assistant
    // message.
    auto greeting = net::text_field(*parsed, "greeting");
    if (greeting && !greeting->empty()) {
        PetChatMessage last;
        // The clock is read twice, so the greeting's id and created_at can differ by a
        // millisecond.
        last.id = "greeting-" + std::to_string(unix_millis());
        last.role = "assistant";
        last.text = std::move(*greeting);
        last.created_at = unix_millis();
        messages.push_back(std::move(last));
    }
    return messages;
}

}  // namespace quillet::ai_chat
