// The App's side of the communities in every frame: the community pump
// with its notices and saves, the own card, decor and badge told to the
// open channel rooms, the removals of a community channel's call; and the
// community operations of the choices: a community invite taken to its
// preview, entering a channel's call, and the room's community badge.
#include "shell/app.h"

#include "codes/short_code.h"
#include "communities/community_pump.h"
#include "communities/community_tasks.h"
#include "communities/channel_room/member_proof.h"
#include "communities/official_community.h"
#include "communities/picture_store.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "community_screen/screen_parts.h"
#include "documents/badges.h"
#include "i18n/i18n.h"
#include "invite/community_invite.h"
#include "invite/room_invite.h"
#include "protocol/facts.h"
#include "room_screen/shared_operations.h"
#include "shell/own_member.h"
#include "text/text_rules.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "widgets/buttons.h"
#include "widgets/test_marks.h"

#include <imgui.h>

#include <algorithm>

namespace tolvenar::shell {

namespace {

// The eight community colours by the charter's index; out of range: the first.
constexpr std::array<std::uint32_t, 8> COMMUNITY_COLOURS{0x3DD68C, 0x5C91FF, 0xA478FF, 0xF068AC,
                                                         0xFF805C, 0xF5B83D, 0x38C8CC, 0x9EA5B2};

// Packed RGBA, red lowest, as the room's sidebar reads it.
std::uint32_t community_colour_packed(std::uint8_t index) {
    const std::uint32_t rgb = COMMUNITY_COLOURS[index < COMMUNITY_COLOURS.size() ? index : 0];
    // Swaps red and blue and sets full alpha. For index 0, 0x3DD68C: red 3D goes to the lowest
    // byte, green D6 stays where it is, blue 8C moves to the third byte, giving 0xFF8CD63D.
    return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16) | 0xFF000000u;
}

// Gives nothing both when the picture cannot be loaded and when its bytes do not decode, so
// callers treat the two alike and show the community without a picture. The texture is named after
// the picture's id.
std::optional<gui::Texture> community_texture(const communities::PictureId& id) {
    const auto bytes = communities::load_community_picture(id);
    if (!bytes) return std::nullopt;
    const auto picture = communities::decode_community_picture(*bytes);
    if (!picture) return std::nullopt;
    return gui::Texture::named(communities::community_picture_texture_name(id), *picture);
}

// Tells whether a first card is worth sending: tell_channel_rooms sends nothing to a room that has
// had no card yet while the own card is still blank.
bool empty_card(const wire::Card& card) { return card.theme == 0 && card.bio.empty() && !card.banner; }

// Compares the same three fields that empty_card looks at. A field added to the card has to be
// added to both, or a change in it alone would not reach the rooms.
bool same_card(const wire::Card& a, const wire::Card& b) {
    return a.theme == b.theme && a.bio == b.bio && a.banner == b.banner;
}

// The key this device speaks for itself with in a community: the owner
// key when it is this community's, else the device's community identity.
std::optional<crypto::Ed25519KeyPair> own_community_signer(const settings_store::SavedCommunity& saved,
                                                          const identity::IdentityKey& identity,
                                                          const communities::CommunityId& id) {
    // A community's id is its owner's public key, so comparing the two tells whether the saved
    // owner key belongs here. A key saved from some other community fails the test and falls
    // through to the derived identity.
    if (auto owner = communities::saved_community_owner_key(saved); owner && constant_time_equal(owner->public_key(), id))
        return std::move(*owner);
    // Derived from the identity's seed and the community id together, so nothing has to be stored
    // for it.
    return community::community_identity_key(identity.seed(), id);
}

}  // namespace

// ---- every frame ----

