/*
 * Takes one incoming connection through its greeting to a running member. room_connection_task
 * puts a deadline around peer_session, which reads the greeting, checks its code against the key
 * that fits it, and sends Admit to the room actor with a one-shot for the answer. A refusal goes
 * back through send_rejection; a Welcome is written first and only then do the member's tasks
 * start. Those tasks belong to a MemberTasks, which room_connection_task keeps in its frame until
 * they have all ended.
 */
#include "room/admission.h"

#include <optional>
#include <shared_mutex>
#include <utility>

#include "net/writers.h"
#include "protocol/connection_binding.h"
#include "protocol/facts.h"
#include "protocol/room_auth.h"
#include "room/member_tasks.h"
#include "task/timer.h"
#include "wire/guest_message.h"

namespace tolvenar::room {
namespace {


CoreError connection_failure(const p2p::ConnectionError& error) { return CoreError::protocol(p2p::to_text(error)); }

// What the admission takes from either greeting.
struct Greeting {
    std::uint16_t scheme = 0;
    wire::Array<32> auth{};
    wire::Profile profile;
    // Empty for Hello. Its presence selects the resume key for the check and is passed on to the
    // room.
    std::optional<ResumeRequest> resume;
};

// Gives nothing for any message other than Hello or Resume. The message is taken by value so its
// profile can be moved out.
std::optional<Greeting> greeting_of(wire::GuestMessage message) {
    if (auto* hello = std::get_if<wire::guest::Hello>(&message))
        return Greeting{hello->scheme, hello->auth, std::move(hello->profile), std::nullopt};
    if (auto* resume = std::get_if<wire::guest::Resume>(&message))
        return Greeting{resume->scheme, resume->auth, std::move(resume->profile),
                        ResumeRequest{resume->slot, resume->voice}};
    return std::nullopt;
}

// The shared lock is held through the whole check, so a writer holding the mutex exclusively
// cannot change the key midway, while several admissions can verify at once.
bool code_verifies(const SharedRoomKey& key, std::span<const std::uint8_t, 32> binding, const wire::Array<32>& code) {
    std::shared_lock lock(key->mutex);
    return protocol::room_auth_mac_verify(key->key.bytes(), binding, code);
}

}  // namespace

// No value is ever sent on this channel; only its closing matters. Each task holds a copy of the
// sender, so the channel closes when the last one ends.
MemberTasks::MemberTasks(const asio::any_io_executor& executor) : m_set(executor) {
    auto [alive, ended] = task::make_channel<bool>(1);
    m_alive = std::move(alive);
    m_ended = std::move(ended);
}

// Must be called before wait(), which gives up the sender copied here.
void MemberTasks::spawn(asio::awaitable<void> task) { m_set.spawn(watched(std::move(task), m_alive)); }

// `alive` is a parameter and so lives in the coroutine frame: it is released when the task
// finishes, throws or is cancelled.
asio::awaitable<void> MemberTasks::watched(asio::awaitable<void> task, task::Sender<bool> alive) {
    co_await std::move(task);
    // The waiter sees the channel close once every copy of `alive` is gone.
    (void)alive;
}

asio::awaitable<void> MemberTasks::wait() {
    // Our own sender must go first, or the channel would stay open and this wait would never end.
    m_alive.reset();
    for (;;) {
        auto next = co_await m_ended.recv();
        if (!next) co_return;
    }
}

// A failed write or finish changes nothing for the caller, which gets the same refusal error.
// `send` is a reference and must outlive the coroutine.
asio::awaitable<CoreError> send_rejection(p2p::QuicSendStream& send, p2p::Connection connection,
                                          JoinRefusal refusal) {
    const wire::HostMessage rejected = wire::host::Rejected{refusal};
    auto written = co_await wire::write_host_message(send, rejected);
    (void)written;
    auto finished = co_await send.finish();
    if (finished) {
        // Only the admission's deadline bounds this wait.
        auto settled = co_await send.stopped();
        (void)settled;
    }
    // Closing comes last because a QUIC close abandons stream data not yet delivered, and Rejected
    // could be lost with it.
    connection.close(protocol::REFUSAL_CODE, protocol::REJECTED_REASON);
    co_return CoreError::refused(refusal);
}

// Failures before Admit is sent leave the room unaware of the guest. After a Welcome the room
// counts the member, so from then on a failure has to be reported to it.
asio::awaitable<Result<MemberTasks, CoreError>> peer_session(net::IncomingRoomConnection incoming,
                                                             RoomInputSender input, SharedRoomKey room_key,
                                                             SharedRoomKey resume_key) {
    p2p::Connection connection = incoming.connection;
    auto accepted = co_await connection.accept_bi();
    if (!accepted) co_return fail(connection_failure(accepted.error()));
    p2p::BiStream stream = accepted.release_value();

    auto first = co_await wire::read_guest_message(stream.recv);
    if (!first) co_return fail(first.release_error());
    std::optional<Greeting> greeting = greeting_of(first.release_value());
    if (!greeting) co_return fail(CoreError::protocol(std::string(GREETING_EXPECTED)));

    // Checked before the code, so a guest with scheme 1 hears VersionMismatch and not BadInvite,
    // whatever its code.
    if (greeting->scheme != GREETING_SCHEME) {
        CoreError refused = co_await send_rejection(stream.send, connection, JoinRefusal::VersionMismatch);
        co_return fail(std::move(refused));
    }

    // The binding comes from this connection's own TLS keying material, so a code made for another
    // connection does not verify here.
    auto binding = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
        return connection.export_keying_material(label, out).has_value();
    });
    if (!binding) co_return fail(binding.release_error());
    // The keys are not interchangeable: Hello with the resume key and Resume with the room key
    // both end in BadInvite.
    const SharedRoomKey& key = greeting->resume ? resume_key : room_key;
    const bool known = code_verifies(key, binding->bytes(), greeting->auth);
    if (!known) {
        CoreError refused = co_await send_rejection(stream.send, connection, JoinRefusal::BadInvite);
        co_return fail(std::move(refused));
    }

    MemberQueues queues = new_member_queues();
    // The senders go to the room with the connection for datagrams; the receivers stay here for
    // the writer tasks.
    queues.senders.datagrams = connection;
    auto [answer_tx, answer_rx] = task::make_oneshot<AdmitAnswer>();
    const std::uint8_t minor = protocol::protocol_version_from_alpn(incoming.alpn);
    input::Admit admit{.profile = std::move(greeting->profile),
                       .queues = std::move(queues.senders),
                       .answer = std::move(answer_tx),
                       .minimums = nullptr,
                       .resume = greeting->resume,
                       .local = false,
                       .minor = minor,
                       .remote_id = incoming.remote_id};
    RoomInput put_input = std::move(admit);
    // Waits while the bounded input is full and fails once the room has ended. The guest then gets
    // no Rejected, only the end of the connection.
    auto put = co_await input.send(std::move(put_input));
    if (!put) co_return fail(CoreError(CoreError::Kind::AlreadyClosed));
    auto answer = co_await answer_rx.recv();
    if (!answer) co_return fail(CoreError(CoreError::Kind::AlreadyClosed));

    if (!answer->has_value()) {
        CoreError refused = co_await send_rejection(stream.send, connection, answer->error());
        co_return fail(std::move(refused));
    }
    const wire::HostMessage greeting_answer = answer->release_value();
    const std::uint16_t slot = std::get<wire::host::Welcome>(greeting_answer).you;

    // Written here, before the writer task exists, so Welcome precedes any event the room has
    // already queued for this member.
    auto written = co_await wire::write_host_message(stream.send, greeting_answer);
    if (!written) {
        // The room has already given out this slot, and no reader task exists yet to report the
        // loss.
        RoomInput gone_input = input::Gone{slot};
        auto gone = co_await input.send(std::move(gone_input));
        (void)gone;
        co_return fail(written.release_error());
    }

    MemberContext member{input, incoming.remote_id, slot};
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    MemberTasks tasks(executor);
    tasks.spawn(frame_reader_task(std::move(stream.recv), connection, member));
    tasks.spawn(net::member_writer_task(std::move(stream.send), connection, std::move(queues.receivers.events)));
    tasks.spawn(datagram_reader_task(connection, member));
    tasks.spawn(video_stream_reader_task(connection, member));
    tasks.spawn(net::video_writer_task(connection, std::move(queues.receivers.video)));
    tasks.spawn(link_report_task(connection, slot, input));
    co_return tasks;
}

asio::awaitable<void> room_connection_task(net::IncomingRoomConnection connection, RoomInputSender input,
                                           SharedRoomKey room_key, SharedRoomKey resume_key, task::Permit permit) {
    auto admitted = co_await task::with_timeout(
        ADMISSION_LIMIT, peer_session(std::move(connection), std::move(input), std::move(room_key),
                                      std::move(resume_key)));
    // Returned on success and failure alike: the permit limits admissions in progress, not the
    // number of members.
    permit.release();
    // The outer result is empty when the deadline passed; the inner one holds an error when the
    // admission failed.
    if (!admitted || !*admitted) co_return;
    MemberTasks tasks = admitted->release_value();
    co_await tasks.wait();
}

}  // namespace tolvenar::room
