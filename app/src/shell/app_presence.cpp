// The App's side of the presence heartbeat and of the own "@": the record
// the presence task reads, the crash-sharing flag, the "@" the service
// reports, and the directory's answers with the debounced check.
#include "shell/app.h"

#include "i18n/i18n.h"
#include "presence/crash_report.h"
#include "result/overloaded.h"
#include "process/crash.h"

#include <utility>

namespace tolvenar::shell {
namespace {

// What a reservation or removal came to, acted on after the channel is empty.
struct HandleClaimed {
    std::string handle;
    bool visible = false;
};
struct HandleReleased {};
struct HandleFailed {
    std::string text;
};
using HandleOutcome = std::variant<HandleClaimed, HandleReleased, HandleFailed>;
using Kind = directory::HandleAvailability::Kind;

// Errors arrive here as text, so the kind is recovered by comparing with the text CoreError gives
// for it; only an exact match counts.
bool is_error(const std::string& text, CoreError::Kind kind) { return text == to_text(CoreError(kind)); }

// The answer has two layers: an error when the check itself did not succeed, otherwise a bool that
// says whether the name is free.
void take_checked(directory::HandleDirectoryState& own, directory::AvailabilityChecked& checked) {
    // The user has typed on: the answer is about another text.
    if (checked.handle != own.typed) return;
    if (checked.free) {
        own.availability = {*checked.free ? Kind::Free : Kind::Taken, {}};
        return;
    }
    std::string& text = checked.free.error();
    // A bad format or a reserved name is a verdict on the name itself, any other error is a failed
    // check. Both are compared before the text is moved out below.
    const bool refused = is_error(text, CoreError::Kind::HandleFormat) || is_error(text, CoreError::Kind::HandleReserved);
    own.availability = {refused ? Kind::NotAllowed : Kind::Failed, std::move(text)};
}

// Settles the field's state for success and refusal alike. Settings and toasts are left to the
// outcome, which take_directory_events handles once its loop is over.
void take_reserved(directory::HandleDirectoryState& own, directory::HandleReserved& reserved, task::SteadyTime now,
                   std::vector<HandleOutcome>& outcomes) {
    own.busy = false;
    // The time the answer was taken in; take_reported_handle drops reports sent at or before it.
    own.result_at = now;
    if (reserved.handle) {
        // The name the answer carries becomes the typed text, so a late check answer about some
        // other text no longer matches in take_checked. It is copied here because the string is
        // moved away two lines down.
        own.typed = *reserved.handle;
        own.availability = {Kind::Yours, {}};
        outcomes.emplace_back(HandleClaimed{std::move(*reserved.handle), reserved.visible});
        return;
    }
    // Only "taken" says something new about the name; after any other error the availability stays
    // as the last check left it.
    if (is_error(reserved.handle.error(), CoreError::Kind::HandleTaken)) own.availability = {Kind::Taken, {}};
    outcomes.emplace_back(HandleFailed{std::move(reserved.handle.error())});
}

void take_removed(directory::HandleDirectoryState& own, web::HandleRemoved& removed, task::SteadyTime now,
                  std::vector<HandleOutcome>& outcomes) {
    own.busy = false;
    own.result_at = now;
    // No error means the name is given up. What is typed in the field and its availability are not
    // touched.
    if (removed.error) outcomes.emplace_back(HandleFailed{std::move(*removed.error)});
    else outcomes.emplace_back(HandleReleased{});
}

}  // namespace

void App::keep_presence_record() {
    if (m_presence_steps_off) return;
    // The sharing choices are read from the saved settings, while the name further down comes from
    // the current ones and counts as soon as it is edited.
    const Stored& saved = m_store.saved;
    // Crash sharing follows the saved settings; switched off, the crash
    // that was still to be reported is not reported.
    if (process::crash_sharing_on() != saved.share_crashes) {
        process::set_crash_sharing_on(saved.share_crashes);
        if (!saved.share_crashes) presence::discard_pending_crash_report(m_options.data_dir);
    }
    presence::PresenceState& record = *m_presence.state;
    // The App's own copy of the inputs it last handed over. Comparing with it needs no lock, so a
    // pass without changes never touches input_mutex.
    presence::PresenceInputs& written = m_presence.written;
    const std::string& name = m_store.current.name;
    const bool in_room = std::holds_alternative<RoomSlotInRoom>(m_room);
    if (written.name != name || written.in_room != in_room || written.share_usage != saved.share_usage ||
        written.share_device != saved.share_device || written.share_crashes != saved.share_crashes) {
        written.name = name;
        written.in_room = in_room;
        written.share_usage = saved.share_usage;
        written.share_device = saved.share_device;
        written.share_crashes = saved.share_crashes;
        {
            // Held for the copy alone and released before the notify, so the woken task does not
            // run into a mutex that is still held.
            std::lock_guard lock(record.input_mutex);
            record.inputs = written;
        }
        record.changed.notify_one();
    }
    // The plain load keeps the usual pass cheap. The exchange reads and zeroes the count in one
    // step, so items added between the two calls are taken along and later ones stay for the next
    // pass.
    if (record.new_items.load(std::memory_order_relaxed) != 0 && record.new_items.exchange(0) != 0)
        m_status_refresh_due = true;
}

// The reported handle comes first because it may clear own.pending, and then no check goes out for
// text that was just discarded.
void App::keep_own_handle(gui::GuiFrame& frame) {
    if (m_presence_steps_off) return;
    take_reported_handle();
    directory::HandleDirectoryState& own = m_handle_directory;
    if (own.pending) {
        const auto elapsed = m_runtime->clocks().steady->steady_now() - own.edited_at;
        if (elapsed < directory::HANDLE_CHECK_DELAY) {
            // Without input there may be no frame when the delay ends, so one is asked for. An
            // edited_at ahead of the clock counts as zero elapsed and never stretches the wait
            // beyond the full delay.
            frame.context.request_repaint_after(directory::HANDLE_CHECK_DELAY - std::max(elapsed, {}));
        } else {
            std::string handle = std::move(*own.pending);
            // A moved-from optional still holds a value; without the reset the next pass would
            // start another check.
            own.pending.reset();
            ++own.in_flight;
            m_runtime->spawn(directory::handle_availability_task(own.sender, std::move(handle), m_context));
        }
    }
    // in_flight counts the tasks started whose event has not been taken yet; at zero the channel
    // is not looked at.
    if (own.in_flight > 0) take_directory_events();
}

void App::take_reported_handle() {
    presence::PresenceState& record = *m_presence.state;
    if (!record.held_waiting.load(std::memory_order_relaxed) || !record.held_waiting.exchange(false)) return;
    std::optional<presence::ReportedHandle> reported;
    {
        std::lock_guard lock(record.handle_mutex);
        reported.swap(record.held);
    }
    // The flag is cleared before the slot is emptied, so a report stored in between may be taken
    // now and leave its flag set. The next pass then finds the slot empty and ends here.
    if (!reported) return;
    // A report that arrives while a reservation or removal is under way is dropped, not kept for
    // later, and one sent at the very moment of the last result counts as old.
    directory::HandleDirectoryState& own = m_handle_directory;
    // A report older than the last claim or release must not undo it.
    if (own.busy || (own.result_at && *own.result_at >= reported->sent_at)) return;
    Stored& settings = m_store.current;
    std::string handle = reported->handle.name.value_or(std::string());
    const bool visible = reported->handle.visible;
    if (handle == settings.handle) {
        // Without a name the visible flag has no use, so a difference in it alone is not saved.
        if (handle.empty() || visible == settings.handle_visible) return;
        settings.handle_visible = visible;
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
        return;
    }
    // The old name is kept for the toast that says it is gone.
    std::string previous = std::exchange(settings.handle, handle);
    if (!handle.empty()) settings.handle_visible = visible;
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    // Text waiting, typed or checked belonged to the old situation. With typed empty, the answer
    // to a check still on its way no longer matches and is ignored.
    own.pending.reset();
    own.typed.clear();
    own.availability = {};
    // An open Profile page's field takes the new "@" in place of what was typed.
    if (m_settings_state) m_settings_state->profile.handle_input.reset();
    widgets::Toasts& toasts = current_toasts();
    if (!handle.empty())
        widgets::push_toast(toasts, widgets::ToastKind::Short, tr_format("Your @ is now @{handle}", {{"handle", handle}}));
    else
        widgets::push_toast(toasts, widgets::ToastKind::Notice,
                            tr_format("You no longer have @{handle}", {{"handle", previous}}));
}

// Empties the channel first and collects what has to be done, then saves and shows toasts in the
// order the answers came.
void App::take_directory_events() {
    directory::HandleDirectoryState& own = m_handle_directory;
    std::vector<HandleOutcome> outcomes;
    for (;;) {
        auto event = own.receiver.try_recv();
        if (!event) break;
        --own.in_flight;
        const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
        std::visit(Overloaded{
                       [&](directory::AvailabilityChecked& checked) { take_checked(own, checked); },
                       [&](directory::HandleReserved& reserved) { take_reserved(own, reserved, now, outcomes); },
                       [&](web::HandleRemoved& removed) { take_removed(own, removed, now, outcomes); },
                   },
                   *event);
    }
    for (HandleOutcome& outcome : outcomes) {
        Stored& settings = m_store.current;
        if (auto* claimed = std::get_if<HandleClaimed>(&outcome)) {
            // Compared before the settings change. Reserving the held name again only to change
            // its visibility is no rename and shows no toast.
            const bool renamed = claimed->handle != settings.handle;
            settings.handle = claimed->handle;
            settings.handle_visible = claimed->visible;
            if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
            if (renamed)
                widgets::push_toast(current_toasts(), widgets::ToastKind::Short,
                                    tr_format("Your @ is now @{handle}", {{"handle", claimed->handle}}));
        } else if (std::holds_alternative<HandleReleased>(outcome)) {
            settings.handle.clear();
            if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
            widgets::push_toast(current_toasts(), widgets::ToastKind::Notice,
                                std::string(tr("You no longer have a @: anyone can take it")));
        } else if (auto* failed = std::get_if<HandleFailed>(&outcome)) {
            widgets::push_toast(current_toasts(), widgets::ToastKind::Error,
                                i18n::capitalize_first(tr_message(failed->text)));
        }
    }
}

void App::type_handle(std::string_view text) {
    directory::type_handle(m_handle_directory, text, m_store.current.handle, m_runtime->clocks().steady->steady_now());
}

// Sends the typed text as it stands, whether or not its check has answered.
void App::reserve_handle(bool visible) {
    directory::HandleDirectoryState& own = m_handle_directory;
    if (own.busy) return;
    own.busy = true;
    ++own.in_flight;
    m_runtime->spawn(directory::handle_reserve_task(own.sender, m_context, m_identity, own.typed, visible));
}

void App::remove_handle() {
    directory::HandleDirectoryState& own = m_handle_directory;
    // Shares the busy flag with reserve_handle, so a reservation and a removal are never under way
    // together.
    if (own.busy) return;
    own.busy = true;
    ++own.in_flight;
    // The callback holds its own sender and context because it runs after this method has
    // returned.
    auto report = [sender = own.sender, context = m_context](web::HandleRemoved removed) mutable {
        (void)sender.try_send(directory::DirectoryEvent(std::move(removed)));
        // Asked for after the event is in the channel, so the frame it brings finds the event
        // there.
        context->request_repaint();
    };
    m_runtime->spawn(web::handle_action_task(m_identity, std::move(report)));
}

}  // namespace tolvenar::shell
