/*
 * Keeps a room's code published for as long as its publisher is in use. Each cycle derives the
 * code from the shared key, withdraws the old record if the code changed, sends a fresh one and
 * sets the status. It then waits for a change or the next due time, and with a yield channel it
 * also looks up the record under the code and judges what it finds. Directory requests and key
 * derivation run on the blocking pool, so the coroutine never blocks its executor.
 */
#include "records/publication_task.h"

#include <asio/experimental/awaitable_operators.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "codes/code_key.h"
#include "records/code_record.h"
#include "records/member_preview.h"
#include "task/blocking.h"
#include "task/timer.h"

namespace tolvenar::records {
namespace {

using namespace std::chrono_literals;

// Readers refuse a record with a preview after 330 s, so this leaves 90 s to spare. If the refresh
// at 240 s fails at once, retries at 260, 280, 300 and 320 s still come in time.
constexpr task::Duration REPUBLISH_AFTER = 240s;
constexpr task::Duration RETRY_AFTER = 20s;
constexpr task::Duration CHANGE_DELAY = 3s;
// Time between checks of the directory: 8 s while the task is younger than YOUNG_FOR, then 60 s. A
// check due after the next send is skipped in favour of the send.
constexpr task::Duration YOUNG_CHECK = 8s;
constexpr task::Duration OLD_CHECK = 60s;
constexpr task::Duration YOUNG_FOR = 120s;

// The code and the key derived from it, kept together so that the derivation runs once per code
// and not once per cycle.
struct CurrentCode {
    codes::ShortCode code;
    std::shared_ptr<const codes::CodeKey> key;
};

// Wait goes on checking until the next cycle, Republish sends at once, and Ask puts the question
// of stopping to the receiver of yield_requests.
enum class CheckVerdict { Wait, Republish, Ask };

// Copies the key under the lock, so no lock is held while the coroutine is suspended.
SecretArray<32> read_key(const SharedKey& cell) {
    std::shared_lock lock(cell.mutex);
    return cell.key.clone();
}

invite::EndpointAddr published_address(const PublicationEndpoint& endpoint, bool with_ip) {
    invite::EndpointAddr addr = endpoint.current_address();
    if (!with_ip)
        std::erase_if(addr.addrs, [](const invite::TransportAddr& a) { return std::holds_alternative<invite::IpAddr>(a); });
    return addr;
}

// Bytes that do not read as a preview count as 0 members.
std::size_t member_count(std::span<const std::uint8_t> preview) {
    auto read = read_member_preview(preview);
    return read ? read->member_count : 0;
}

// Decides what a record found under our code means for us.
CheckVerdict judge_found(const PublicationInputs& in, const CurrentCode& current,
                         const p2p::records::SignedPacket& packet, task::WallTime now) {
    // A record that fails the reader's checks, for instance an expired or withdrawn one, is of no
    // use to someone entering the code, so ours goes out again.
    auto found = fetch_code_record(current.code, in.publisher->mode(), *current.key, packet, now);
    if (!found) return CheckVerdict::Republish;
    if (found->invite.addr.id != in.endpoint->current_address().id) return CheckVerdict::Republish;
    const std::size_t ours = member_count(in.publisher->preview());
    // A record without a preview counts as one member. With 3 of ours against 1 the record is sent
    // again; with 1 against 1 the task asks; with 2 against 2 it waits.
    const std::size_t theirs = found->preview ? found->preview->member_count : 1;
    if (ours > theirs) return CheckVerdict::Republish;
    if (ours < 2) return CheckVerdict::Ask;
    return CheckVerdict::Wait;
}

}  // namespace

// After inlining, g++ 12 matches asio's coroutine-frame operator new against
// the global delete and warns; asio allocates and frees its frames itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> code_publication_task(PublicationInputs in) {
    using namespace asio::experimental::awaitable_operators;
    if (!in.publisher || !in.publisher->client() || !in.endpoint || !in.key) co_return;
    const std::shared_ptr<CodePublisher> publisher = in.publisher;

    invite::EndpointAddr first = in.endpoint->current_address();
    co_await in.endpoint->wait_change(std::move(first), in.publish_ip_addresses);
    const task::Clocks clocks = co_await task::current_clocks();
    const task::SteadyTime start = clocks.steady->steady_now();
    // The newest timestamp this task has sent. Records found later are judged only if they are
    // newer than this.
    std::uint64_t latest = 0;
    std::optional<CurrentCode> current;

