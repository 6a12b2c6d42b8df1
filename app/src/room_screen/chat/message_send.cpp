/*
 * Turns what the composer holds into messages for the host. The typing stop goes out directly,
 * while pictures and text pass through send_chat_item, which queues them behind earlier items. The
 * text is cleaned, stripped of links if the user is restricted, then cleaned again for the chat,
 * and only what is left decides between a reply, a plain line and nothing.
 */
#include "room_screen/chat/message_send.h"

#include "i18n/i18n.h"
#include "room/clean.h"
#include "room_screen/chat/pacing.h"
#include "room_screen/shared_operations.h"
#include "text/text_rules.h"
#include "widgets/link_finder.h"

#include <algorithm>

namespace tolvenar::room_screen::chat {

namespace {

using widgets::find_links;
using widgets::LinkSpan;

// Taking the start out of the state makes the stop go once: a second call finds none and sends
// nothing. The stop names the channel the start went to.
void send_typing_stop(RoomScreenState& state) {
    const auto start = std::exchange(state.typing_out.last_start, std::nullopt);
    state.typing_out.last_activity.reset();
    if (start) send_to_host(state, wire::guest::Typing{start->channel, false});
}

void send_prepared_pictures(RoomScreenState& state) {
    auto& pending = state.pending_pictures;
    // Stable, so both groups keep their order: of A ready, B waiting, C ready, B stays pending and
    // A, then C, are sent.
    auto waiting = std::stable_partition(pending.begin(), pending.end(), [](const PendingPicture& p) { return !p.jpeg; });
    std::vector<PendingPicture> ready(std::make_move_iterator(waiting), std::make_move_iterator(pending.end()));
    pending.erase(waiting, pending.end());
    for (PendingPicture& picture : ready) send_chat_item(state, wire::guest::ChatImage{std::move(*picture.jpeg)});
}

// The plain pieces in order, with every run of white space made one space.
std::string without_links(std::string_view text, const std::vector<LinkSpan>& spans) {
    std::string pieces;
    for (const LinkSpan& span : spans)
        if (span.kind == LinkSpan::Kind::Plain) pieces.append(text.substr(span.begin, span.end - span.begin));
    std::u32string joined;
    bool gap = false;
    for (const char32_t c : text::decode_chars(pieces)) {
        if (text::is_white_space(c)) {
            // A gap is only remembered here and written before the next visible character, so
            // white space at either end leaves nothing. "mira " and " ahora" around a removed link
            // join as "mira ahora".
            gap = !joined.empty();
            continue;
        }
        if (gap) joined.push_back(U' ');
        gap = false;
        joined.push_back(c);
    }
    return text::encode_chars(joined);
}

}  // namespace

bool composer_can_send(const RoomScreenState& state) {
    const bool prepared = std::any_of(state.pending_pictures.begin(), state.pending_pictures.end(),
                                      [](const PendingPicture& p) { return p.jpeg.has_value(); });
    return prepared || !text::trim_white_space(state.composer_text).empty();
}

void send_composed_message(RoomScreenState& state) {
    send_typing_stop(state);
    send_prepared_pictures(state);
    // Links are looked for in the cleaned text, the one the others see: an
    // invisible character inside a link would otherwise hide it here and
    // vanish in the clean-up.
    std::string text = text::clean_user_text(std::exchange(state.composer_text, std::string()), text::LineBreaks::Keep);
    if (state.own_restriction_flags.links) {
        // The spans are offsets into this very text, so it must not change before without_links
        // has cut it.
        const std::vector<LinkSpan> spans = find_links(text);
        if (std::any_of(spans.begin(), spans.end(), [](const LinkSpan& s) { return s.kind == LinkSpan::Kind::Link; })) {
            push_room_toast(state, widgets::ToastKind::Warning,
                            std::string(tr("You can't send links right now: only the text is sent.")));
            text = without_links(text, spans);
        }
    }
    // A message that was nothing but links is empty by now and ends at the next check, after its
    // warning.
    text = room::clean_chat_text(text);
    if (text.empty()) return;  // a reply target stays for the next text
    // Clearing the target makes the message after this one a plain line again.
    if (auto target = std::exchange(state.reply_target, std::nullopt))
        send_chat_item(state,
                       wire::guest::ChatReply{std::move(text), target->slot, normalize_text_2000_owned(target->quote)});
    else
        send_chat_item(state, wire::guest::Chat{std::move(text)});
}

}  // namespace tolvenar::room_screen::chat
