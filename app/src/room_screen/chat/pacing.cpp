#include "room_screen/chat/pacing.h"

#include "room_screen/chat/proofs.h"
#include "room_screen/shared_operations.h"

#include <algorithm>
#include <string_view>

namespace tolvenar::room_screen::chat {

namespace {

Bytes pacing_text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The host's allowance for the item itself: lines and replies share one,
// pictures and file offers another.
room::Bucket pacing_bucket(const wire::GuestMessage& message) {
    const bool upload = std::holds_alternative<wire::guest::ChatImage>(message) ||
                        std::holds_alternative<wire::guest::FileOffer>(message);
    return upload ? room::Bucket::Uploads : room::Bucket::ChatLines;
}

float pacing_seconds(SteadyTime from, SteadyTime to) {
    return to <= from ? 0.0f : std::chrono::duration<float>(to - from).count();
}

// Refilled to now. A fresh one is full, as the host's buckets of a member
// are from its admission on.
PacedAllowance& paced_allowance(ChatPacer& pacer, room::Bucket which, SteadyTime now) {
    std::optional<PacedAllowance>& slot = which == room::Bucket::ChatLines ? pacer.lines
                                          : which == room::Bucket::Uploads ? pacer.uploads
                                                                           : pacer.proofs;
    if (!slot) slot = PacedAllowance{room::full_bucket(which, now), now};
    room::TokenBucket& bucket = slot->bucket;
    const float uncapped = bucket.tokens + pacing_seconds(bucket.last_refill, now) * bucket.rate;
    if (uncapped >= bucket.burst + bucket.rate * PACING_MARGIN_SECONDS) slot->full_since = now;
    room::token_bucket_refill(bucket, now);
    return *slot;
}

// What an item needs: one token, and a margin for what arrives closer
// together than it left, which only time passed since the bucket was surely
// full can bring about.
float pacing_wait(const PacedAllowance& allowance, SteadyTime now) {
    const room::TokenBucket& bucket = allowance.bucket;
    const float spread = std::min(pacing_seconds(allowance.full_since, now), PACING_MARGIN_SECONDS);
    const float needed = 1.0f + bucket.rate * spread;
    // Within a burst the margin grows as fast as the bucket refills, and the
    // two meet exactly: what rounding leaves between them is no shortfall.
    constexpr float ROUNDING = 1e-3f;
    const float missing = needed - bucket.tokens;
    return missing <= ROUNDING ? 0.0f : missing / bucket.rate;
}

// The item, then its proof over what the others will see.
void send_paced_item(RoomScreenState& state, wire::GuestMessage message) {
    std::optional<std::pair<ProofKind, Bytes>> signed_content;
    if (const auto* line = std::get_if<wire::guest::Chat>(&message)) {
        signed_content.emplace(ProofKind::Text, pacing_text_bytes(line->text));
    } else if (const auto* reply = std::get_if<wire::guest::ChatReply>(&message)) {
        signed_content.emplace(ProofKind::Text, pacing_text_bytes(reply->text));
    } else if (const auto* image = std::get_if<wire::guest::ChatImage>(&message)) {
        signed_content.emplace(ProofKind::Picture, image->image);
    } else if (const auto* offer = std::get_if<wire::guest::FileOffer>(&message)) {
        signed_content.emplace(ProofKind::File, pacing_text_bytes(offer->name));
    }
    send_to_host(state, std::move(message));
    if (signed_content) sign_chat_item(state, signed_content->first, signed_content->second);
}

}  // namespace

void send_chat_item(RoomScreenState& state, wire::GuestMessage message) {
    state.chat_pacer.waiting.push_back(std::move(message));
    if (auto wait = release_chat_items(state)) state.ask_repaint(*wait);
}

std::optional<std::chrono::nanoseconds> release_chat_items(RoomScreenState& state) {
    ChatPacer& pacer = state.chat_pacer;
    if (pacer.waiting.empty()) return std::nullopt;
    // Nothing reaches a host while the call looks for the next one; the
    // host change's own frame goes on from here.
    if (state.reconnecting) return std::nullopt;
    const SteadyTime now = state.now();
    while (!pacer.waiting.empty()) {
        PacedAllowance& item = paced_allowance(pacer, pacing_bucket(pacer.waiting.front()), now);
        PacedAllowance& proof = paced_allowance(pacer, room::Bucket::Proofs, now);
        const float wait = std::max(pacing_wait(item, now), pacing_wait(proof, now));
        if (wait > 0) return std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<float>(wait));
        // A line and its proof go together, so both are paid for together.
        item.bucket.tokens -= 1.0f;
        proof.bucket.tokens -= 1.0f;
        wire::GuestMessage next = std::move(pacer.waiting.front());
        pacer.waiting.pop_front();
        send_paced_item(state, std::move(next));
    }
    return std::nullopt;
}

std::size_t waiting_chat_items(const RoomScreenState& state) { return state.chat_pacer.waiting.size(); }

}  // namespace tolvenar::room_screen::chat
