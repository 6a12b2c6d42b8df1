/*
 * Builds the member views and chat data that the room screen shows. A new member gets its slot
 * first, then its profile goes through the same path as a later profile change: cleaned, made into
 * a texture, stored, and used for the card colours. Pictures that fail their checks leave the
 * member without one instead of reporting an error. Chat text is folded to one bounded line, and
 * the history drops its oldest entry when full.
 */
#include "room_screen/screen_records.h"

#include "crypto/sha256.h"
#include "pictures/picture_file.h"
#include "room/clean.h"
#include "text/text_rules.h"
#include "wire/sanitize.h"

namespace tolvenar::room_screen {

namespace {

constexpr std::size_t BACKDROP_SIDE = 1440;
// A full 1440 × 1440 picture at four bytes a pixel takes 8,294,400 bytes, within this limit.
constexpr std::uint64_t BACKDROP_DECODE_BYTES = 16'777'216;
constexpr std::size_t LINE_CHARS = 2000;

std::string slot_name(const char* prefix, std::uint16_t slot) { return prefix + std::to_string(slot); }

}  // namespace

void RoomMemberView::recompute_card_colors() {
    // The banner wins over the avatar, and with neither only the theme decides. Call this after
    // changing any of the three.
    if (m_banner_pixels) {
        m_card_colors = avatar::card_colors(m_card_theme, std::span<const std::uint8_t>(*m_banner_pixels));
    } else if (m_avatar_pixels) {
        m_card_colors = avatar::card_colors(m_card_theme, std::span<const std::uint8_t>(*m_avatar_pixels));
    } else {
        m_card_colors = avatar::card_colors(m_card_theme, std::nullopt);
    }
}

void RoomMemberView::set_banner_gif(std::optional<Bytes> gif) {
    // A refused GIF clears the banner just as none does; the previous one is not kept.
    gif = room::accept_gif_bytes(std::move(gif), room::BANNER_GIF_BYTES);
    m_banner_gif = gif ? std::make_shared<const Bytes>(std::move(*gif)) : nullptr;
    banner_gif_frames.reset();
}

std::optional<gui::Texture> member_avatar_texture(const wire::Profile& profile, std::uint16_t slot) {
    if (!profile.avatar || profile.avatar->size() != wire::AVATAR_BYTES) return std::nullopt;
    return gui::Texture::named(slot_name("avatar-", slot), gui::Picture{96, 96, *profile.avatar});
}

void apply_member_profile(RoomMemberView& member, wire::Profile profile) {
    profile = wire::sanitize_room_profile(std::move(profile));
    member.m_avatar.reset();  // the old texture goes first
    // Must run before the pixels are moved out of `profile` below, and after the slot is set,
    // since the slot is part of the texture's name.
    member.m_avatar = member_avatar_texture(profile, member.m_slot);
    member.m_name = std::move(profile.name);
    member.m_avatar_pixels = std::move(profile.avatar);
    member.m_avatar_shared = member.m_avatar_pixels ? std::make_shared<const Bytes>(*member.m_avatar_pixels) : nullptr;
    member.recompute_card_colors();
}

RoomMemberView new_room_member(const wire::PeerInfo& peer) {
    RoomMemberView member;
    member.m_slot = peer.id;
    apply_member_profile(member, peer.profile);
    member.muted = peer.voice.muted;
    member.deafened = peer.voice.deafened;
    member.share = peer.share;
    return member;
}

void decode_member_backdrop(RoomMemberView& member, const std::optional<Bytes>& jpeg) {
    member.backdrop_texture.reset();
    if (!jpeg || jpeg->size() < 3 || jpeg->size() > room::BACKDROP_BYTES || !pictures::starts_with_jpeg_magic(*jpeg))
        return;
    auto decoded =
        pictures::decode_picture(*jpeg, pictures::DecodeLimits{static_cast<int>(BACKDROP_SIDE),
                                                               static_cast<int>(BACKDROP_SIDE), BACKDROP_DECODE_BYTES});
    if (!decoded) return;
    member.backdrop_texture = gui::Texture::named(slot_name("fondo-", member.slot()), *decoded);
}

ProofCheck build_proof_check(const std::optional<CallLink>& call, std::uint16_t author_slot,
                             std::span<const std::uint8_t> content) {
    ProofCheck check;
    // An own entry keeps the defaults: no key and an all-zero hash.
    if (author_slot == own_slot(call)) return check;
    if (call && call->session) check.room_key = call->session->room_key();
    check.content_hash = crypto::sha256(content);
    return check;
}

std::uint64_t take_item_id(std::uint64_t& next_item_id) { return next_item_id++; }

void ChatHistory::push(ChatItem item) {
    // Once full, each push shifts every index down by one, so a kept index then names a different
    // entry.
    if (m_items.size() >= CAPACITY) m_items.pop_front();
    m_items.push_back(std::move(item));
}

void ChatHistory::push_system(std::string text) { push(ChatSystem{std::move(text)}); }

std::string normalize_text_2000_owned(std::string text) {
    const std::u32string cleaned = text::decode_chars(text::clean_user_text(text, text::LineBreaks::Remove));
    std::u32string folded;
    bool in_space = false;
    for (char32_t c : cleaned) {
        if (text::is_white_space(c)) {
            if (!in_space) folded += U' ';
            in_space = true;
            continue;
        }
        in_space = false;
        folded += c;
        if (folded.size() >= LINE_CHARS) break;
    }
    // The space branch skips the length check above. With 1999 characters and then a space, the
    // length is 2000 without a break; the next letter makes 2001 and is cut here.
    if (folded.size() > LINE_CHARS) folded.resize(LINE_CHARS);
    return text::encode_chars(folded);
}

}  // namespace tolvenar::room_screen
