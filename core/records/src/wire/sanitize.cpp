/*
 * Brings records within the limits for names, cards, pictures and remote input. The functions take
 * a record by value and return the adjusted one; a part that breaks its rule is generally cut,
 * reset or made absent, while the rest of the record stays. Text rules come from the text module,
 * whereas sizes and leading picture bytes are checked here.
 */
#include "wire/sanitize.h"

#include "text/handle.h"
#include "text/text_rules.h"

namespace tolvenar::wire {
namespace {

bool starts_with_jpeg_mark(const wire::Bytes& bytes) {
    // The size is tested first, so a shorter buffer is not indexed past its end.
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace

bool is_banner_jpeg(const wire::Bytes& bytes) {
    return bytes.size() <= MAX_BANNER_BYTES && starts_with_jpeg_mark(bytes);
}

bool is_animated_gif(const wire::Bytes& bytes) {
    // GIF87a and GIF89a both begin with these four bytes.
    return bytes.size() >= 4 && bytes.size() <= MAX_ANIMATED_PICTURE_BYTES && bytes[0] == 'G' && bytes[1] == 'I' &&
           bytes[2] == 'F' && bytes[3] == '8';
}

DevicePictures sanitize_device_pictures(DevicePictures pictures) {
    if (pictures.avatar && pictures.avatar->size() != AVATAR_BYTES) pictures.avatar.reset();
    if (pictures.banner && !is_banner_jpeg(*pictures.banner)) pictures.banner.reset();
    return pictures;
}

std::optional<wire::Bytes> sanitize_animated_picture(std::optional<wire::Bytes> gif) {
    if (gif && !is_animated_gif(*gif)) gif.reset();
    return gif;
}

wire::Profile sanitize_room_profile(wire::Profile profile) {
    // Cleaning comes first because a removed character can leave white space at an end. Trimming
    // precedes the cut so that leading blanks do not use up the 32 characters.
    const std::string cleaned = text::clean_user_text(profile.name, text::LineBreaks::Remove);
    profile.name = text::cut_chars(text::trim_white_space(cleaned), 32);
    // Tested last, since a name made only of blanks becomes empty through the steps above.
    if (profile.name.empty()) profile.name = "Anónimo";
    if (profile.avatar && profile.avatar->size() != AVATAR_BYTES) profile.avatar.reset();
    return profile;
}

wire::Profile profile_from_name(std::string_view name) {
    return sanitize_room_profile(wire::Profile{std::string(name), std::nullopt});
}

wire::Card sanitize_card(wire::Card card) {
    card.bio = text::clean_bio_text(card.bio);
    // Theme 8 is the last one kept; 9 becomes 0, which means none.
    if (card.theme >= 9) card.theme = 0;
    if (card.banner && (card.banner->size() > MAX_BANNER_BYTES || !starts_with_jpeg_mark(*card.banner)))
        card.banner.reset();
    return card;
}

wire::FriendCard sanitize_friend_card(wire::FriendCard card) {
    card.card.bio = text::clean_bio_text(card.card.bio);
    if (card.card.theme >= 9) card.card.theme = 0;
    card.card.banner.reset();
    // The format is checked on the normalised handle, the form that is kept; a bad one is emptied
    // without losing the card.
    card.handle = text::normalize_handle_text(card.handle);
    if (!text::check_handle_format(card.handle)) card.handle.clear();
    return card;
}

wire::Decor sanitize_decor(wire::Decor decor) {
    decor.pronouns = text::normalize_line_text(decor.pronouns);
    return decor;
}

wire::FriendLook sanitize_decor_announcement(wire::FriendLook look) {
    look.decor = sanitize_decor(std::move(look.decor));
    // Either fault drops the whole status, as text and signature belong together; the decor is
    // kept.
    if (look.status &&
        (look.status->text.size() > MAX_SIGNED_TEXT_BYTES || look.status->signature.size() != 64))
        look.status.reset();
    return look;
}

std::optional<wire::RemoteInput> sanitize_remote_input(wire::RemoteInput input) {
    // Points into `input`, so the text written back below is part of what is returned. Other kinds
    // of input pass unchanged.
    auto* text_input = std::get_if<wire::remote::Text>(&input);
    if (text_input == nullptr) return input;
    // Printable characters only; the limit counts what is kept. The format
    // characters that clean_user_text drops are allowed here on purpose.
    std::u32string kept;
    for (char32_t c : text::decode_chars(text_input->text)) {
        // Dropped characters do not count: ten control characters followed by 64 letters keep all
        // 64 letters.
        if (kept.size() == 64) break;
        // Drops the control ranges 0 to 31, which include tab and line breaks, and 127 to 159.
        if (c < 32 || (c >= 127 && c <= 159)) continue;
        kept.push_back(c);
    }
    if (kept.empty()) return std::nullopt;
    text_input->text = text::encode_chars(kept);
    return input;
}

wire::Presence normalize_optional_line_text(wire::Presence presence) {
    presence.activity = text::normalize_optional_line_text(presence.activity);
    return presence;
}

// Has to name every field of Decor: one added there but not here would let a decor that sets only
// that field pass as empty.
bool decor_is_empty(const wire::Decor& decor) {
    return decor.frame == 0 && decor.effect == 0 && decor.plate == 0 && decor.name_style == 0 &&
           decor.name_font == 0 && !decor.colors && decor.pronouns.empty();
}

}  // namespace tolvenar::wire
