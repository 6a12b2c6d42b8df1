// The call's chat lines on their way to the host, for every client of the
// session: they wait here for the host's allowance (a line over it would be
// dropped there without a word), stay kept until the host shows them back
// to their sender, and go again to the next host when the connection ends
// before that. What no host took by the end of the call is reported.
#pragma once

#include <asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "room/token_bucket.h"
#include "task/clock.h"
#include "task/sync.h"
#include "wire/guest_message.h"
#include "wire/host_message.h"

namespace tolvenar::session {

// Kept in the allowance beyond the token a line takes: lines that queued
// behind each other on the way can reach the host closer together than they
// left, and half a second of its rate covers that.
inline constexpr float CHAT_PACING_MARGIN_SECONDS = 0.5f;

class ChatOutbox {
public:
    ChatOutbox();
    ChatOutbox(const ChatOutbox&) = delete;
    ChatOutbox& operator=(const ChatOutbox&) = delete;

    // The slot whose lines the host shows back as this member's own.
    void set_own_slot(std::uint16_t slot);

    // Takes a Chat or ChatReply to pace and keep (a Chat gets its number),
    // or the Proof of the line taken last while that line still waits.
    // Answers whether it took the command; one it did not goes on as is.
    bool take(wire::GuestMessage& command);

    struct Released {
        std::vector<wire::GuestMessage> messages;  // to send now, in order
        std::optional<task::Duration> wait;       // until the next may go; none when none waits
    };
    // Every waiting line the allowance lets through at `now`, with what
    // follows it; those are kept until the host shows them back.
    // Pictures, files and proofs that come while lines wait (or are on
    // their way out) wait behind them, so the others see them in order.
    Released release(task::SteadyTime now);
    // The released items are with the connection now.
    void sent_released();

    // A host's event: the echo of this member's own line confirms it.
    void confirm(const wire::HostMessage& event);
    // The connection ended: lines sent but never shown back go first, in
    // their order, to the next host.
    void resend_unconfirmed();
    // The call ended: every line still kept is reported as not sent.
    void give_up();

    // The reported lines' texts, oldest first, and none after.
    std::vector<std::string> take_not_sent();
    // Completes once a line waits to be released (or one already does).
    asio::awaitable<void> line_added();
    // Completes once a report waits to be taken (or one already does).
    asio::awaitable<void> not_sent_added();

    // Lines waiting for the allowance and lines not yet shown back.
    std::size_t waiting() const;
    std::size_t unconfirmed() const;

private:
    struct Kept {
        wire::GuestMessage line;
        std::vector<wire::GuestMessage> after;  // its proof, sent right behind it
    };
    struct Allowance {
        room::TokenBucket bucket;
        task::SteadyTime full_since{};
    };

    float pacing_wait(task::SteadyTime now);

    mutable std::mutex m_mutex;
    std::optional<std::uint16_t> m_own_slot;
    std::uint32_t m_next_number = 0;
    std::deque<Kept> m_waiting;
    std::deque<Kept> m_sent;
    std::optional<Allowance> m_allowance;
    bool m_sending = false;  // released items not yet handed to the connection
    std::vector<std::string> m_not_sent;
    task::Notify m_line_added;
    task::Notify m_not_sent_added;
};

}  // namespace tolvenar::session