void App::drive_communities(gui::GuiFrame& frame) {
    communities::CommunityUiState& state = m_community_state;
    std::optional<communities::ChannelRef> call_channel;
    // The pump is told which channel the running call is in. Outside a channel call the optional
    // stays empty.
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room); in_room && in_room->state->community_channel) {
        const room_screen::CommunityChannel& channel = *in_room->state->community_channel;
        call_channel = communities::ChannelRef{channel.community_id, channel.channel_id};
    }
    communities::PumpContext context;
    context.driver.pass = gui::frames_drawn();
    context.driver.repaint = m_context;
    context.driver.tasks = m_community_tasks.get();
    context.driver.steady = m_runtime->clocks().steady.get();
    context.driver.wall = m_runtime->clocks().wall.get();
    context.driver.idle_timeout = m_options.idle_timeout;
    context.jobs = m_community_jobs.get();
    context.wall = m_runtime->clocks().wall;
    // Without a link handle the context keeps its default link, so the pump has to cope with
    // having none.
    if (m_link.handle) context.link = m_link.handle->publication.get();
    // The pump works on m_store.current directly and reports through settings_changed that
    // something in it needs saving; the save itself happens further down.
    communities::PumpOutcome outcome =
        communities::pump_community_events(state, m_store.current, context, call_channel, m_identity, call_profile());
    // Runs after the pump so that it sees the rooms as this frame's events have left them.
    tell_channel_rooms();
    prove_channel_membership(frame.context);
    // Kept in its own variable on purpose: written inside the condition below, the call would be
    // skipped whenever settings_changed was already true. It also runs before the save, so one
    // write covers both the pump's changes and the removals.
    const bool removed = carry_out_channel_removals();
    if (outcome.settings_changed || removed)
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    for (communities::CommunityNotice& notice : outcome.notices)
        push_notice(widgets::NoticeText{std::move(notice.text), notice.success}, false);
}

// Compares the own card, decor and badge with what each open channel room was last told and sends
// the differences. The first time, a blank value is not sent; after that any change is, including
// one back to blank. The own entry in each room's member list is updated as well.
void App::tell_channel_rooms() {
    communities::CommunityUiState& state = m_community_state;
    const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
    // Once a second: only differences go out, and a profile that did not
    // change costs a comparison per room.
    if (state.last_channel_update && std::chrono::floor<std::chrono::seconds>(now - *state.last_channel_update) <
                                         std::chrono::seconds(1))
        return;
    // Stamped before the rooms are looked at, so a pass that sends nothing counts too. The check
    // above rounds down: 999 ms after the last pass gives 0 seconds and returns, 1000 ms gives 1
    // and goes on.
    state.last_channel_update = now;
    const Stored& saved = m_store.saved;
    const task::WallTime wall_now = m_runtime->clocks().wall->wall_now();
    const wire::Card card = own_room_card();
    const wire::Decor decor = own_visible_decor(saved, m_signed_lists.own_status, wall_now);
    std::optional<std::uint32_t> level;
    // The level stays empty when the user has switched levels off, even if one is saved, and the
    // own entries below then lose theirs.
    if (saved.levels && !saved.levels_off) level = saved.levels->level;
    // Made at the first own entry that needs it and then shared by the other rooms of this pass;
    // when no entry changed, no copy is made.
    std::shared_ptr<const wire::Card> shared_card;
    for (auto& [id, live] : state.rooms) {
        (void)id;
        // A room still opening, or one without a session, is passed over. Its sent markers stay as
        // they are, so it is told once it is live.
        if (!live.room || !live.room->session) continue;
        communities::ChannelRoom& room = *live.room;
        const session::Session& session = *room.session;
        // Two cases. With no card sent yet, a blank one is held back, since the room shows none
        // anyway. Once one was sent, any difference goes out, so clearing a bio sends the blank
        // card that removes it.
        if (session.host_minor_at_least<protocol::MIN_VERSION_CARD>() &&
            (room.card_sent ? !same_card(*room.card_sent, card) : !empty_card(card))) {
            (void)room.commands.try_send(wire::guest::Card{card});
            room.card_sent = card;
        }
        // The same rule as for the card, under its own version check: a host may take cards and
        // not yet decor.
        if (session.host_minor_at_least<protocol::MIN_VERSION_DECOR>() &&
            (room.decor_sent ? *room.decor_sent != decor : !wire::decor_is_empty(decor))) {
            (void)room.commands.try_send(wire::guest::Decor{decor});
            room.decor_sent = decor;
        }
        if (session.host_minor_at_least<protocol::MIN_VERSION_BADGE>()) {
            // The proof is made for one room key and one slot, so without a room key there is
            // nothing to prove against and the badge waits for a later pass.
            if (const auto room_key = session.room_key()) {
                // Channel rooms follow the saved settings.
                const OwnProofInputs inputs{*m_identity, saved, m_signed_lists.own_status, m_badge_proof_cache,
                                            &m_level_state};
                std::optional<wire::BadgeProof> proof =
                    own_badge_or_level_proof(inputs, room_key->bytes(), room.own_slot, wall_now);
                // A badge switched off after it was sent gives an empty proof, which differs from
                // the one sent, and the empty badge message then withdraws it.
                if (room.badge_sent ? *room.badge_sent != proof : proof.has_value()) {
                    (void)room.commands.try_send(wire::guest::Badge{proof});
                    // The message above took a copy, so the proof may be moved here.
                    room.badge_sent = std::move(proof);
                }
            }
        }
        // Done whatever the host understands: the user sees the current look on the own entry even
        // where the host was sent nothing. Before the own slot is in the member list there is
        // nothing to update.
        if (auto own = room.members.find(room.own_slot); own != room.members.end()) {
            communities::ChannelRoomMember& entry = own->second;
            if (!entry.card || !same_card(*entry.card, card)) {
                if (!shared_card) shared_card = std::make_shared<const wire::Card>(card);
                entry.card = shared_card;
            }
            if (entry.decor != decor) entry.decor = decor;
            entry.level = level;
        }
    }
}

