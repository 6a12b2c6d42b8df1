/*
 * Copies the user's own profile and friend table into the link state, and decides whether a
 * decoration needs its proof and which availability to announce. Both writers compare their
 * sources with one WrittenLinkProfile record and skip what the state was already given. Either may
 * run first: the first to see a new state clears the record, and the other then adds to it.
 */
#include "links/own_link_profile.h"

#include <algorithm>

#include "decor/unlocks.h"

namespace tolvenar::links {
namespace {

// A new state knows nothing yet of what went to the old one.
void start_over_for(const std::shared_ptr<pairing::LinkState>& state, WrittenLinkProfile& written) {
    // An expired state locks to null, so a new state at a reused address still counts as new.
    if (written.state_known && written.state.lock() == state) return;
    // Emptying the record makes the later comparisons fail, so each part is written again, and
    // pictures_dirty returns to true. Because the parts then read as never written, this rewrite
    // leaves the profile timer alone.
    written = WrittenLinkProfile();
    written.state = state;
    written.state_known = true;
}

}  // namespace

void write_own_link_profile(const std::shared_ptr<pairing::LinkState>& state, const OwnLinkInputs& inputs,
                            const OwnLinkPictures& pictures, WrittenLinkProfile& written,
                            std::optional<std::chrono::steady_clock::time_point>& profile_timer) {
    start_over_for(state, written);

    const auto card = std::pair(inputs.card, inputs.handle);
    if (written.card != card) {
        pairing::set_own_card(*state, inputs.card, inputs.handle);
        // Must come before the record is updated: an empty record means a first write, which is no
        // change to announce.
        if (written.card) profile_timer.reset();
        written.card = card;
    }

    pairing::set_friend_requests_open(*state, inputs.friend_requests_open);

    if (inputs.pictures_off != written.pictures_off) {
        written.pictures_off = inputs.pictures_off;
        written.pictures_dirty = true;
    }
    if (written.pictures_dirty) {
        // The state keeps a picture only when it follows its size and
        // format rule, and recomputes the fingerprint.
        pairing::set_own_pictures(*state, inputs.pictures_off ? std::nullopt : pictures.avatar,
                                  inputs.pictures_off ? std::nullopt : pictures.banner);
        written.pictures_dirty = false;
        // The dirty mark cannot tell a first write from a later one. The activity record can,
        // because it is filled at the very end of a pass.
        if (written.activity) profile_timer.reset();
    }

    const auto decor = std::pair(inputs.decor, inputs.proof);
    if (written.decor != decor) {
        pairing::set_own_decor(*state, inputs.decor, inputs.proof);
        if (written.decor) profile_timer.reset();
        written.decor = decor;
    }

    static const std::shared_ptr<const wire::Bytes> no_picture;
    const std::shared_ptr<const wire::Bytes>& animated = inputs.pictures_off ? no_picture : pictures.animated;
    // The outer optional separates "never written" from "written as no picture". The record also
    // holds the pointer, so the old bytes stay alive and a new picture cannot reuse their address.
    if (!written.animated || *written.animated != animated) {
        pairing::set_own_animated_picture(*state, animated ? std::optional<wire::Bytes>(*animated) : std::nullopt);
        if (written.animated) profile_timer.reset();
        written.animated = animated;
    }

    const auto activity = std::pair(inputs.availability, inputs.activity);
    if (written.activity != activity) {
        pairing::set_own_presence(*state, inputs.availability, inputs.activity);
        if (written.activity) profile_timer.reset();
        written.activity = activity;
    }
}

void write_link_friends(const std::shared_ptr<pairing::LinkState>& state,
                        const std::vector<settings_store::Friend>& friends, bool share_room_with_friends,
                        WrittenLinkProfile& written) {
    start_over_for(state, written);
    if (written.friends && *written.friends == friends && written.share_room_with_friends == share_room_with_friends)
        return;
    std::vector<pairing::LinkFriend> table;
    table.reserve(friends.size());
    // The cast carries the number over, so both FriendState enums must number their states alike.
    for (const settings_store::Friend& entry : friends)
        table.push_back({entry.id, static_cast<pairing::FriendState>(entry.state)});
    pairing::set_link_friends(*state, table, share_room_with_friends);
    written.friends = friends;
    written.share_room_with_friends = share_room_with_friends;
}

bool decor_needs_proof(const wire::Decor& decor, const std::vector<std::string>& owned_rewards) {
    if (decor::wears_reward_decor(decor, owned_rewards)) return true;
    // Indexed by the category's number, so this order must match the enum: a row of category 1 is
    // compared with the effect only.
    const std::uint8_t worn[] = {decor.frame, decor.effect, decor.plate, decor.name_style, decor.name_font};
    return std::any_of(decor::DECOR_LEVELS.begin(), decor::DECOR_LEVELS.end(), [&](const decor::DecorLevel& row) {
        const auto slot = static_cast<std::size_t>(row.category);
        return slot < std::size(worn) && worn[slot] == row.item;
    });
}

wire::Availability announced_availability(wire::Availability chosen, std::chrono::nanoseconds since_input, bool in_room,
                                          bool playing) {
    // The limit is inclusive: exactly ten minutes already reads as away. A choice other than
    // Available passes through unchanged.
    if (chosen == wire::Availability::Available && !in_room && !playing && since_input >= IDLE_AFTER)
        return wire::Availability::Away;
    return chosen;
}

}  // namespace tolvenar::links
