#include "links/own_link_profile.h"

namespace tolvenar::links {
namespace {

// A new state knows nothing yet of what went to the old one.
void start_over_for(const pairing::LinkState& state, WrittenLinkProfile& written) {
    if (written.state == &state) return;
    written = WrittenLinkProfile();
    written.state = &state;
}

}  // namespace

void write_own_link_profile(pairing::LinkState& state, bool friend_requests_open, const OwnLinkTexts& texts,
                            const OwnLinkPictures& pictures, WrittenLinkProfile& written) {
    pairing::set_friend_requests_open(state, friend_requests_open);
    start_over_for(state, written);

    const OwnLinkTexts* last = written.texts ? &*written.texts : nullptr;
    if (!last || last->card != texts.card || last->handle != texts.handle)
        pairing::set_own_card(state, texts.card, texts.handle);
    if (!last || last->decor != texts.decor || last->document != texts.document)
        pairing::set_own_decor(state, texts.decor, texts.document);
    if (!last || last->availability != texts.availability || last->activity != texts.activity)
        pairing::set_own_presence(state, texts.availability, texts.activity);
    if (!last || *last != texts) written.texts = texts;

    if (!written.pictures_written || written.avatar != pictures.avatar || written.banner != pictures.banner) {
        written.avatar = pictures.avatar;
        written.banner = pictures.banner;
        pairing::set_own_pictures(state, written.avatar, written.banner);
    }
    const bool animated_same = pictures.animated ? written.animated == *pictures.animated : !written.animated;
    if (!written.pictures_written || !animated_same) {
        written.animated.reset();
        if (pictures.animated) written.animated = *pictures.animated;
        pairing::set_own_animated_picture(state, written.animated);
    }
    written.pictures_written = true;
}

void write_link_friends(pairing::LinkState& state, const std::vector<settings_store::Friend>& friends,
                        bool share_room_with_friends, WrittenLinkProfile& written) {
    start_over_for(state, written);
    if (written.friends && *written.friends == friends && written.share_room_with_friends == share_room_with_friends)
        return;
    std::vector<pairing::LinkFriend> table;
    table.reserve(friends.size());
    for (const settings_store::Friend& entry : friends)
        table.push_back({entry.id, static_cast<pairing::FriendState>(entry.state)});
    pairing::set_link_friends(state, table, share_room_with_friends);
    written.friends = friends;
    written.share_room_with_friends = share_room_with_friends;
}

wire::Availability announced_availability(wire::Availability chosen, std::chrono::nanoseconds since_input, bool in_room,
                                          bool playing) {
    if (chosen == wire::Availability::Available && !in_room && !playing && since_input >= IDLE_AFTER)
        return wire::Availability::Away;
    return chosen;
}

}  // namespace tolvenar::links
