#include "social/friend_lookup.h"

#include <utility>

#include "identity/id_text.h"
#include "task/blocking.h"
#include "text/handle.h"
#include "text/text_rules.h"
#include "util/page_links.h"
#include "util/strict_json.h"
#include "web/directory.h"

namespace tolvenar::social {
namespace {

constexpr std::string_view LOOKUP_QUERY_KEY = "usuario";
constexpr std::uint16_t LOOKUP_STATUS_FOUND = 200;
constexpr std::uint16_t LOOKUP_STATUS_NOBODY = 404;

LookupOutcome lookup_failed(CoreError::Kind kind) { return LookupFailed{to_text(CoreError(kind))}; }

// The one "id" text of a found record: an object with exactly one "id"
// string, or an array of that one string.
std::optional<std::string> found_id_text(std::string_view body) {
    auto tree = util::parse_json_tree(body);
    if (!tree) return std::nullopt;
    const util::JsonValue& value = *tree;
    const util::JsonValue* id = nullptr;
    if (value.kind == util::JsonValue::Kind::Object) {
        for (const util::JsonMember& member : value.members) {
            if (member.key != "id") continue;
            if (id) return std::nullopt;  // given twice
            id = &member.value;
        }
    } else if (value.kind == util::JsonValue::Kind::Array && value.items.size() == 1) {
        id = &value.items[0];
    }
    if (!id || id->kind != util::JsonValue::Kind::String) return std::nullopt;
    return id->text;
}

std::string lookup_ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The blocking part, on the pool: the address, the rule, the request.
LookupOutcome look_up(const std::string& typed) {
    auto directory = util::usuarios_api_url();
    if (!directory) return LookupFailed{to_text(directory.error())};
    const std::string handle = text::normalize_handle_text(typed);
    if (auto checked = text::check_handle_format(handle); !checked) return LookupFailed{to_text(checked.error())};
    auto answer = web::handle_lookup_request(**directory, LOOKUP_QUERY_KEY, handle);
    if (!answer) return LookupFailed{to_text(answer.error())};
    if (answer->status == LOOKUP_STATUS_NOBODY) return lookup_failed(CoreError::Kind::HandleNotFound);
    if (answer->status != LOOKUP_STATUS_FOUND) return lookup_failed(CoreError::Kind::DirectoryUnavailable);
    const auto id_text = found_id_text(answer->body);
    if (!id_text) return lookup_failed(CoreError::Kind::DirectoryUnavailable);
    // A broken id is the directory's fault: told as an unreachable directory.
    auto id = identity::decode_device_id(lookup_ascii_lower(text::trim_white_space(*id_text)));
    if (!id) return lookup_failed(CoreError::Kind::DirectoryUnavailable);
    return LookupFound{id->bytes()};
}

void report_lookup(task::Sender<SocialEvent>& events, const std::shared_ptr<gui::GuiContext>& context,
                   SocialEvent event) {
    (void)events.try_send(std::move(event));
    if (context) context->request_repaint();
}

}  // namespace

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<LookupOutcome> friend_lookup_task(std::string handle) {
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = task::run_blocking([handle = std::move(handle)] { return look_up(handle); });
    co_return co_await std::move(waiting);
}

asio::awaitable<void> friend_found_task(task::Sender<SocialEvent> events, std::string handle,
                                        std::shared_ptr<gui::GuiContext> context) {
    auto lookup = friend_lookup_task(handle);
    LookupOutcome outcome = co_await std::move(lookup);
    report_lookup(events, context, social_event::FriendFound{std::move(handle), std::move(outcome)});
}

asio::awaitable<void> friend_handle_task(task::Sender<SocialEvent> events, std::shared_ptr<gui::GuiContext> context,
                                         std::string handle, UserId friend_id) {
    auto lookup = friend_lookup_task(handle);
    LookupOutcome outcome = co_await std::move(lookup);
    report_lookup(events, context, social_event::HandleResult{std::move(handle), std::move(outcome), friend_id});
}

#pragma GCC diagnostic pop

}  // namespace tolvenar::social
