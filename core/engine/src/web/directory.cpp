#include "web/directory.h"

#include <curl/curl.h>

#include "identity/id_text.h"
#include "task/blocking.h"
#include "text/text_rules.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "web/abuse_report.h"
#include "web/requests.h"

namespace tolvenar::web {
namespace {

// A bound on each wait, so that a silent directory does not hold a worker.
constexpr long LOOKUP_CONNECT_SECONDS = 10;
constexpr long LOOKUP_TOTAL_SECONDS = 30;

std::size_t collect_lookup_answer(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (body->size() + n > LOOKUP_ANSWER_MAX_BYTES) return 0;  // aborts the transfer
    body->append(data, n);
    return n;
}

bool kept_as_is(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
           c == '.' || c == '_';
}

constexpr std::string_view HANDLE_ACTION_LABEL = "tolvenar-usuario/1";

CoreError refusal_error(std::string_view body) {
    const auto tree = util::parse_json_tree(body);
    if (tree && tree->kind == util::JsonValue::Kind::Object) {
        for (const util::JsonMember& member : tree->members) {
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

Result<std::optional<HeldHandle>, std::string> read_held_handle(const util::JsonValue& value) {
    using Kind = util::JsonValue::Kind;
    if (value.kind == Kind::Null) return std::optional<HeldHandle>{};
    const util::JsonValue* name = nullptr;
    const util::JsonValue* visible = nullptr;
    if (value.kind == Kind::Object) {
        for (const util::JsonMember& member : value.members) {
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

Result<void, CoreError> post_handle_action(util::PageUrl& directory, const identity::IdentityKey& identity,
                                           const HandleAction& action) {
    const std::string body = handle_action_body(identity, action, util::take_stamp());
    const PostAnswer answer = TRY(post_json(directory, "", body));
    if (answer.status >= 200 && answer.status <= 299) return {};
    return fail(refusal_error(answer.body));
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> handle_action_task(std::shared_ptr<const identity::IdentityKey> identity,
                                         std::function<void(HandleRemoved)> report) {
    auto job = [identity = std::move(identity)]() -> HandleRemoved {
        auto directory = util::usuarios_api_url();
        if (!directory) return HandleRemoved{to_text(directory.error())};
        const HandleAction remove{HANDLE_ACTION_REMOVE, std::string(), false};
        auto posted = post_handle_action(*directory, *identity, remove);
        if (!posted) return HandleRemoved{to_text(posted.error())};
        return HandleRemoved{};
    };
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = task::run_blocking(std::move(job));
    HandleRemoved outcome = co_await std::move(waiting);
    report(std::move(outcome));
}

#pragma GCC diagnostic pop

std::string form_urlencoded(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (kept_as_is(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += HEX[c >> 4];
            out += HEX[c & 0x0F];
        }
    }
    return out;
}

Result<LookupAnswer, CoreError> handle_lookup_request(util::PageUrl& directory, std::string_view key,
                                                      std::string_view value) {
    const CoreError unavailable(CoreError::Kind::DirectoryUnavailable);
    CURL* h = directory.client.handle();
    if (h == nullptr) return fail(unavailable);
    std::string url = directory.url;
    // A fragment would swallow the pair; the directory address has none.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += form_urlencoded(key);
    url += '=';
    url += form_urlencoded(value);
    std::string answer;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, LOOKUP_CONNECT_SECONDS);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, LOOKUP_TOTAL_SECONDS);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_lookup_answer);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) return fail(unavailable);
    return LookupAnswer{static_cast<std::uint16_t>(status), text::encode_chars(text::decode_chars(answer))};
}

}  // namespace tolvenar::web
