// Guest commands at the host: each pays its buckets, is checked and cleaned,
// stores what newcomers must learn and goes out to the right members. An
// invalid, disallowed or over-limit command is dropped without an answer.
#include "room/commands.h"

#include "crypto/random.h"
#include "protocol/facts.h"
#include "room/clean.h"
#include "seal/sealed_envelope.h"
#include "text/text_rules.h"
#include "wire/sanitize.h"

namespace tolvenar::room {

namespace {

using namespace wire;

// Answers false for a slot without a member, so a handler that gets past it can use member_of. A
// successful call uses up allowance even if the command is dropped later for its content.
bool take(RoomState& state, std::uint16_t slot, Bucket bucket) {
    auto found = state.members.find(slot);
    return found != state.members.end() && found->second.buckets.take(bucket, state.now());
}

// The slot must belong to a member, as at() throws std::out_of_range otherwise.
// handle_peer_message makes sure of that before any handler runs.
RoomMember& member_of(RoomState& state, std::uint16_t slot) { return state.members.at(slot); }

std::vector<std::uint16_t> others_with(const RoomState& state, std::uint16_t slot, std::uint8_t minimum) {
    return member_slots_with_minor(state, minimum, slot);
}

// One of a member's stored extras: pays its bucket, stores the (already
// checked) value and tells the others new enough, unless it is unchanged.
template <class Event, class T>
void store_extra(RoomState& state, std::uint16_t slot, Bucket bucket, std::optional<T> RoomMember::*field,
                 std::optional<T> value, std::uint8_t minimum) {
    // Paid before the comparison, so sending the same value again costs as much as a new one.
    if (!take(state, slot, bucket)) return;
    auto& stored = member_of(state, slot).*field;
    // Two empty values count as equal. A rejected value therefore goes unannounced when nothing
    // was stored, but clears a stored one and tells the others it is gone.
    if (stored == value) return;
    stored = value;
    // The event takes the value by move, so the copy into the member has to come first.
    send_to_slots(state, others_with(state, slot, minimum), Event{slot, std::move(value)});
}

// A message with an optional target: to that member alone when it is
// another member new enough, else to every other member new enough.
void to_target_or_others(RoomState& state, std::uint16_t slot, std::optional<std::uint16_t> target,
                         std::uint8_t minimum, HostMessage message) {
    if (!target) {
        send_to_slots(state, others_with(state, slot, minimum), std::move(message));
        return;
    }
    auto found = state.members.find(*target);
    // A named target that is the sender itself, is not in the room or has too low a minor ends the
    // matter here: the message is dropped and does not go to the others instead.
    if (*target == slot || found == state.members.end() || found->second.minor < minimum) return;
    send_to_member(state, *target, std::move(message));
}

// Takes from no bucket of its own; the allowance handle_peer_message charged is the only one. More
// than 16 transports drops the whole command and leaves the known address as it was.
void on_addr(RoomState& state, std::uint16_t slot, guest::Addr command) {
    if (command.addr.addrs.size() > MAX_ADDR_TRANSPORTS) return;
    auto known = state.addresses.find(slot);
    // An unchanged address would only repeat the same successor list to all.
    if (known != state.addresses.end() && known->second == command.addr) return;
    state.addresses.insert_or_assign(slot, std::move(command.addr));
    broadcast_succession(state);
}


void on_profile(RoomState& state, std::uint16_t slot, guest::Profile command) {
    if (!take(state, slot, Bucket::ProfileUpdates)) return;
    // The stored profile and the one sent out are the same sanitized value. It is stored before
    // build_room_code_record runs, since that call gets nothing but the state to work from.
    Profile profile = wire::sanitize_room_profile(std::move(command.profile));
    member_of(state, slot).info.profile = profile;
    broadcast_to_members(state, host::PeerProfile{slot, std::move(profile)});
    build_room_code_record(state);
}

void on_voice(RoomState& state, std::uint16_t slot, const guest::Voice& command) {
    auto& voice = member_of(state, slot).info.voice;
    // An unchanged voice state ends here without a broadcast. This matters because the handler has
    // no bucket of its own to slow repeats.
    if (voice == command.voice) return;
    voice = command.voice;
    broadcast_to_members(state, host::PeerVoice{slot, command.voice});
}

void on_kick(RoomState& state, std::uint16_t slot, const guest::Kick& command) {
    // Only the owner may kick, and not itself. While the room has no owner slot, no kick is
    // accepted.
    if (!state.owner_slot || *state.owner_slot != slot || command.slot == slot) return;
    // Has to go out before remove_member, while the kicked member can still be reached by its
    // slot.
    send_to_member(state, command.slot, host::Kicked{});
    // The successor list that ends the removal carries a key the kicked
    // member never learns.
    secure_zero(state.resume_key.key().data(), 32);
    state.resume_key = ResumeKey(crypto::random_secret<32>());
    remove_member(state, command.slot);
}

// Every member in slot order: those on `minimum` or later get `fresh`, the
// others `fallback`; each of the two is one shared copy. Held places keep
// both, as nobody knows yet what their members will speak.
void to_every_member_by_minor(RoomState& state, std::uint8_t minimum, HostMessage fresh, HostMessage fallback) {
    // The slots are copied first and looked up again before each send. A member that goes during
    // an earlier send is then skipped, and no iterator into the map is held across send_event.
    std::vector<std::uint16_t> slots;
    slots.reserve(state.members.size());
    // The fallback is built only if someone may need it: a member below the minimum or a held
    // place. With minimum 5, members on 5 and 7 and no held place, it stays null and is never
    // picked; a member on 3 makes it real.
    bool any_old = !state.reserved.empty();
    for (const auto& [to, member] : state.members) {
        slots.push_back(to);
        any_old = any_old || member.minor < minimum;
    }
    const MemberEvent newer = share_event(std::move(fresh));
    const MemberEvent older = any_old ? share_event(std::move(fallback)) : nullptr;
    for (const std::uint16_t to : slots) {
        auto found = state.members.find(to);
        if (found == state.members.end()) continue;
        send_event(state, to, found->second.minor >= minimum ? newer : older);
    }
    // Runs after the sends to present members. The older event can be null here only when no place
    // is held, because a held place sets any_old at the start.
    hold_for_reserved(state, minimum, newer, older);
}

void on_chat(RoomState& state, std::uint16_t slot, const guest::Chat& command) {
    // Charged before the text is cleaned, so a line that turns out blank still costs its share.
    if (!take(state, slot, Bucket::ChatLines)) return;
    std::string text = clean_chat_text(command.text);
    if (text.empty()) return;
    // The sender's number goes with the line: a line it sends again under a
    // new host is known by it.
    const MemberEvent line = share_event(host::Chat{slot, std::move(text), command.line});
    std::vector<std::uint16_t> slots;
    for (const auto& [to, member] : state.members) slots.push_back(to);
    for (const std::uint16_t to : slots) send_event(state, to, line);
    // Minimum 0 with the same event twice, since a plain line has no older form to fall back to.
    hold_for_reserved(state, 0, line, line);
}

void on_chat_image(RoomState& state, std::uint16_t slot, guest::ChatImage command) {
    if (!take(state, slot, Bucket::Uploads)) return;
    if (!is_jpeg(command.image, CHAT_IMAGE_BYTES)) return;
    // Members below the minimum get a plain chat line reading "[image]" in place of the picture.
    // As with chat lines, the sender is included.
    to_every_member_by_minor(state, protocol::MIN_VERSION_CHAT_IMAGE, host::ChatImage{slot, std::move(command.image)}, host::Chat{slot, "[image]"});
}

void on_chat_reply(RoomState& state, std::uint16_t slot, const guest::ChatReply& command) {
    // Replies draw on the same bucket as plain lines, so switching between the two gains no extra
    // allowance.
    if (!take(state, slot, Bucket::ChatLines)) return;
    std::string text = clean_chat_text(command.text);
    if (text.empty()) return;
    std::string quote = text::normalize_quote_text(command.quote);
    // Must be built before the next statement moves text and quote away. With quote "Hi" and text
    // "Yes", older members get "> Hi", a line break and "Yes".
    std::string fallback = reply_fallback_text(text, quote);
    to_every_member_by_minor(state, protocol::MIN_VERSION_CHAT_REPLY, host::ChatReply{slot, std::move(text), command.to, std::move(quote)},
                             host::Chat{slot, std::move(fallback)});
}

void on_friend_request(RoomState& state, std::uint16_t slot, const guest::FriendRequest& command) {
    // A request to oneself is dropped before the bucket is touched, whereas one to an absent or
    // too old member is dropped only after it has been paid for.
    if (command.to == slot) return;
    if (!take(state, slot, Bucket::FriendRequests)) return;
    auto found = state.members.find(command.to);
    if (found == state.members.end() || found->second.minor < protocol::MIN_VERSION_FRIENDS) return;
    send_to_member(state, command.to, host::FriendRequest{slot, command.device});
}

void on_friend_tag(RoomState& state, std::uint16_t slot, const guest::FriendTag& command) {
    if (!take(state, slot, Bucket::FriendRequests)) return;
    host::FriendTag tag{slot, command.salt, command.tag};
    // Stored as a copy, because the original is moved into the send below. There is no comparison
    // with the earlier tag, so a repeated one goes out again.
    member_of(state, slot).friend_tag = tag;
    send_to_slots(state, others_with(state, slot, protocol::MIN_VERSION_FRIENDS), std::move(tag));
}

void on_card(RoomState& state, std::uint16_t slot, guest::Card command) {
    if (!take(state, slot, Bucket::ProfileUpdates)) return;
    Card card = wire::sanitize_card(std::move(command.card));
    // A card without bio and banner and with theme 0 is stored as none. It is still sent, so that
    // the others replace the card they had.
    const bool empty = card.bio.empty() && card.theme == 0 && !card.banner;
    member_of(state, slot).card = empty ? std::nullopt : std::optional<Card>(card);
    send_to_slots(state, others_with(state, slot, protocol::MIN_VERSION_CARD), host::PeerCard{slot, std::move(card)});
}

void on_music(RoomState& state, std::uint16_t slot, guest::Music command) {
    if (!take(state, slot, Bucket::ProfileUpdates)) return;
    // Stays empty both when the command has no music and when the title is blank after
    // normalizing; either way the stored title is cleared and the others are told.
    std::optional<std::string> title;
    if (command.music) title = normalize_music_title(std::move(*command.music));
    member_of(state, slot).music = title;
    send_to_slots(state, others_with(state, slot, protocol::MIN_VERSION_MUSIC), host::PeerMusic{slot, std::move(title)});
}

void on_seal(RoomState& state, std::uint16_t slot, guest::Seal command) {
    if (!take(state, slot, Bucket::Seals)) return;
    // The length must match exactly. A seal of another size is dropped and the stored one stays,
    // unlike the extras further down, where a bad value clears the old one.
    if (command.seal.sealed.size() != seal::SEALED_BYTES) return;
    auto& stored = member_of(state, slot).seal;
    if (stored == command.seal) return;
    stored = command.seal;
    send_to_slots(state, others_with(state, slot, protocol::MIN_VERSION_SIGNED_LINES), host::PeerSeal{slot, std::move(command.seal)});
}

// A proof is checked for its signature's length only and is not kept in the member's record. It
// goes to the members present now and is held for the reserved places.
void on_proof(RoomState& state, std::uint16_t slot, guest::Proof command) {
    if (!take(state, slot, Bucket::Proofs)) return;
    if (command.proof.signature.size() != SIGNATURE_BYTES) return;
    const MemberEvent proof = share_event(host::PeerProof{slot, std::move(command.proof)});
    for (const std::uint16_t to : others_with(state, slot, protocol::MIN_VERSION_SIGNED_LINES)) send_event(state, to, proof);
    // The null stands for the older form: a proof has no fallback for members below the minimum.
    hold_for_reserved(state, protocol::MIN_VERSION_SIGNED_LINES, proof, nullptr);
}

void on_decor(RoomState& state, std::uint16_t slot, guest::Decor command) {
    // Sanitizing comes first so that the comparison below sets like against like: the stored decor
    // was sanitized too, and two commands that differ only in what sanitizing removes count as the
    // same.
    Decor decor = wire::sanitize_decor(std::move(command.decor));
    if (!take(state, slot, Bucket::DecorUpdates)) return;
    auto& stored = member_of(state, slot).decor;
    if (stored && *stored == decor) return;
    // An empty decor is stored as none, yet the send below still carries it, which is how the
    // others learn that the old one was taken off.
    stored = wire::decor_is_empty(decor) ? std::nullopt : std::optional<Decor>(decor);
    send_to_slots(state, others_with(state, slot, protocol::MIN_VERSION_DECOR), host::PeerDecor{slot, std::move(decor)});
}

void on_typing(RoomState& state, std::uint16_t slot, const guest::Typing& command) {
    // Nothing is stored, so a member who joins later knows of someone typing only from the next
    // notice.
    if (!take(state, slot, Bucket::TypingNotices)) return;
    send_to_slots(state, others_with(state, slot, protocol::MIN_VERSION_TYPING), host::PeerTyping{slot, command.channel, command.active});
}

void on_first_message(RoomState&, std::uint16_t) {
    // Hello and Resume open a connection; after that they mean nothing.
}

void on_stop_share(RoomState& state, std::uint16_t slot, const guest::StopShare&) { stop_member_share(state, slot); }

void on_watch(RoomState& state, std::uint16_t slot, const guest::Watch& command) {
    // The flag carries the difference between watching nobody and watching slot 0, as the number
    // is 0 in both cases.
    set_member_watching(state, slot, command.sharer.has_value(), command.sharer.value_or(0));
}

// The stored extras: each value is checked (a bad one counts as none)
// before it pays its bucket.

void on_talking_avatar(RoomState& state, std::uint16_t slot, guest::TalkingAvatar command) {
    std::optional<Bytes> avatar = std::move(command.avatar);
    // The size must be exactly 36,864 bytes, not just within that limit. Any other size becomes
    // none, which removes an avatar stored earlier.
    if (avatar && avatar->size() != TALKING_AVATAR_BYTES) avatar.reset();
    store_extra<host::PeerTalkingAvatar>(state, slot, Bucket::ProfileUpdates, &RoomMember::talking_avatar,
                                         std::move(avatar), protocol::MIN_VERSION_TALKING_AVATAR);
}

void on_badge(RoomState& state, std::uint16_t slot, guest::Badge command) {
    std::optional<BadgeProof> badge = std::move(command.badge);
    // Tests sizes only. A badge that fails becomes none and takes the stored badge away with it.
    if (badge && !badge_shape_ok(*badge)) badge.reset();
    store_extra<host::PeerBadge>(state, slot, Bucket::ProfileUpdates, &RoomMember::badge, std::move(badge),
                                 protocol::MIN_VERSION_BADGE);
}

void on_talking_gif(RoomState& state, std::uint16_t slot, guest::TalkingGif command) {
    // At most 262,144 bytes, half of what a banner GIF may have. Both kinds pay from the
    // Animations bucket, so many uploads of one leave less for the other.
    std::optional<Bytes> gif = accept_gif_bytes(std::move(command.gif), TALKING_GIF_BYTES);
    store_extra<host::PeerTalkingGif>(state, slot, Bucket::Animations, &RoomMember::talking_gif, std::move(gif),
                                      protocol::MIN_VERSION_TALKING_GIF);
}

void on_backdrop(RoomState& state, std::uint16_t slot, guest::Backdrop command) {
    std::optional<Bytes> image = std::move(command.image);
    // A picture that is no JPEG or exceeds 131,072 bytes becomes none, so the member ends up
    // without a backdrop rather than with the previous one.
    if (image && !is_jpeg(*image, BACKDROP_BYTES)) image.reset();
    store_extra<host::PeerBackdrop>(state, slot, Bucket::Backdrops, &RoomMember::backdrop, std::move(image),
                                    protocol::MIN_VERSION_BACKDROP);
}

void on_member(RoomState& state, std::uint16_t slot, guest::Member command) {
    std::optional<MemberProof> proof = std::move(command.proof);
    // Only the 64-byte length of the signature is tested here; a proof of another length withdraws
    // the stored membership.
    if (proof && proof->signature.size() != SIGNATURE_BYTES) proof.reset();
    store_extra<host::PeerMember>(state, slot, Bucket::Memberships, &RoomMember::membership, std::move(proof),
                                  protocol::MIN_VERSION_COMMUNITY);
}

void on_banner_gif(RoomState& state, std::uint16_t slot, guest::BannerGif command) {
    // May be up to 524,288 bytes. What is not a GIF comes back as none and clears the stored
    // banner.
    std::optional<Bytes> gif = accept_gif_bytes(std::move(command.gif), BANNER_GIF_BYTES);
    store_extra<host::PeerBannerGif>(state, slot, Bucket::Animations, &RoomMember::banner_gif, std::move(gif),
                                     protocol::MIN_VERSION_DECOR);
}

// The opaque payloads of the community and Juntos features: bounded, then
// passed on unread.

void on_community(RoomState& state, std::uint16_t slot, guest::Community command) {
    if (!take(state, slot, Bucket::CommunityData)) return;
    // Tested after payment, so an oversized payload still uses up allowance. Exactly 49,152 bytes
    // still passes.
    if (command.data.size() > COMMUNITY_DATA_BYTES) return;
    to_target_or_others(state, slot, command.to, protocol::MIN_VERSION_COMMUNITY,
                        host::PeerCommunity{slot, std::move(command.data)});
}

void on_juntos(RoomState& state, std::uint16_t slot, guest::Juntos command) {
    if (!take(state, slot, Bucket::JuntosData)) return;
    // The limit here is 16,384 bytes, a third of the community one, and the bucket is separate, so
    // neither feature can use up the other's allowance.
    if (command.data.size() > JUNTOS_DATA_BYTES) return;
    to_target_or_others(state, slot, command.to, protocol::MIN_VERSION_JUNTOS,
                        host::PeerJuntos{slot, std::move(command.data)});
}

// One route per command: a message type without one does not compile.
template <class... Routes>
struct Router : Routes... {
    using Routes::operator()...;
};
// Spelled out for compilers without deduction for aggregates.
template <class... Routes>
Router(Routes...) -> Router<Routes...>;

// Owns the message for the whole visit. The routes get references into it, and handlers that keep
// large data such as images or payloads take it over by move, so the message must not be read
// again afterwards.
void dispatch(RoomState& state, std::uint16_t slot, GuestMessage message) {
    std::visit(Router{
                   [&](guest::Hello&) { on_first_message(state, slot); },
                   [&](guest::Resume&) { on_first_message(state, slot); },
                   [&](guest::Addr& command) { on_addr(state, slot, std::move(command)); },
                   [&](guest::Chat& command) { on_chat(state, slot, command); },
                   [&](guest::Profile& command) { on_profile(state, slot, std::move(command)); },
                   [&](guest::Voice& command) { on_voice(state, slot, command); },
                   [&](guest::Kick& command) { on_kick(state, slot, command); },
                   // Sharing and watching.
                   [&](guest::StartShare& command) { handle_start_share(state, slot, command); },
                   [&](guest::StopShare& command) { on_stop_share(state, slot, command); },
                   [&](guest::Watch& command) { on_watch(state, slot, command); },
                   [&](guest::RequestKeyframe& command) { handle_request_keyframe(state, slot, command); },
                   [&](guest::Watching& command) { handle_watching(state, slot, command); },
                   // Chat beyond plain lines.
                   [&](guest::ChatImage& command) { on_chat_image(state, slot, std::move(command)); },
                   [&](guest::ChatReply& command) { on_chat_reply(state, slot, command); },
                   [&](guest::Typing& command) { on_typing(state, slot, command); },
                   // Friends.
                   [&](guest::FriendRequest& command) { on_friend_request(state, slot, command); },
                   [&](guest::FriendTag& command) { on_friend_tag(state, slot, command); },
                   // What a member shows of itself.
                   [&](guest::Card& command) { on_card(state, slot, std::move(command)); },
                   [&](guest::Music& command) { on_music(state, slot, std::move(command)); },
                   [&](guest::Decor& command) { on_decor(state, slot, std::move(command)); },
                   [&](guest::TalkingAvatar& command) { on_talking_avatar(state, slot, std::move(command)); },
                   [&](guest::Badge& command) { on_badge(state, slot, std::move(command)); },
                   [&](guest::TalkingGif& command) { on_talking_gif(state, slot, std::move(command)); },
                   [&](guest::Backdrop& command) { on_backdrop(state, slot, std::move(command)); },
                   [&](guest::Member& command) { on_member(state, slot, std::move(command)); },
                   [&](guest::BannerGif& command) { on_banner_gif(state, slot, std::move(command)); },
                   // Signed lines.
                   [&](guest::Seal& command) { on_seal(state, slot, std::move(command)); },
                   [&](guest::Proof& command) { on_proof(state, slot, std::move(command)); },
                   // Files and remote control.
                   [&](guest::FileOffer& command) { handle_file_offer(state, slot, std::move(command)); },
                   [&](guest::RequestControl& command) { handle_request_control(state, slot, command); },
                   [&](guest::GrantControl& command) { handle_grant_control(state, slot, command); },
                   [&](guest::ControlInput& command) { handle_control_input(state, slot, std::move(command)); },
                   [&](guest::ReleaseControl& command) { handle_release_control(state, slot, command); },
                   // Community and Juntos payloads.
                   [&](guest::Community& command) { on_community(state, slot, std::move(command)); },
                   [&](guest::Juntos& command) { on_juntos(state, slot, std::move(command)); },
               },
               message);
}

}  // namespace

// The entry point for a member's commands: a slot without a member is ignored, then a first bucket
// is charged, then the command goes to its handler. Many handlers charge a second bucket, so a
// chat line costs once from Commands and once from ChatLines, while Voice and Addr pay only here.
// Hello and Resume also pay, though they do nothing.
void handle_peer_message(RoomState& state, std::uint16_t slot, wire::GuestMessage message) {
    auto found = state.members.find(slot);
    if (found == state.members.end()) return;
    // Control input has its own first bucket, so a steady stream of it does not use up the
    // allowance for chat and other commands.
    const Bucket first = std::holds_alternative<guest::ControlInput>(message) ? Bucket::ControlInputs : Bucket::Commands;
    if (!found->second.buckets.take(first, state.now())) return;
    dispatch(state, slot, std::move(message));
}

}  // namespace tolvenar::room
