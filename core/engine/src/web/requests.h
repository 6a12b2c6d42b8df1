// What the web service's requests share: the JSON POST, the GET with one
// query pair and the maker-signed reply, all under one deadline; the compact
// JSON writer, the identity signature over a signed statement, and the list
// of the data the user agreed to share.
#pragma once

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "errors/core_error.h"
#include "identity/user_id.h"
#include "result/result.h"
#include "task/blocking.h"
#include "task/timer.h"
#include "util/http_client.h"
#include "wire/records.h"

namespace tolvenar::web {

// One JSON value without white space, object keys in ascending byte order
// (the library's sorted map), strings in UTF-8 as they are, with invalid
// sequences replaced rather than thrown.
std::string compact_json(const nlohmann::json& value);

// The lines of a signed statement joined by line feeds, none after the last.
std::string statement_text(std::initializer_list<std::string_view> lines);

// The identity's Ed25519 signature over the statement's bytes, as 128
// lower-case hexadecimal digits ("firma").
std::string statement_signature_hex(const identity::IdentityKey& identity, std::string_view statement);

// The names of the shared data ("uso", "equipo", "fallos", in that order)
// joined by ","; empty when the user shares none.
std::string optional_data_list(bool usage, bool device, bool crashes);

// Every web request ends within this, on the runtime's clock: a service that
// accepts and then stalls gives DirectoryUnavailable instead of a slot held
// for good.
inline constexpr std::chrono::seconds WEB_REQUEST_DEADLINE{30};
// A POST answer above this many bytes is a transport failure.
inline constexpr std::size_t POST_ANSWER_MAX_BYTES = 4096;
// A maker-signed reply above this many bytes is a transport failure.
inline constexpr std::size_t SIGNED_REPLY_MAX_BYTES = 524'288;

struct PostAnswer {
    std::uint16_t status = 0;
    std::string body;  // invalid UTF-8 replaced by U+FFFD
};

// The form-urlencoded text: ASCII letters, digits and "*-._" kept, a space
// "+", every other byte "%" and two upper-case hexadecimal digits.
std::string form_urlencoded(std::string_view text);
// The address with "key=value" appended ("?", or "&" after a query).
std::string with_query_pair(std::string url, std::string_view key, std::string_view value);

// A JSON POST to a path under the endpoint's address (empty: the address
// itself). Blocks; tasks run it through run_web_request. The status is the
// caller's to judge; every transport failure, an answer over
// POST_ANSWER_MAX_BYTES included, is DirectoryUnavailable.
Result<PostAnswer, CoreError> post_json(const util::PageEndpoint& page, std::string_view path, std::string_view body,
                                        const util::StopCheck* stop = nullptr);
// The same with its own answer bound, for replies larger than a receipt.
Result<PostAnswer, CoreError> post_json_limited(const util::PageEndpoint& page, std::string_view path,
                                                std::string_view body, std::size_t limit,
                                                const util::StopCheck* stop = nullptr);

// A GET with an optional query pair, the answer any status; bounded as
// post_json is. For the directory's lookups, whose refusals carry a body.
Result<PostAnswer, CoreError> get_answer(const util::PageEndpoint& page, std::string_view path,
                                         std::optional<std::pair<std::string_view, std::string_view>> query,
                                         std::size_t limit, const util::StopCheck* stop = nullptr);

// A GET whose answer must be 2xx and at most `limit` bytes (exactly the
// limit is accepted). Anything else is DirectoryUnavailable.
Result<std::string, CoreError> page_get_form(const util::PageEndpoint& page, std::string_view path,
                                             std::optional<std::pair<std::string_view, std::string_view>> query,
                                             std::size_t limit, const util::StopCheck* stop = nullptr);

// page_get_form bounded at SIGNED_REPLY_MAX_BYTES, valid UTF-8, read as a
// {texto, firma} reply. The signed text itself is checked by its user.
Result<wire::Signed, CoreError> fetch_signed_reply(const util::PageEndpoint& page, std::string_view path,
                                                   std::optional<std::pair<std::string_view, std::string_view>> query,
                                                   const util::StopCheck* stop = nullptr);

// Runs one blocking request `job(stop)` on the runtime's blocking pool under
// WEB_REQUEST_DEADLINE of the runtime's clock: `stop` says when it has
// passed, which ends the transfer at its next wait with DirectoryUnavailable.
template <class T>
asio::awaitable<Result<T, CoreError>> run_web_request(
    std::function<Result<T, CoreError>(const util::StopCheck& stop)> job) {
    const task::Clocks clocks = co_await task::current_clocks();
    const task::SteadyTime deadline = clocks.steady->steady_now() + WEB_REQUEST_DEADLINE;
    util::StopCheck stop = [steady = clocks.steady, deadline] { return steady->steady_now() >= deadline; };
    auto blocking = task::run_blocking([job = std::move(job), stop = std::move(stop)]() { return job(stop); });
    co_return co_await std::move(blocking);
}

}  // namespace tolvenar::web