// Sends the own membership proof once per community call. It is tried again in later frames until
// the proof can be sent; member_proof_sent then stops further attempts.
void App::prove_channel_membership(gui::GuiContext& context) {
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room || !in_room->state->community) return;
    RoomScreenState& room = *in_room->state;
    if (room.member_proof_sent || !room.call || !room.call->session) return;
    const session::Session& session = *room.call->session;
    // A device that hosts the room itself needs no version check; a guest has to know that its
    // host understands community messages.
    if (!room_screen::hosting(room) && !session.host_minor_at_least<protocol::MIN_VERSION_COMMUNITY>()) return;
    const communities::CommunityId id = room.community->id;
    const settings_store::SavedCommunity* saved = communities::find_saved_community(m_store.current.communities, id);
    if (!saved) return;
    const auto signer = own_community_signer(*saved, *m_identity, id);
    if (!signer) return;
    const std::uint16_t slot = room_screen::own_slot(room);
    std::optional<communities::ProofTuple> sent;
    const communities::OwnProof own =
        communities::send_own_member_proof(*signer, id, session, slot, sent, room.call->commands);
    // Owed means the proof could not go yet. The flag stays unset, and the repaint is asked for
    // because a window with nothing to draw would otherwise not come back here to retry.
    if (own.step == communities::ProofStep::Owed) {
        context.request_repaint_after(communities::PROOF_RETRY);
        return;
    }
    room.member_proof_sent = true;
    // The device enters its own checked proof under its own slot. The founder mark matters later:
    // carry_out_channel_removals passes over founders when it kicks.
    if (own.check.valid())
        room.verified_members[slot] =
            room_screen::VerifiedMember{own.check.kind == community::ProofCheck::Kind::Founder, own.check.key};
}