    for (;;) {
        // Which code the key gives now; a changed code withdraws the old record first.
        SecretArray<32> key = read_key(*in.key);
        codes::ShortCode code = codes::derive_short_code(key.bytes(), in.length, publisher->mode());
        if (current && current->code != code) {
            current.reset();
            // The lambda holds its own reference to the publisher, which keeps it alive while the
            // blocking pool runs the call.
            auto withdraw = [publisher] { publisher->withdraw(WITHDRAWAL_LIMIT); };
            co_await task::run_blocking(withdraw);
        }
        if (!current) {
            const codes::CodeMode mode = publisher->mode();
            auto stretch = [code, mode] {
                return std::make_shared<const codes::CodeKey>(codes::code_key_from_text(code, mode));
            };
            std::shared_ptr<const codes::CodeKey> stretched = co_await task::run_blocking(stretch);
            current = CurrentCode{code, std::move(stretched)};
        }

        // The key is moved into the invite, so this has to come after the code was derived from
        // it.
        auto invite = std::make_shared<const invite::RoomInvite>(
            invite::RoomInvite{published_address(*in.endpoint, in.publish_ip_addresses), std::move(key)});
        auto send = [publisher, code_key = current->key, invite, preview = publisher->preview()] {
            return publisher->publish(*code_key, *invite, preview);
        };
        // The cycle counts from the send's start: once the record has landed
        // or the status shows, time may already have moved on.
        const task::SteadyTime sent_at = clocks.steady->steady_now();
        SendOutcome sent = co_await task::run_blocking(send);
        // Checked after the send and again after the wait, so a publisher retired meanwhile gets
        // no further status from this task.
        if (publisher->retired()) co_return;
        if (sent.timestamp_us) latest = std::max(latest, *sent.timestamp_us);
        task::SteadyTime next;
        if (sent.outcome) {
            next = sent_at + REPUBLISH_AFTER;
            publisher->state().set_code(CodeStatus::ready(current->code));
        } else {
            next = sent_at + RETRY_AFTER;
            // If this code is already shown as ready it stays so, since mark_failed does not
            // replace a ready status for the same code.
            publisher->state().mark_failed(current->code);
        }

        // Wait for the next cycle, checking our own record meanwhile.
        for (;;) {
            const task::SteadyTime now = clocks.steady->steady_now();
            task::SteadyTime wake = next;
            if (in.yield_requests) {
                const task::Duration every = now - start < YOUNG_FOR ? YOUNG_CHECK : OLD_CHECK;
                wake = std::min(wake, now + every);
            }
            auto woken = co_await (publisher->changed() || task::sleep_until(wake));
            if (publisher->retired()) co_return;
            // Index 0 means that changed() finished before the timer. Outside the preparing state
            // the pause lets changes made close together go out in one send, as the preview is
            // read only afterwards.
            if (woken.index() == 0) {
                if (publisher->state().get().kind != CodeStatus::Kind::Preparing) co_await task::sleep_for(CHANGE_DELAY);
                break;
            }
            if (!(clocks.steady->steady_now() < next) || !in.yield_requests) break;

            auto lookup = [client = *publisher->client(), public_key = current->key->public_key()] {
                return lookup_code_record(client, public_key);
            };
            auto found = co_await task::run_blocking(lookup);
            // A failed lookup is no reason to act, and a timestamp up to latest is our own last
            // record or an older one.
            if (!found || found->timestamp_us() <= latest) continue;
            const CheckVerdict verdict = judge_found(in, *current, *found, clocks.wall->wall_now());
            if (verdict == CheckVerdict::Republish) break;
            if (verdict == CheckVerdict::Wait) continue;

            auto [answer_sender, answer] = task::make_oneshot<bool>();
            // If the question cannot be delivered, or no answer comes back, the task goes on as if
            // told no. Only a clear yes ends it, and it ends without a withdrawal, leaving the
            // found record in place.
            auto asked = co_await in.yield_requests->send(std::move(answer_sender));
            if (!asked) continue;
            std::optional<bool> yes = co_await answer.recv();
            if (yes && *yes) co_return;
        }
    }
}
#pragma GCC diagnostic pop

}  // namespace tolvenar::records
