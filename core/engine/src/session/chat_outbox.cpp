/*
 * Queues chat lines until an allowance covers them and keeps each one until its echo arrives. A
 * command enters through take, release moves covered lines from m_waiting to m_sent and hands out
 * copies, and confirm erases a sent line on its echo. After a release that returned messages,
 * sent_released has to follow, because until then later pictures, files and proofs keep queueing.
 * resend_unconfirmed puts sent lines back in front of the waiting ones, and give_up turns what is
 * left into report texts. One mutex guards both queues, the allowance, the flag and the reports.
 */
#include "session/chat_outbox.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "crypto/random.h"

namespace tolvenar::session {

namespace {

float seconds_between(task::SteadyTime from, task::SteadyTime to) {
    // A time that stands still or runs backwards counts as zero, so it can never take tokens out
    // of the bucket.
    return to <= from ? 0.0f : std::chrono::duration<float>(to - from).count();
}

// Numbers start anywhere, so that a later call in the same slot is not
// taken for a repeat of this one.
std::uint32_t first_line_number() {
    std::array<std::uint8_t, 4> bytes{};
    crypto::random_bytes(bytes);
    const std::uint32_t number = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
                                 static_cast<std::uint32_t>(bytes[2]) << 16 |
                                 static_cast<std::uint32_t>(bytes[3]) << 24;
    // Zero is kept free because confirm reads it in an echo as "no number given".
    return number == 0 ? 1 : number;
}

bool is_line(const wire::GuestMessage& message) {
    return std::holds_alternative<wire::guest::Chat>(message) || std::holds_alternative<wire::guest::ChatReply>(message);
}

std::string line_text(const wire::GuestMessage& line) {
    if (const auto* chat = std::get_if<wire::guest::Chat>(&line)) return chat->text;
    if (const auto* reply = std::get_if<wire::guest::ChatReply>(&line)) return reply->text;
    return {};
}

}  // namespace

ChatOutbox::ChatOutbox() : m_next_number(first_line_number()) {}

void ChatOutbox::set_own_slot(std::uint16_t slot) {
    std::lock_guard lock(m_mutex);
    m_own_slot = slot;
}

bool ChatOutbox::take(wire::GuestMessage& command) {
    std::lock_guard lock(m_mutex);
    if (is_line(command)) {
        if (auto* chat = std::get_if<wire::guest::Chat>(&command)) {
            chat->line = m_next_number++;
            // After 4294967295 the counter wraps to 0, which is skipped for the same reason.
            if (m_next_number == 0) m_next_number = 1;
        }
        // The command is moved from here, so after a true answer the caller has nothing left to
        // send.
        m_waiting.push_back(Kept{std::move(command), {}});
        m_line_added.notify_one();
        return true;
    }
    const bool proof = std::holds_alternative<wire::guest::Proof>(command);
    const bool ordered = proof || std::holds_alternative<wire::guest::ChatImage>(command) ||
                         std::holds_alternative<wire::guest::FileOffer>(command);
    if (!ordered) return false;
    // A proof follows its line, and again behind it should the line go again.
    if (proof && !m_waiting.empty() && is_line(m_waiting.back().line)) {
        m_waiting.back().after.push_back(std::move(command));
        return true;
    }
    // With m_sending set the queue may already be empty while released items are still on their
    // way out; passing straight on would overtake them.
    if (!m_waiting.empty() || m_sending) {
        m_waiting.push_back(Kept{std::move(command), {}});
        m_line_added.notify_one();
        return true;
    }
    // The line has already gone, so the proof is copied to it for a possible resend, and false
    // lets the caller send the original now.
    if (proof && !m_sent.empty()) m_sent.back().after.push_back(command);
    return false;
}

float ChatOutbox::pacing_wait(task::SteadyTime now) {
    if (!m_allowance) m_allowance = Allowance{room::full_bucket(room::Bucket::ChatLines, now), now};
    room::TokenBucket& bucket = m_allowance->bucket;
    // Tokens as they would stand without the cap. With a burst of 10 and a rate of 2, reaching 11
    // means the bucket has been full for half a second, and only then does full_since move on.
    const float uncapped = bucket.tokens + seconds_between(bucket.last_refill, now) * bucket.rate;
    if (uncapped >= bucket.burst + bucket.rate * CHAT_PACING_MARGIN_SECONDS) m_allowance->full_since = now;
    room::token_bucket_refill(bucket, now);
    // The margin is needed only for what follows closely on what went since
    // the bucket was surely full at the host too.
    const float spread = std::min(seconds_between(m_allowance->full_since, now), CHAT_PACING_MARGIN_SECONDS);
    // With burst 10 and rate 2, ten lines go at once; the eleventh finds 0 tokens and waits 0.5 s.
    // One second after the start the margin is a full token, so a line needs 2 and leaves 1
    // behind.
    const float missing = 1.0f + bucket.rate * spread - bucket.tokens;
    constexpr float ROUNDING = 1e-3f;
    // Float error could otherwise leave a tiny wait at the very moment a line is due.
    return missing <= ROUNDING ? 0.0f : missing / bucket.rate;
}

ChatOutbox::Released ChatOutbox::release(task::SteadyTime now) {
    Released out;
    std::lock_guard lock(m_mutex);
    while (!m_waiting.empty()) {
        // What only waited behind a line goes as it is, and is not kept.
        if (!is_line(m_waiting.front().line)) {
            out.messages.push_back(std::move(m_waiting.front().line));
            m_waiting.pop_front();
            continue;
        }
        const float wait = pacing_wait(now);
        if (wait > 0) {
            // Rounded up, so that a caller sleeping this long does not wake just before the line
            // may go.
            out.wait = std::chrono::ceil<task::Duration>(std::chrono::duration<float>(wait));
            break;
        }
        // pacing_wait has created and refilled the allowance by now, so it can be dereferenced
        // here.
        m_allowance->bucket.tokens -= 1.0f;
        Kept next = std::move(m_waiting.front());
        m_waiting.pop_front();
        out.messages.push_back(next.line);
        for (const auto& follower : next.after) out.messages.push_back(follower);
        m_sent.push_back(std::move(next));
    }
    // Stays set until sent_released or resend_unconfirmed clears it.
    if (!out.messages.empty()) m_sending = true;
    return out;
}

void ChatOutbox::sent_released() {
    std::lock_guard lock(m_mutex);
    m_sending = false;
}

void ChatOutbox::confirm(const wire::HostMessage& event) {
    std::lock_guard lock(m_mutex);
    // Until the own slot is known no echo can be told from another member's line, so nothing is
    // confirmed.
    if (!m_own_slot) return;
    if (const auto* chat = std::get_if<wire::host::Chat>(&event)) {
        if (chat->from != *m_own_slot) return;
        // A host that knows the numbers names the line; one that does not
        // shows the lines back in the order they went (a reply as a plain
        // line, to an older host).
        const auto found = std::find_if(m_sent.begin(), m_sent.end(), [&](const Kept& kept) {
            // The search runs from the front, so an echo without a number takes the oldest kept
            // line, chat or reply.
            if (chat->line == 0) return true;
            const auto* sent = std::get_if<wire::guest::Chat>(&kept.line);
            return sent && sent->line == chat->line;
        });
        if (found != m_sent.end()) m_sent.erase(found);
    } else if (const auto* reply = std::get_if<wire::host::ChatReply>(&event)) {
        if (reply->from != *m_own_slot) return;
        // Replies carry no number to compare, so the oldest reply still kept is the one confirmed.
        const auto found = std::find_if(m_sent.begin(), m_sent.end(), [](const Kept& kept) {
            return std::holds_alternative<wire::guest::ChatReply>(kept.line);
        });
        if (found != m_sent.end()) m_sent.erase(found);
    }
}

void ChatOutbox::resend_unconfirmed() {
    std::lock_guard lock(m_mutex);
    // Cleared even when no line is unconfirmed, or later pictures and files would go on queueing
    // behind a send that has ended.
    m_sending = false;
    if (m_sent.empty()) return;
    // Taken from the back so the order holds: sent A, B and waiting C become A, B, C. They pay for
    // tokens again on release.
    while (!m_sent.empty()) {
        m_waiting.push_front(std::move(m_sent.back()));
        m_sent.pop_back();
    }
    m_line_added.notify_one();
}

void ChatOutbox::give_up() {
    std::lock_guard lock(m_mutex);
    if (m_sent.empty() && m_waiting.empty()) return;
    // Sent lines are older than waiting ones, so they are reported first; texts not yet collected
    // from before stay ahead of them.
    for (const auto& kept : m_sent) m_not_sent.push_back(line_text(kept.line));
    // Pictures, files and proofs still waiting are dropped without a report.
    for (const auto& kept : m_waiting)
        if (is_line(kept.line)) m_not_sent.push_back(line_text(kept.line));
    m_sent.clear();
    m_waiting.clear();
    m_not_sent_added.notify_one();
}

std::vector<std::string> ChatOutbox::take_not_sent() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_not_sent, {});
}

// Waits without holding m_mutex, so take and release can run meanwhile.
asio::awaitable<void> ChatOutbox::line_added() { return m_line_added.notified(); }

asio::awaitable<void> ChatOutbox::not_sent_added() { return m_not_sent_added.notified(); }

std::size_t ChatOutbox::waiting() const {
    std::lock_guard lock(m_mutex);
    // Counts queue entries, so a picture, file or proof waiting on its own is included.
    return m_waiting.size();
}

std::size_t ChatOutbox::unconfirmed() const {
    std::lock_guard lock(m_mutex);
    return m_sent.size();
}

}  // namespace tolvenar::session