// Works in two parts. First it carries out the removals queued by the room's menu, then, if this
// device hosts, it kicks the verified members whose mark is on the charter's removed list. The
// second part runs with an empty queue too, since the list can also change by other ways. Returns
// whether the settings changed and need saving.
bool App::carry_out_channel_removals() {
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (!in_room || !in_room->state->community_channel) return false;
    RoomScreenState& room = *in_room->state;
    const communities::CommunityId community = room.community_channel->community_id;
    bool changed = false;
    const task::WallClock& wall = *m_runtime->clocks().wall;
    // The exchange empties the queue before the loop runs, so each removal is tried once. One that
    // is refused shows its error and is not queued again.
    for (const auto& member : std::exchange(room.community_removals, {})) {
        auto removed = communities::remove_community_member(m_identity.get(), m_store.current.communities,
                                                            m_community_state.rooms, community, member,
                                                            m_community_state.republish, wall);
        if (!removed) {
            room_screen::push_room_toast(room, widgets::ToastKind::Error, removed.release_error());
            continue;
        }
        changed = true;
        // The menu queues members whose proof named this key.
        const auto verified = std::find_if(room.verified_members.begin(), room.verified_members.end(),
                                           [&](const auto& entry) { return entry.second.key == member; });
        // The key may have no verified slot in the room any more, for example when the member has
        // left; the toast then says "Someone".
        const std::string name = verified == room.verified_members.end()
                                     ? std::string(tr("Someone"))
                                     : room_screen::member_display_name(room.members, verified->first);
        room_screen::push_room_toast(room, widgets::ToastKind::Short,
                                     tr_format("{name} can no longer join the community", {{"name", name}}));
    }
    // Looked up and derived only after the loop, so that the removals just made are already in the
    // charter that is read here.
    const settings_store::SavedCommunity* saved = communities::find_saved_community(m_store.current.communities, community);
    if (!saved) return changed;
    const auto derived = communities::community_state_cached(*saved, wall);
    if (!derived) return changed;
    const std::vector<roles::MemberMark>& marks = derived->charter.removed;
    // Kicks follow a change of the list, not each frame: with the same marks as last time there is
    // nothing new to apply.
    if (room.applied_removed_marks == marks) return changed;
    room.applied_removed_marks = marks;
    if (!room_screen::hosting(room)) return changed;
    // A slot is known by key only once its proof was verified, so members without a proof are not
    // touched here. The founder is skipped whatever the marks say.
    for (const auto& [slot, member] : room.verified_members) {
        if (member.founder) continue;
        if (community::marks_contain_member(marks, member.key)) room_screen::send_command(room.call, wire::guest::Kick{slot});
    }
    return changed;
}

// ---- community invites and channel choices ----

void App::join_community_invite(gui::GuiContext& context, std::string_view invite) {
    communities::CommunityUiState& state = m_community_state;
    // Whatever dialog was open gives way to what the invite shows.
    state.dialog = std::monostate{};
    // Accepts surrounding blanks and both forms of the link: the text is trimmed, a web link is
    // turned into an app link, and that is parsed. On failure the notice is queued and an invite
    // already in preview stays as it was.
    auto keys = community::parse_community_invite(invite::web_link_to_app_link(text::trim_white_space(invite)));
    if (!keys) {
        state.notices.push_back(
            {i18n::capitalize_first(tr_message(community::key_text_error_text(keys.error()))), false});
        return;
    }
    // An invite to a community already saved opens no preview: the community is selected and a
    // preview left from an earlier invite is dropped.
    for (const settings_store::SavedCommunity& saved : m_store.current.communities) {
        if (communities::community_invite_id(saved.keys.view()) == keys->id) {
            state.selected = keys->id;
            state.pending_invite.reset();
            return;
        }
    }
    // The keys are cloned because the originals are handed to the fetch task below. The last value
    // marks the preview as still looking for its charter.
    communities::PendingCommunityInvite pending{std::nullopt, keys->clone(), true};
    // The official community shows its own charter at once; its record is
    // fetched all the same.
    if (auto official = communities::load_official_community(); official && official->keys == *keys)
        pending.charter = std::move(official->charter);
    // Only the repaint and the clock are filled in for this one job; the rest of the context keeps
    // its defaults.
    communities::PumpContext jobs;
    jobs.driver.repaint = m_context;
    jobs.wall = m_runtime->clocks().wall;
    m_community_jobs->spawn(communities::join_charter_task(communities::job_context(state, jobs), keys.release_value()));
    state.pending_invite = std::move(pending);
    (void)context;
}

void notify_community_invite_waiting(App& app, gui::GuiContext& context, std::string invite) {
    app.join_community_invite(context, invite);
    app.m_invite_input.clear();
    app.m_error_line.reset();
    app.show_waiting_community_invite();
}

// A running call is left alone. The main screen is changed behind it, and a toast inside the room
// tells the user where the invite went.
void App::show_waiting_community_invite() {
    m_screen = MainScreen::Communities;
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room))
        room_screen::push_room_toast(*in_room->state, widgets::ToastKind::Notice,
                                     std::string(tr("The community invite is waiting for you in Communities")));
}

