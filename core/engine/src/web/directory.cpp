/*
 * Signs handle changes and posts them to the directory, fetches lookups, and reads a held handle
 * out of parsed JSON. A removal runs from handle_action_task through post_handle_action to
 * handle_action_body, which signs the text made by handle_action_statement. Statement and body are
 * filled from the same action, identity and stamp, so a receiver can rebuild the signed text from
 * the body. Lookups are not signed, and their status is left to the caller.
 */
#include "web/directory.h"

#include "identity/id_text.h"
#include "task/blocking.h"
#include "text/text_rules.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "web/abuse_report.h"
#include "web/requests.h"

namespace tolvenar::web {
namespace {

constexpr std::string_view HANDLE_ACTION_LABEL = "tolvenar-usuario/1";

// Maps the service's word to an error: {"error":"ocupado"} gives HandleTaken. A body that does not
// parse, is not an object or holds an unknown word ends as DirectoryUnavailable.
CoreError refusal_error(std::string_view body) {
    const auto tree = util::parse_json_tree(body);
    if (tree && tree->kind == util::JsonValue::Kind::Object) {
        for (const util::JsonMember& member : tree->members) {
            // An "error" member that is not a string is passed over and the search goes on; the
            // first string one decides.
            if (member.key != "error" || member.value.kind != util::JsonValue::Kind::String) continue;
            const std::string& word = member.value.text;
            if (word == "ocupado") return CoreError(CoreError::Kind::HandleTaken);
            if (word == "formato") return CoreError(CoreError::Kind::HandleFormat);
            if (word == "reservado") return CoreError(CoreError::Kind::HandleReserved);
            break;
        }
    }
    return CoreError(CoreError::Kind::DirectoryUnavailable);
}

}  // namespace

// Takes null, an object with "usuario" and "visible", or a pair in that order, such as ["ana",
// true]. Null is a success with no handle, while a wrong shape is an error.
Result<std::optional<HeldHandle>, std::string> read_held_handle(const util::JsonValue& value) {
    using Kind = util::JsonValue::Kind;
    if (value.kind == Kind::Null) return std::optional<HeldHandle>{};
    // Both point into `value`; nothing is copied until the checks have passed.
    const util::JsonValue* name = nullptr;
    const util::JsonValue* visible = nullptr;
    if (value.kind == Kind::Object) {
        for (const util::JsonMember& member : value.members) {
            // Picks which of the two pointers this member fills. Unknown keys are skipped, and a
            // pointer already set means that the key came twice.
            const util::JsonValue** slot = member.key == "usuario"   ? &name
                                           : member.key == "visible" ? &visible
                                                                     : nullptr;
            if (!slot) continue;
            if (*slot) return fail(std::string("a held handle member given twice"));
            *slot = &member.value;
        }
    } else if (value.kind == Kind::Array && value.items.size() == 2) {
        name = &value.items[0];
        visible = &value.items[1];
    } else {
        return fail(std::string("a held handle is neither null, an object nor a pair"));
    }
    if (!name || !visible) return fail(std::string("a held handle member is missing"));
    // The name may be null, which leaves held.name as constructed; "visible" must be a boolean.
    if ((name->kind != Kind::String && name->kind != Kind::Null) || visible->kind != Kind::Bool)
        return fail(std::string("a held handle member of the wrong type"));
    HeldHandle held;
    if (name->kind == Kind::String) held.name = name->text;
    held.visible = visible->boolean;
    return std::optional<HeldHandle>(std::move(held));
}

std::string handle_action_statement(const HandleAction& action, const identity::UserId& device, std::uint64_t stamp) {
    const std::string id = identity::id_text(device);
    const std::string hora = std::to_string(stamp);
    // The order of the parts is signed, so changing it changes the signature. Visibility is "1" or
    // "0" here but a JSON boolean in the body.
    return statement_text({HANDLE_ACTION_LABEL, action.action, action.name, action.visible ? "1" : "0", id, hora});
}

std::string handle_action_body(const identity::IdentityKey& identity, const HandleAction& action,
                               std::uint64_t stamp) {
    const std::string statement = handle_action_statement(action, identity.user_id(), stamp);
    nlohmann::json body = nlohmann::json::object();
    body["accion"] = action.action;
    body["firma"] = statement_signature_hex(identity, statement);
    body["hora"] = stamp;
    body["id"] = identity::id_text(identity.user_id());
    body["usuario"] = action.name;
    body["visible"] = action.visible;
    return compact_json(body);
}

Result<void, CoreError> post_handle_action(const util::PageEndpoint& directory, const identity::IdentityKey& identity,
                                           const HandleAction& action, const util::StopCheck* stop) {
    const std::string body = handle_action_body(identity, action, util::take_stamp());
    const PostAnswer answer = TRY(post_json(directory, "", body, stop));
    // Any 2xx is success here, unlike post_report, which takes only 200. Transport errors return
    // through TRY and never reach refusal_error.
    if (answer.status >= 200 && answer.status <= 299) return {};
    return fail(refusal_error(answer.body));
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> handle_action_task(std::shared_ptr<const identity::IdentityKey> identity,
                                         std::function<void(HandleRemoved)> report) {
    // The job owns a share of the identity, so the key stays alive while the request runs,
    // whatever the caller does with its own.
    std::function<Result<void, CoreError>(const util::StopCheck&)> job =
        [identity = std::move(identity)](const util::StopCheck& stop) -> Result<void, CoreError> {
        // Resolved inside the job, so a failure here comes out as the same kind of result as a
        // failed post.
        auto directory = TRY(util::usuarios_api_url());
        const HandleAction remove{HANDLE_ACTION_REMOVE, std::string(), false};
        return post_handle_action(*directory, *identity, remove, &stop);
    };
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = run_web_request<void>(std::move(job));
    auto posted = co_await std::move(waiting);
    // Success and failure both end in this one call; only a failure carries text.
    report(posted ? HandleRemoved{} : HandleRemoved{to_text(posted.error())});
}

#pragma GCC diagnostic pop

Result<LookupAnswer, CoreError> handle_lookup_request(const util::PageEndpoint& directory, std::string_view key,
                                                      std::string_view value, const util::StopCheck* stop) {
    // Refusals carry a body, so any status is read; every answer is bounded.
    auto answer = TRY(get_answer(directory, "", std::pair(key, value), LOOKUP_ANSWER_MAX_BYTES, stop));
    // A status such as 404 is not an error here: it comes back with its body for the caller to
    // judge.
    return LookupAnswer{answer.status, std::move(answer.body)};
}

}  // namespace tolvenar::web
