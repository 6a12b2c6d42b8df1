// What the screens ask of a room or a friend once they have drawn: the name
// check, the one save, then the saved room, the invite, the new permanent
// room, the knock, the gift or the call.
#include "shell/app.h"

#include "crypto/random.h"
#include "i18n/i18n.h"
#include "identity/id_text.h"
#include "social/friend_tasks.h"
#include "social/saved_rooms.h"
#include "text/text_rules.h"

#include <algorithm>

namespace tolvenar::shell {

namespace {

// The friend's stored name; for an ID that is no friend, its short form
// when `short_form` is asked for, else nothing.
std::string request_friend_name(const std::vector<settings_store::Friend>& friends, const social::UserId& id,
                                bool short_form) {
    const auto found =
        std::find_if(friends.begin(), friends.end(), [&](const settings_store::Friend& f) { return f.id == id; });
    if (found != friends.end()) return found->name;
    if (!short_form) return {};
    const auto valid = identity::UserId::from_bytes(id);
    return valid ? identity::short_id_text(*valid) : std::string();
}

// A fresh permanent room: a new identity seed and a new room key, written
// straight into the keys text; both draws are wiped when they go.
settings_store::SavedRoom new_permanent_room(std::string name, bool private_room) {
    const SecretArray<32> identity_seed = crypto::random_secret<32>();
    const SecretArray<32> room_key = crypto::random_secret<32>();
    settings_store::SavedRoom room;
    room.name = std::move(name);
    room.keys = social::saved_room_keys_text(identity_seed.bytes(), room_key.bytes());
    room.private_room = private_room;
    return room;
}

}  // namespace

void App::start_call(gui::GuiContext& context, social::RoomRequest request) {
    namespace rr = social::room_request;
    if (text::trim_white_space(m_store.current.name).empty()) {
        m_error_line = std::string(tr("Type your name to continue."));
        return;
    }
    // The new room goes in before the save, so that the request saves once.
    const auto* create = std::get_if<rr::CreatePermanent>(&request);
    if (create) m_store.current.rooms.push_back(new_permanent_room(create->name, m_store.current.private_rooms));
    if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));

    const std::shared_ptr<pairing::LinkHandle>& handle = m_link.handle;
    if (const auto* saved = std::get_if<rr::OpenSaved>(&request)) {
        open_saved_room(context, saved->index);
    } else if (auto* invite = std::get_if<rr::OpenInvite>(&request)) {
        m_invite_input = invite->text;
        open_invite_text(context, std::move(invite->text));
    } else if (create) {
        open_saved_room(context, m_store.current.rooms.size() - 1);
    } else if (const auto* knock = std::get_if<rr::AskToJoin>(&request)) {
        if (!handle) return;
        // The knock waits for its answer untimed; the pump times it once delivered.
        m_social.asked_to_join[knock->friend_id] = std::nullopt;
        m_link_tasks->spawn(social::knock_task(m_social.event_sender, m_context, handle,
                                               request_friend_name(m_store.current.friends, knock->friend_id, true),
                                               knock->friend_id));
    } else if (const auto* gift = std::get_if<rr::GiveRoom>(&request)) {
        if (!handle || gift->index >= m_store.current.rooms.size()) return;
        const settings_store::SavedRoom& room = m_store.current.rooms[gift->index];
        const auto keys = social::saved_room_keys(room);
        if (!keys) return;
        social::RoomKeyBytes key_bytes;
        std::copy_n(keys->identity_secret.bytes().begin(), 32, key_bytes.mutable_bytes().begin());
        std::copy_n(keys->room_secret.bytes().begin(), 32, key_bytes.mutable_bytes().begin() + 32);
        m_social.gifts_in_flight.insert(gift->friend_id);
        m_link_tasks->spawn(social::room_gift_task(
            m_social.event_sender, m_context, handle, room.name,
            request_friend_name(m_store.current.friends, gift->friend_id, false), *room.keys, std::move(key_bytes),
            room.private_room, gift->friend_id));
    } else if (const auto* call = std::get_if<rr::CallFriend>(&request)) {
        call_friend(context, call->friend_id);
    }
}

}  // namespace tolvenar::shell
