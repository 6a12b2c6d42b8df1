/*
 * Turns what the composer holds into messages for the host: a typing stop, then the prepared
 * pictures, then the text, with a signing step after a picture or text goes out.
 * send_composed_message fixes that order; composer_can_send tells beforehand whether there is
 * anything to send.
 */
#include "room/chat/message_send.h"

#include "i18n/i18n.h"
#include "room/chat/proofs.h"
#include "room/clean.h"
#include "room/shared_operations.h"
#include "text/text_rules.h"

#include <algorithm>

namespace tolvenar::room::chat {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Taking last_start out first means one stop for one start; without a start nothing is sent.
void send_typing_stop(RoomScreenState& state) {
    const auto start = std::exchange(state.typing_out.last_start, std::nullopt);
    state.typing_out.last_activity.reset();
    if (start) send_to_host(state, wire::guest::Typing{start->channel, false});
}

void send_prepared_pictures(RoomScreenState& state) {
    auto& pending = state.pending_pictures;
    // Unprepared pictures move to the front and stay pending, order kept on both sides: A ready, B
    // waiting, C ready becomes B, A, C, and A and C are sent.
    auto waiting = std::stable_partition(pending.begin(), pending.end(), [](const PendingPicture& p) { return !p.jpeg; });
    std::vector<PendingPicture> ready(std::make_move_iterator(waiting), std::make_move_iterator(pending.end()));
    pending.erase(waiting, pending.end());
    for (PendingPicture& picture : ready) {
        Bytes jpeg = std::move(*picture.jpeg);
        send_to_host(state, wire::guest::ChatImage{jpeg});
        sign_chat_item(state, ProofKind::Picture, jpeg);
    }
}

}  // namespace

bool composer_can_send(const RoomScreenState& state) {
    const bool prepared = std::any_of(state.pending_pictures.begin(), state.pending_pictures.end(),
                                      [](const PendingPicture& p) { return p.jpeg.has_value(); });
    // A picture still being prepared does not count, nor does text of white space alone.
    return prepared || !text::trim_white_space(state.composer_text).empty();
}

void send_composed_message(RoomScreenState& state) {
    send_typing_stop(state);
    send_prepared_pictures(state);
    std::string taken = std::exchange(state.composer_text, std::string());
    // FIXME: links are taken out of the text while links are restricted
    // once the chat list's link finder lands; until then the text goes as written.
    std::string text = clean_chat_text(taken);
    if (text.empty()) return;  // a reply target stays for the next text
    if (auto target = std::exchange(state.reply_target, std::nullopt))
        send_to_host(state, wire::guest::ChatReply{text, target->slot, normalize_text_2000_owned(target->quote)});
    else
        send_to_host(state, wire::guest::Chat{text});
    // Signs the cleaned text that was sent, not what was typed.
    sign_chat_item(state, ProofKind::Text, as_bytes(text));
}

}  // namespace tolvenar::room::chat
