/*
 * Runs one room operation per coroutine and turns whatever comes back into a single message on the
 * start channel. Hosting and opening a saved room pass their result through outcome_of, while
 * joining builds the same variant from an inner channel of its own. All three end in answer, which
 * sends first and asks for a frame second. Parameters are taken by value, so they live in the
 * coroutine frame across each suspension.
 */
#include "shell/room_start.h"

namespace tolvenar::shell {

namespace {

// An answer nobody waits for any more is dropped here, and with it the call's
// channels and session: a host's room stops, a guest's connection closes.
asio::awaitable<void> answer(RoomStartSender out, RoomStartOutcome outcome, std::shared_ptr<gui::RepaintSink> repaint) {
    auto sending = out.send(std::move(outcome));
    auto sent = co_await std::move(sending);
    (void)sent;
    // Asked for only after the send has finished, so the frame it brings can find the answer. A
    // null sink just skips the request.
    if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
}

template <class T>
RoomStartOutcome outcome_of(Result<T, CoreError> result) {
    if (!result) return to_text(result.error());
    return call::OpenedCall(result.release_value());
}

}  // namespace

net::RelaySettings relay_settings_from(const std::string& relay_url, bool hide_ip,
                                       std::optional<codes::CodeLength> code_length) {
    net::RelaySettings settings;
    settings.relay = net::relay_choice_from_setting(relay_url);
    settings.hide_ip = hide_ip;
    settings.code_length = code_length;
    return settings;
}

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> start_room_task(RoomStartRequest request, RoomStartSender out,
                                      std::shared_ptr<gui::RepaintSink> repaint) {
    // Read before the keys are moved into the call: having keys is what tells a saved room from a
    // new one.
    const bool reopened = request.keys.has_value();
    auto hosting = call::host_and_attach(std::move(request.keys), std::move(request.settings), reopened,
                                         std::move(request.profile), request.voice);
    auto hosted = co_await std::move(hosting);
    auto answering = answer(std::move(out), outcome_of(std::move(hosted)), std::move(repaint));
    co_await std::move(answering);
}

asio::awaitable<void> open_saved_room_task(RoomStartRequest request, RoomStartSender out,
                                           std::shared_ptr<gui::RepaintSink> repaint) {
    // The caller must have set the keys, which are dereferenced directly; start_room_task accepts
    // a request without them.
    auto opening = call::open_saved_room(std::move(request.settings), std::move(*request.keys),
                                         std::move(request.profile), request.voice);
    auto opened = co_await std::move(opening);
    auto answering = answer(std::move(out), outcome_of(std::move(opened)), std::move(repaint));
    co_await std::move(answering);
}

asio::awaitable<void> join_room_task(guest::JoinRequest request, call::CallServices services, RoomStartSender out,
                                     std::shared_ptr<gui::RepaintSink> repaint,
                                     std::shared_ptr<JoinProgress> progress) {
    if (progress) {
        // The callback holds its own copies of both pointers, so repaint can still be moved into
        // answer below. The flag is set before the frame is requested, and nothing in this task
        // clears it again.
        services.join.on_busy_retry = [progress, repaint] {
            progress->busy_retrying = true;
            if (repaint) repaint->request_repaint_after(std::chrono::nanoseconds(0));
        };
    }
    auto [joined_tx, joined_rx] = task::make_channel<guest::NetStartOutcome>(1);
    auto joining = guest::net_start_task(std::move(request), services.join, std::move(joined_tx), nullptr);
    co_await std::move(joining);
    // The join has finished by now, so its message is either in the channel or will not come; with
    // none, the text set on the next line stands.
    auto joined = joined_rx.try_recv();
    RoomStartOutcome outcome = std::string("the connection was interrupted");
    if (joined) {
        if (auto* room = std::get_if<guest::JoinedRoom>(&*joined))
            outcome = call::OpenedCall(
                call::JoinedCall{std::move(*room), std::move(services.session), std::move(services.connections)});
        else
            outcome = std::move(std::get<std::string>(*joined));
    }
    auto answering = answer(std::move(out), std::move(outcome), std::move(repaint));
    co_await std::move(answering);
}
#pragma GCC diagnostic pop

}  // namespace tolvenar::shell
