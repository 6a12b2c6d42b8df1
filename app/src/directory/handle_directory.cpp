/*
 * Checks and reserves names in the web directory and turns the results into what the "@" field
 * shows. Typing goes through type_handle, which settles what it can locally and leaves a valid
 * name in `pending` with the time of the edit. The two coroutines run the blocking web request
 * through task::run_blocking, then send one DirectoryEvent through the channel that
 * HandleDirectoryState creates and ask for a repaint. Failures travel in those events as plain
 * text, which handle_availability_text translates only when the line is built.
 */
#include "directory/handle_directory.h"

#include "i18n/i18n.h"
#include "task/blocking.h"
#include "text/handle.h"
#include "util/page_links.h"
#include "util/strict_json.h"

namespace tolvenar::directory {
namespace {

using Kind = util::JsonValue::Kind;

constexpr std::string_view CHECK_QUERY_KEY = "libre";
constexpr std::uint16_t CHECK_STATUS_OK = 200;

std::string error_text(CoreError::Kind kind) { return to_text(CoreError(kind)); }

// Sends before asking for the repaint, so the frame it causes can already find the event. The send
// result is dropped on purpose, and a null context just means that no frame is requested.
void report(task::Sender<DirectoryEvent>& sender, const std::shared_ptr<gui::GuiContext>& context,
            DirectoryEvent event) {
    (void)sender.try_send(std::move(event));
    if (context) context->request_repaint();
}

// Runs inside the blocking job. Each step returns early with its error as text, so a badly formed
// name costs no request. The name is normalized again here, so the caller's spelling does not
// matter.
Result<bool, std::string> check_on_pool(const std::string& given) {
    auto directory = util::usuarios_api_url();
    if (!directory) return fail(to_text(directory.error()));
    const std::string handle = text::normalize_handle_text(given);
    if (auto format = text::check_handle_format(handle); !format) return fail(to_text(format.error()));
    auto answer = web::handle_lookup_request(**directory, CHECK_QUERY_KEY, handle);
    if (!answer) return fail(to_text(answer.error()));
    // Any status but 200 counts as the directory being unavailable, and the body is not read.
    if (answer->status != CHECK_STATUS_OK) return fail(error_text(CoreError::Kind::DirectoryUnavailable));
    auto free = read_free(answer->body);
    if (!free) return fail(to_text(free.error()));
    return *free;
}

// Returns the normalized name rather than the given one, so the event carries the spelling that
// was sent to the directory: "@Bruno" comes back as "bruno".
Result<std::string, std::string> reserve_on_pool(const settings_store::IdentityKey& identity,
                                                 const std::string& given, bool visible) {
    auto directory = util::usuarios_api_url();
    if (!directory) return fail(to_text(directory.error()));
    std::string handle = text::normalize_handle_text(given);
    if (auto format = text::check_handle_format(handle); !format) return fail(to_text(format.error()));
    const web::HandleAction action{web::HANDLE_ACTION_RESERVE, handle, visible};
    if (auto posted = web::post_handle_action(**directory, identity, action); !posted)
        return fail(to_text(posted.error()));
    return handle;
}

}  // namespace

std::optional<std::pair<std::string, theme::Slot>> handle_availability_text(const HandleAvailability& availability) {
    using K = HandleAvailability::Kind;
    switch (availability.kind) {
    case K::Nothing: return std::nullopt;
    case K::Checking: return std::pair{std::string(tr("Checking…")), theme::Text3};
    case K::Free: return std::pair{std::string(tr("It's free")), theme::Accent};
    case K::Taken: return std::pair{std::string(tr("Someone already has it")), theme::Danger};
    case K::Yours: return std::pair{std::string(tr("It's yours")), theme::Accent};
    case K::NotAllowed:
    case K::Failed: return std::pair{tr_message(availability.error), theme::Warning};
    }
    // Reached only if `kind` holds a value outside the enumerators. The switch has no default, so
    // the compiler can warn when a new kind is left out.
    return std::nullopt;
}

HandleDirectoryState::HandleDirectoryState() {
    auto [events_in, events_out] = task::make_unbounded_channel<DirectoryEvent>();
    sender = std::move(events_in);
    receiver = std::move(events_out);
}

void type_handle(HandleDirectoryState& state, std::string_view typed, std::string_view own_handle,
                 task::SteadyTime now) {
    using K = HandleAvailability::Kind;
    std::string handle = text::normalize_handle_text(typed);
    // Retyping the same name in another spelling, such as "@Bruno" after "bruno", keeps the answer
    // and does not restart the wait. With Nothing shown the text is evaluated again, even if it is
    // equal.
    if (handle == state.typed && state.availability.kind != K::Nothing) return;
    // Dropped before the new text is judged, so a name that was waiting is not checked once the
    // field holds something else.
    state.pending.reset();
    if (handle.empty()) {
        state.availability = {};
    } else if (handle == own_handle) {
        state.availability = {K::Yours, {}};
    } else if (auto format = text::check_handle_format(handle); format) {
        // `pending` and `edited_at` are set together, because the check falls due
        // HANDLE_CHECK_DELAY after the edit. Each changed valid text restarts that wait.
        state.availability = {K::Checking, {}};
        state.pending = handle;
        state.edited_at = now;
    } else {
        state.availability = {K::NotAllowed, to_text(format.error())};
    }
    state.typed = std::move(handle);
}

// Accepts two shapes: an object with "libre" and an optional "motivo", or an array holding the
// same two values by position. Anything else reads as DirectoryUnavailable. The pointers below
// refer into `tree`, so they are valid only while it lives.
Result<bool, CoreError> read_free(std::string_view body) {
    const CoreError unreadable(CoreError::Kind::DirectoryUnavailable);
    const auto tree = util::parse_json_tree(body);
    if (!tree) return fail(unreadable);
    const util::JsonValue* libre = nullptr;
    const util::JsonValue* motivo = nullptr;
    if (tree->kind == Kind::Object) {
        for (const util::JsonMember& member : tree->members) {
            // Picks which of the two pointers this member fills. Unknown keys give null and are
            // skipped, so extra members do no harm.
            const util::JsonValue** slot = member.key == "libre"    ? &libre
                                           : member.key == "motivo" ? &motivo
                                                                    : nullptr;
            if (!slot) continue;
            if (*slot) return fail(unreadable);  // given twice
            *slot = &member.value;
        }
    } else if (tree->kind == Kind::Array && !tree->items.empty() && tree->items.size() <= 2) {
        libre = &tree->items[0];
        if (tree->items.size() == 2) motivo = &tree->items[1];
    } else {
        return fail(unreadable);
    }
    if (!libre || libre->kind != Kind::Bool) return fail(unreadable);
    // An explicit null reason is the same as none. Any other type but a string makes the whole
    // answer unreadable.
    if (motivo && motivo->kind != Kind::Null && motivo->kind != Kind::String) return fail(unreadable);
    // A reason given as a string outranks "libre": [true,"reservado"] yields HandleReserved, not
    // free. Every string other than "reservado" becomes HandleFormat.
    if (motivo && motivo->kind == Kind::String) {
        // The service refuses the name itself.
        if (motivo->text == "reservado") return fail(CoreError(CoreError::Kind::HandleReserved));
        return fail(CoreError(CoreError::Kind::HandleFormat));
    }
    return libre->boolean;
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> handle_availability_task(task::Sender<DirectoryEvent> sender, std::string handle,
                                               std::shared_ptr<gui::GuiContext> context) {
    // Built apart from its co_await: g++ 12 destroys such a temporary twice.
    auto waiting = task::run_blocking([handle] { return check_on_pool(handle); });
    // The job captured a copy of `handle`, so the coroutine's own copy is still intact for the
    // event. The receiver can compare that name with the text now in the field.
    Result<bool, std::string> free = co_await std::move(waiting);
    report(sender, context, AvailabilityChecked{std::move(handle), std::move(free)});
}

asio::awaitable<void> handle_reserve_task(task::Sender<DirectoryEvent> sender, std::shared_ptr<gui::GuiContext> context,
                                          std::shared_ptr<const settings_store::IdentityKey> identity,
                                          std::string handle, bool visible) {
    // The job owns the key's shared pointer and the name, so both last until the blocking work is
    // done. `handle` is empty of use afterwards, as the result brings the name back.
    auto job = [identity = std::move(identity), handle = std::move(handle), visible] {
        return reserve_on_pool(*identity, handle, visible);
    };
    auto waiting = task::run_blocking(std::move(job));
    Result<std::string, std::string> reserved = co_await std::move(waiting);
    // A failed reservation is sent as well, with the error text in place of the name, so a started
    // task that completes reports either way.
    report(sender, context, HandleReserved{std::move(reserved), visible});
}

#pragma GCC diagnostic pop

}  // namespace tolvenar::directory
