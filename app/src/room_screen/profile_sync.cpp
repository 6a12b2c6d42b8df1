/*
 * Applies cards and talking pictures to member entries and passes the own ones on to the host. The
 * own setters compare with the caches, update the own entry, store the new value and then call a
 * sender, which reads it back from the caches. The senders compare with the last value sent, so
 * they can be repeated at no cost, and a value held back by an older host is still shown locally.
 * The own background takes a separate path that also spaces its announcements in time.
 */
#include "room_screen/profile_sync.h"

#include "avatar/animations.h"
#include "avatar/card_colors.h"
#include "wire/sanitize.h"

namespace tolvenar::room_screen {

namespace {

// The theme and the text are compared first, so the banner's bytes are looked at only when both
// match.
bool cards_equal(const wire::Card& a, const wire::Card& b) {
    return a.theme == b.theme && a.bio == b.bio && a.banner == b.banner;
}

bool card_empty(const wire::Card& card) { return card.theme == 0 && card.bio.empty() && !card.banner; }


// One talking channel: nothing while not allowed; nothing when never sent
// and absent; nothing when equal to what was sent (absent equals "sent as
// none"); else the value is sent and remembered, even if the channel closed.
template <class Message>
void send_on_change(std::optional<CallLink>& call, bool allowed, const std::optional<Bytes>& value,
                    std::optional<std::optional<Bytes>>& last_sent) {
    // Returns before touching last_sent, so a value held back now is not taken as sent and still
    // goes out once the host is known to take it.
    if (!call || !allowed) return;
    if (!last_sent && !value) return;
    // The outer optional says whether anything was sent, the inner one what it was. After bytes
    // were sent, a removed picture differs and goes out once as none; on the next call none equals
    // none and nothing is sent.
    if (last_sent && *last_sent == value) return;
    send_command(call, Message{value});
    last_sent = value;
}

}  // namespace

// Without a session the answer is no, so a guest still connecting sends nothing yet. The
// thresholds differ by kind: a host of minor 6 gets the card and the still but not the GIF.
bool host_takes_card(const std::optional<CallLink>& c) {
    return c && c->session && (hosting(c) || c->session->host_minor_ge_5());
}
bool host_takes_talking_avatar(const std::optional<CallLink>& c) {
    return c && c->session && (hosting(c) || c->session->host_minor_ge_6());
}
bool host_takes_talking_gif(const std::optional<CallLink>& c) {
    return c && c->session && (hosting(c) || c->session->host_minor_ge_8());
}

// Null when the own slot has no entry. The result points into the map, so use it at once rather
// than keep it across changes to the members.
RoomMemberView* own_member(const std::optional<CallLink>& call, MemberMap& members) {
    auto found = members.find(own_slot(call));
    return found == members.end() ? nullptr : &found->second;
}

void apply_member_card(RoomMemberView& member, wire::Card card) {
    card = wire::sanitize_card(std::move(card));
    // The old banner goes first, so a card without one, or with one that does not decode, leaves
    // no picture of the previous card behind.
    member.m_banner_texture.reset();
    member.m_banner_pixels.reset();
    if (card.banner) {
        if (auto decoded = avatar::decode_banner_jpeg(*card.banner)) {
            // The texture is made from the decoded picture before its pixels are moved out on the
            // next line; the order cannot be swapped.
            member.m_banner_texture = gui::Texture::named("banner-" + std::to_string(member.m_slot), *decoded);
            member.m_banner_pixels = std::move(decoded->rgba);
        }
    }
    member.m_card_bio = std::move(card.bio);
    member.m_card_banner = std::move(card.banner);
    member.m_card_theme = card.theme;
    // Comes last because the colours are derived from the theme and banner pixels set above.
    member.recompute_card_colors();
}

void set_own_card(std::optional<CallLink>& call, MemberMap& members, OwnPictureCaches& caches, wire::Card card) {
    card = wire::sanitize_card(std::move(card));
    // Compared after cleaning, so input that cleans to the current card changes nothing. Below,
    // the entry gets a copy, since the card is still needed for the cache, and the cache is filled
    // before the sender reads it.
    if (cards_equal(card, caches.own_card)) return;
    if (RoomMemberView* own = own_member(call, members)) apply_member_card(*own, card);
    caches.own_card = std::move(card);
    send_own_card(call, caches);
}

void send_own_card(std::optional<CallLink>& call, OwnPictureCaches& caches) {
    if (!call || !host_takes_card(call)) return;
    // An empty card is worth sending only to replace one the host already has.
    if (!caches.last_card_sent && card_empty(caches.own_card)) return;
    if (caches.last_card_sent && cards_equal(*caches.last_card_sent, caches.own_card)) return;
    send_command(call, wire::guest::Card{caches.own_card});
    caches.last_card_sent = caches.own_card;
}

std::optional<std::chrono::nanoseconds> sync_own_room_avatar(std::optional<CallLink>& call, OwnPictureCaches& caches,
                                                             std::chrono::steady_clock::time_point now) {
    // Before the first announcement there is something to do only if a background exists;
    // afterwards, whenever it differs from the announced one, removal included. No value is
    // returned both when nothing is due and right after sending.
    if (caches.backdrop_announced ? *caches.backdrop_announced == caches.own_background_bytes
                                  : !caches.own_background_bytes)
        return std::nullopt;
    // Announced at 10 s and changed at 12 s, this returns 3 s; from 15 s on the change goes out.
    // If the background changes back in the meantime, the check above finds nothing to send.
    if (caches.backdrop_announced_at && now - *caches.backdrop_announced_at < ANNOUNCE_SPACING)
        return *caches.backdrop_announced_at + ANNOUNCE_SPACING - now;
    send_command(call, wire::guest::Backdrop{caches.own_background_bytes});
    caches.backdrop_announced = caches.own_background_bytes;
    caches.backdrop_announced_at = now;
    return std::nullopt;
}

void talking_avatar_texture(RoomMemberView& member, const std::optional<Bytes>& pixels) {
    member.talking_picture.reset();
    member.talking_picture_shared.reset();
    if (!pixels) return;
    member.talking_picture = avatar::single_frame_animation("hablando-" + std::to_string(member.slot()), *pixels);
    // Kept only when the picture could be made, so the shared pixels and the picture are either
    // both there or both gone.
    if (member.talking_picture) member.talking_picture_shared = std::make_shared<const Bytes>(*pixels);
}

void talking_gif_textures(RoomMemberView& member, const std::optional<Bytes>& gif) {
    member.talking_gif.reset();
    if (!gif) return;
    member.talking_gif = avatar::talking_gif_animation("hablando-gif-" + std::to_string(member.slot()), *gif);
}

void sync_own_talking_avatar(std::optional<CallLink>& call, MemberMap& members, OwnPictureCaches& caches,
                             std::optional<Bytes> pixels, std::optional<Bytes> gif) {
    // A change in either one rebuilds both on the own entry, before the values are moved into the
    // caches. What is sent is decided separately for each by the sender.
    if (pixels == caches.own_talking_pixels && gif == caches.own_talking_gif) return;
    if (RoomMemberView* own = own_member(call, members)) {
        talking_avatar_texture(*own, pixels);
        talking_gif_textures(*own, gif);
    }
    caches.own_talking_pixels = std::move(pixels);
    caches.own_talking_gif = std::move(gif);
    send_own_talking_avatar(call, caches);
}

void send_own_talking_avatar(std::optional<CallLink>& call, OwnPictureCaches& caches) {
    send_on_change<wire::guest::TalkingAvatar>(call, host_takes_talking_avatar(call),
                                               caches.own_talking_pixels, caches.last_talking_pixels_sent);
    send_on_change<wire::guest::TalkingGif>(call, host_takes_talking_gif(call), caches.own_talking_gif,
                                            caches.last_talking_gif_sent);
}

}  // namespace tolvenar::room_screen