// Enters a voice channel of a saved community. The checks come first, and each refusal returns
// silently before the running call, the room fields or the lookups are touched. After them the
// call's facts are copied from the charter, the room keys are derived and the room start is
// launched; take_community_call later puts the facts into the room.
void App::join_community_channel(gui::GuiContext& context, const communities::CommunityId& id, std::uint16_t channel) {
    const task::WallClock& wall = *m_runtime->clocks().wall;
    const settings_store::SavedCommunity* saved = communities::find_saved_community(m_store.current.communities, id);
    if (!saved) return;
    auto keys = communities::parse_community_keys_hex(saved->keys.view());
    if (!keys) return;
    const auto derived = communities::community_state_cached(*saved, wall);
    if (!derived) return;
    const community::Charter& charter = derived->charter;
    const community::Channel* chosen = charter.channel(channel);
    if (!chosen || chosen->is_text()) return;
    if (m_community_state.blocked_communities.contains(id)) return;

    communities::CommunityCall call;
    if (auto owner = communities::saved_community_owner_key(*saved);
        owner && constant_time_equal(owner->public_key(), id)) {
        // The owner is not checked against the removed marks; that check belongs to the device
        // identity in the other branch.
        call.signer = std::make_shared<const crypto::Ed25519KeyPair>(std::move(*owner));
        call.is_owner = true;
    } else {
        // An owner key of another community is dropped (and wiped with it).
        auto key = community::community_identity_key(m_identity->seed(), id);
        if (community::marks_contain_member(charter.removed, key.public_key())) return;
        call.signer = std::make_shared<const crypto::Ed25519KeyPair>(std::move(key));
    }
    call.invite_link = util::web_link_for_app_link(invite::community_invite_text(*keys));
    call.community_name = charter.name;
    call.channel_name = chosen->name;
    if (charter.picture) call.picture = charter.picture->id;
    call.quiet = chosen->kind == static_cast<std::uint8_t>(community::ChannelKind::Quiet);
    // The permissions are a set of bits, so the one for removing members is masked out and tested
    // against zero.
    call.can_remove_members =
        (community::charter_permissions_of(charter, id, call.signer->public_key()) & roles::REMOVE_MEMBERS) != 0;
    for (const roles::RoleAssignment& assignment : charter.assignments) call.role_marks.push_back(assignment.mark);
    call.removed_marks = charter.removed;
    call.icon = charter.icon;
    call.colour = charter.colour;
    call.community_id = id;
    call.channel_id = channel;

    const community::ChannelRoomKeys room_keys = community::channel_room_keys(*keys, channel);
    // A failed save is shown to the user but does not stop the call from being entered.
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
    m_open_saved_room_keys.reset();
    m_open_saved_room_private = false;
    m_open_saved_room_group = true;
    // Whoever enters the channel derives the same code: eight characters,
    // whatever the code length setting says.
    m_open_saved_room_code =
        codes::derive_short_code(room_keys.room_key.bytes(), codes::CodeLength::Eight, codes::CodeMode::Room);
    // The lookups of every channel in the charter are dropped, not just of the one entered, so the
    // community's presence is asked for afresh.
    for (const community::Channel& each : charter.channels) m_community_state.channel_rooms.erase({id, each.id});

    // The request owns its key set, so both secrets are cloned from the derived keys.
    session::RoomKeySet key_set{room_keys.identity_seed.clone(), room_keys.room_key.clone(), false};
    RoomStartRequest request{call_profile(), {}, call_relay_settings(codes::CodeLength::Eight), std::move(key_set)};
    // The call that is running ends before the new start is spawned; nothing before this point has
    // touched it.
    leave_running_call(context);
    // The two ends of one channel: the task reports through the first, and await_room_start takes
    // the second.
    auto [out, in] = make_room_start_channel();
    m_runtime->spawn(open_saved_room_task(std::move(request), std::move(out), m_context));
    await_room_start(std::move(in), false);
    // Set last: the starts above clear the call being entered.
    m_community_call = std::move(call);
}

