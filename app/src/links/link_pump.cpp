/*
 * Keeps the link listener running and carries state and events between it and the application. A
 * pass of pump_link_events starts the listener if needed, takes its outcome, copies the current
 * room and settings into the shared link state, and then drains and handles the events. Progress
 * between passes lives in the host's LinkDevices: a pending outcome, an error with its time, or
 * the handle. Phone linking is a flag there, so it can be asked for before a handle exists.
 * Stopping a code runs as a detached task and does not block the pass.
 */
#include "links/link_pump.h"

#include <algorithm>

#include "i18n/i18n.h"
#include "links/friend_events.h"
#include "links/link_qr.h"
#include "net/endpoint.h"
#include "pairing/link_code.h"
#include "pairing/link_state.h"

namespace tolvenar::links {
namespace {

namespace ev = pairing::link_event;

std::string shown_error(const CoreError& error) { return i18n::capitalize_first(tr_message(to_text(error))); }

// Outside a room the default presence is returned, because the facts have meaning only in a room.
// Whoever is in a room without hosting it counts as a guest.
pairing::CallPresence call_presence(const RoomView& room) {
    pairing::CallPresence call;
    if (room.slot != RoomView::Slot::InRoom) return call;
    const RoomLinkFacts& facts = room.facts;
    call.where = facts.hosting ? pairing::CallPresence::Where::Hosting : pairing::CallPresence::Where::Guest;
    call.joined = facts.joined;
    call.community_channel = facts.community_channel;
    call.private_room = facts.private_room;
    call.open_invite = facts.open_invite;
    call.entered_with = facts.entered_with;
    return call;
}

std::vector<pairing::LinkedDeviceEntry> linked_entries(const settings_store::Stored& settings) {
    std::vector<pairing::LinkedDeviceEntry> entries;
    for (const settings_store::LinkedDevice& device : settings.linked) entries.push_back({device.id, device.name});
    return entries;
}

std::vector<pairing::LinkFriend> friend_entries(const settings_store::Stored& settings) {
    std::vector<pairing::LinkFriend> entries;
    // The cast carries the state over by number, so both FriendState enums must keep the same
    // values in the same order.
    for (const settings_store::Friend& entry : settings.friends)
        entries.push_back({entry.id, static_cast<pairing::FriendState>(entry.state)});
    return entries;
}

// Read afresh at each start, so a retry uses the settings as they are then. The task gets its own
// clone of the identity.
pairing::LinkListenerInputs listener_inputs(LinkHost& host) {
    const settings_store::Stored& settings = host.settings();
    pairing::LinkListenerInputs in{
        host.identity().clone(), settings.name, linked_entries(settings), {}, {}, true, true, {}};
    in.net.relay = net::relay_choice_from_setting(settings.relay_url);
    in.net.hide_ip = settings.hide_ip;
    in.net.code_length = static_cast<codes::CodeLength>(settings.code_length);
    // The state is right from the first connection on.
    in.friends = friend_entries(settings);
    in.share_room_with_friends = settings.share_room_with_friends;
    in.friend_requests_open = settings.friend_requests_open;
    in.wake = host.wake();
    return in;
}

// Needs a handle. An error set here stays until phone linking is started again, since
// start_listener does not touch errors once a handle exists.
void renew_code(LinkHost& host) {
    auto renewed = pairing::renew_link_code(host.link().handle);
    if (!renewed) host.link().link_error = shown_error(renewed.error());
}

// Allows one start at a time. A pending outcome or a recent error blocks another: after a failure
// at 0 s, a pass at 29.999 s does nothing, while one at 30 s clears the error and starts again.
void start_listener(LinkHost& host, task::SteadyTime now) {
    LinkDevices& link = host.link();
    if (link.handle) return;
    if (link.link_error && now - link.link_error_at >= LISTENER_RETRY_AFTER) link.link_error.reset();
    if (link.listener_outcome || link.link_error) return;
    auto [sender, receiver] = task::make_oneshot<pairing::LinkOutcome>();
    // The stored receiver marks the start as under way. If the start function sends its outcome at
    // once, the same pass already takes it.
    link.listener_outcome.emplace(std::move(receiver));
    host.listener_start()(listener_inputs(host), std::move(sender), host.wake());
}

void listener_failed(LinkHost& host, std::string text, task::SteadyTime now) {
    LinkDevices& link = host.link();
    link.listener_outcome.reset();
    link.link_error = std::move(text);
    link.link_error_at = now;
    // So that a frame runs when the start is due again.
    host.repaint().request_repaint_after(LISTENER_RETRY_AFTER);
}

// Separates three cases: nothing sent yet, which waits for a later pass; a sender dropped without
// a value, which counts as an interruption; and a delivered outcome, itself either a handle or an
// error.
void take_listener_outcome(LinkHost& host, task::SteadyTime now) {
    LinkDevices& link = host.link();
    if (!link.listener_outcome) return;
    auto outcome = link.listener_outcome->try_recv();
    if (!outcome) {
        if (outcome.error() == task::RecvError::Closed) listener_failed(host, std::string(tr("it was interrupted")), now);
        return;
    }
    if (!*outcome) {
        listener_failed(host, shown_error(outcome->error()), now);
        return;
    }
    link.listener_outcome.reset();
    link.handle = outcome->release_value();
    // Linking was asked for before the listener was up, so the code is requested now that there is
    // a handle.
    if (link.phone_linking) renew_code(host);
}

void stop_code(LinkHost& host) { host.tasks().spawn(pairing::stop_link_code(host.link().handle)); }

// Follows the code's status into the QR picture. The handle must exist.
void show_code(LinkHost& host) {
    LinkDevices& link = host.link();
    const records::CodeStatus status = pairing::current_link_code(*link.handle);
    switch (status.kind) {
    case records::CodeStatus::Kind::None:
        link.qr.reset();
        // The code ended on its own (expired, no directory): it goes now,
        // rather than stay published until linking starts again.
        if (link.phone_linking) stop_code(host);
        // Cleared so that the next pass does not stop the same code again.
        link.phone_linking = false;
        return;
    case records::CodeStatus::Kind::Ready:
        // The texture is made only when the code text changes. If making it fails, qr stays empty
        // and the next pass tries again.
        if (!link.qr || link.qr->code != status.code) {
            link.qr.reset();
            if (auto texture = qr_texture(status.code)) link.qr = QrCode{status.code, std::move(*texture)};
        }
        return;
    case records::CodeStatus::Kind::Preparing:
    case records::CodeStatus::Kind::Failed: host.repaint().request_repaint_after(CODE_PENDING_REPAINT); return;
    }
}

// An earlier entry with the same id is removed first, so a phone that pairs again as "Dos" after
// "Uno" leaves one entry, named "Dos".
void device_linked(LinkHost& host, const ev::DeviceLinked& linked) {
    settings_store::Stored& settings = host.settings();
    std::erase_if(settings.linked, [&](const settings_store::LinkedDevice& d) { return d.id == linked.peer; });
    settings.linked.push_back(settings_store::LinkedDevice{linked.peer, linked.device_name});
    host.save_settings();
    widgets::push_toast(host.toasts(), widgets::ToastKind::Short,
                        tr_format("{name} is linked with this PC", {{"name", linked.device_name}}));
}

std::vector<pairing::LinkEvent> take_events(pairing::LinkHandle& handle) {
    std::vector<pairing::LinkEvent> events;
    // The lock covers only the draining. Handlers run later without it, so they cannot hold up a
    // task that adds events.
    std::lock_guard lock(handle.events_mutex);
    for (;;) {
        auto next = handle.events.try_recv();
        if (!next) return events;
        events.push_back(next.release_value());
    }
}

}  // namespace

void pump_link_events(LinkHost& host) {
    const RoomView room = host.room();
    // While a join connects nothing runs; the events wait in their channel.
    if (room.slot == RoomView::Slot::Connecting) return;
    const pairing::CallPresence call = call_presence(room);
    const task::SteadyTime now = host.runtime().clocks().steady->steady_now();

    start_listener(host, now);
    take_listener_outcome(host, now);
    LinkDevices& link = host.link();
    if (!link.handle) return;

    if (link.phone_linking) host.repaint().request_repaint_after(LINKING_REPAINT);
    pairing::LinkState& state = *link.handle->state;
    pairing::set_own_name(state, host.settings().name);
    pairing::set_phone_room_link(state, pairing::phone_room_link_for(call));
    pairing::set_own_room(state, pairing::own_room_for(call));
    pairing::set_linked_devices(state, linked_entries(host.settings()));

    std::vector<pairing::LinkEvent> events = take_events(*link.handle);
    bool phone_paired = false;
    // Pairings are looked for before show_code runs: with phone_linking already false, an ended
    // code is not stopped a second time there. The events are only read here, because the second
    // loop moves them away.
    for (const pairing::LinkEvent& event : events) {
        if (!std::holds_alternative<ev::DeviceLinked>(event)) continue;
        phone_paired = true;
        link.phone_linking = false;
        link.qr.reset();
        stop_code(host);
    }
    show_code(host);
    for (pairing::LinkEvent& event : events) {
        if (const auto* linked = std::get_if<ev::DeviceLinked>(&event)) device_linked(host, *linked);
        else handle_friend_event(host, std::move(event));
    }
    // The table was rebuilt before the new phone reached the settings: it
    // must know the phone now, not at a later frame.
    if (phone_paired) pairing::set_linked_devices(state, linked_entries(host.settings()));
}

void start_phone_linking(LinkHost& host) {
    LinkDevices& link = host.link();
    link.phone_linking = true;
    // Besides hiding the old message, this lets the next pass start the listener without waiting
    // out the retry time.
    link.link_error.reset();
    if (link.handle) renew_code(host);
}

void stop_phone_linking(LinkHost& host) {
    LinkDevices& link = host.link();
    link.phone_linking = false;
    link.qr.reset();
    // Without a handle no code was made yet, and clearing the flag is enough to keep one from
    // being requested later.
    if (link.handle) stop_code(host);
}

ListenerStart spawn_listener(task::Runtime& runtime) {
    // Captures the runtime by reference, so the runtime must outlive the returned function.
    return [&runtime](pairing::LinkListenerInputs inputs, task::OneShotSender<pairing::LinkOutcome> outcome,
                      std::function<void()> repaint) {
        runtime.spawn(pairing::link_listener_task(std::move(inputs), std::move(outcome), std::move(repaint)));
    };
}

}  // namespace tolvenar::links