void App::take_community_call(RoomScreenState& room, communities::CommunityCall call) {
    room_screen::CommunityChannel channel;
    channel.community_id = call.community_id;
    channel.community_name = call.community_name;
    channel.channel_id = call.channel_id;
    channel.channel_name = call.channel_name;
    channel.invite = call.invite_link;
    channel.quiet = call.quiet;
    room.community_channel = std::move(channel);
    room_screen::RoomCommunity community;
    community.id = call.community_id;
    community.moderators = std::move(call.role_marks);
    community.viewer_is_owner = call.is_owner;
    // Owners may remove members whatever their role says; others need the permission worked out
    // when the call was entered.
    community.viewer_can_remove = call.is_owner || call.can_remove_members;
    // An icon or colour index beyond the known ones falls back to the first, so a charter with an
    // unknown index still shows something. The colour kept here is the index, unlike the sidebar's
    // packed value.
    community.glyph = call.icon < communities::COMMUNITY_ICONS.size() ? call.icon : 0;
    community.color = call.colour < COMMUNITY_COLOURS.size() ? call.colour : 0;
    if (call.picture) community.picture = community_texture(*call.picture);
    room.community = std::move(community);
}

// ---- the room's community badge ----

void App::keep_community_badge(RoomScreenState& state) {
    const room_screen::CommunityChannel* channel = state.community_channel ? &*state.community_channel : nullptr;
    const settings_store::SavedCommunity* saved =
        channel ? communities::find_saved_community(m_store.current.communities, channel->community_id) : nullptr;
    const auto derived =
        saved ? communities::community_state_cached(*saved, *m_runtime->clocks().wall) : std::nullopt;
    if (!derived) {
        state.community_sidebar.reset();
        return;
    }
    const community::Charter& charter = derived->charter;
    // An existing sidebar is reused rather than replaced, which keeps its texture from one call to
    // the next.
    room_screen::CommunitySidebar& sidebar =
        state.community_sidebar ? *state.community_sidebar : state.community_sidebar.emplace();
    const std::optional<communities::PictureId> picture =
        charter.picture ? std::optional(charter.picture->id) : std::nullopt;
    // Loading and decoding the picture is the costly part, so it is done when the picture's id
    // changes and not otherwise. A charter without a picture clears the old texture.
    if (sidebar.picture_id != picture) {
        sidebar.picture_id = picture;
        sidebar.picture = picture ? community_texture(*picture) : std::nullopt;
    }
    sidebar.glyph = charter.icon < communities::COMMUNITY_ICONS.size() ? charter.icon : 0;
    sidebar.color = community_colour_packed(charter.colour);
    sidebar.name = charter.name;
    // channel cannot be null here: a derived state needs a saved community, and that was looked up
    // through the channel.
    sidebar.voice_channel = channel->channel_id;
    sidebar.verified = communities::is_known_community(m_community_state, channel->community_id);
    // The rows are built anew each time, so channels added, renamed or removed in the charter need
    // no matching against the old rows.
    sidebar.channels.clear();
    for (const community::Channel& each : charter.channels) {
        room_screen::SidebarChannel row;
        row.name = each.name;
        row.id = each.id;
        row.kind = each.kind;
        if (each.is_text()) row.unread = community_screen::unread_of(m_community_state, channel->community_id, each.id);
        // Names are filled in when the last lookup found a live room and could read who is there.
        // For any other answer, or none yet, the row lists nobody.
        const auto found = m_community_state.channel_rooms.find({channel->community_id, each.id});
        if (found != m_community_state.channel_rooms.end())
            if (const auto* named = std::get_if<communities::channel_room_state::LiveWithNames>(&found->second.first))
                row.present = named->names;
        sidebar.channels.push_back(std::move(row));
    }
    // The room's own community record follows later charter changes too, but keeps the colour as
    // an index while the sidebar holds it packed.
    if (state.community) {
        state.community->glyph = sidebar.glyph;
        state.community->color = charter.colour < COMMUNITY_COLOURS.size() ? charter.colour : 0;
    }
}

}  // namespace tolvenar::shell
