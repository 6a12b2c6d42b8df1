/*
 * Runs the receiving side of a link connection as a coroutine. link_session first settles the
 * peer's slot and token, then decodes one request and passes it to handle_link_request, which
 * visits it with a Dispatch inside a single hold of the state's lock. The handlers read and change
 * LinkStateData, queue events for the interface and return a reply by value, so encoding and
 * writing happen after the lock is released. A refused request still gets a reply, Denied, while a
 * failure of admission, transport or decoding ends the session with a SessionEnd and no reply.
 */
#include "pairing/link_session.h"

#include <algorithm>
#include <shared_mutex>

#include "codec/frame.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "task/timer.h"
#include "text/text_rules.h"
#include "wire/sanitize.h"

namespace tolvenar::pairing {
namespace {

namespace lk = wire::link;
namespace ev = link_event;

// A peer may make 40 requests at once and then one a second; a new bucket starts full.
constexpr float PEER_BURST = 40.0f;
constexpr float PEER_RATE = 1.0f;

std::string clean_name(const std::string& name) { return wire::profile_from_name(name).name; }

// Whether the bucket, refilled to `now`, would be full; nothing is stored.
bool would_be_full(const room::TokenBucket& bucket, task::SteadyTime now) {
    // Works on a copy because taking a token is the way to bring a bucket up to `now`. With 39
    // tokens left and one second gone, the copy refills to 40, the take leaves 39, and adding the
    // token back gives 40, which is full. After half a second the sum is 39.5, which is not.
    room::TokenBucket copy = bucket;
    const bool took = room::token_bucket_take(copy, now);
    const float refilled = took ? copy.tokens + 1.0f : copy.tokens;
    return refilled >= copy.burst;
}

// An unknown peer and one in any other friend state both give false.
bool is_mutual(const LinkStateData& data, const PeerId& peer) {
    const auto found = data.friends.find(peer);
    return found != data.friends.end() && found->second == FriendState::Mutual;
}

// The own values every profile reply starts with.
struct OwnProfile {
    std::string name;
    std::optional<wire::FriendRoom> room;
    wire::Presence presence;
    wire::FriendCard card;
    wire::FriendLook look;
};

OwnProfile own_profile(const LinkStateData& data) {
    OwnProfile own;
    own.name = data.own_name;
    // Without the sharing setting the room stays empty, so a friend cannot tell it from having no
    // room at all.
    if (data.share_room_with_friends) own.room = data.own_room;
    own.presence = wire::Presence{data.own_availability, data.own_activity};
    // The picture bytes are left out here. The fingerprint goes in their place, and the bytes
    // travel in the answers to AskPictures and AskAnimatedPicture.
    own.card = wire::FriendCard{wire::Card{data.own_card.bio, data.own_card.theme, std::nullopt}, data.own_handle,
                                data.profile_fingerprint};
    own.look = wire::FriendLook{data.own_decor, data.own_document};
    return own;
}

// One handler per request kind, run inside the one hold of the lock.
class Dispatch {
public:
    // Keeps references to the locked data and to the caller's arguments, so it must not outlive
    // the lock hold it was built in.
    Dispatch(LinkStateData& data, const PeerId& peer, const std::optional<SecretArray<32>>& binding,
             const LinkEventSender& events, task::SteadyTime now)
        : m_data(data), m_peer(peer), m_binding(binding), m_events(events), m_now(now) {}

    bool event_sent() const { return m_event_sent; }

    // Pairs a phone that can prove it knows the published secret, by a MAC over this connection's
    // binding. A missing secret, a missing binding and a wrong MAC all give the same Denied, so
    // the reply does not tell which it was.
    wire::LinkReply operator()(lk::PairPhone& request) {
        std::optional<SecretArray<32>> secret;
        if (m_data.link_secret && *m_data.link_secret) {
            // Taken while the state's lock is already held, so code that holds this mutex must not
            // wait for the state's lock. The key is cloned to keep this inner hold short; the MAC
            // is checked after it ends.
            std::shared_lock read((*m_data.link_secret)->mutex);
            secret = (*m_data.link_secret)->key.clone();
        }
        if (!secret || !m_binding) return lk::Denied{};
        const bool matches = protocol::room_auth_mac_verify(secret->bytes(), m_binding->bytes(), request.mac);
        secret.reset();  // the copy is zeroed as it goes
        // A wrong MAC leaves the published secret in place; a match uses it up.
        if (!matches) return lk::Denied{};
        // One pairing per code: the secret behind the published code goes.
        m_data.link_secret.reset();
        std::string name = clean_name(request.device);
        // Pairing again under the same id replaces the stored name. The table takes its copy
        // before the event moves the name away.
        m_data.linked_devices[m_peer] = name;
        emit(ev::DeviceLinked{m_peer, std::move(name)});
        return lk::Paired{m_data.own_name};
    }

    // Being a friend is not enough here: the peer must be in the linked device table.
    wire::LinkReply operator()(lk::AskPcState&) {
        if (!m_data.linked_devices.contains(m_peer)) return lk::Denied{};
        return lk::PcState{m_data.own_name, m_data.phone_room_link};
    }

    // Moves the friendship one step according to what this side already holds for the peer. The
    // flag in the answer tells the peer whether the friendship is now mutual.
    wire::LinkReply operator()(lk::AskFriend& request) {
        std::string name = clean_name(request.name);
        const auto found = m_data.friends.find(m_peer);
        if (found == m_data.friends.end()) {
            // The setting is tested first, so a request that arrives while requests are closed
            // spends no stranger token.
            if (!m_data.friend_requests_open || !allow_stranger_request(m_data, m_now)) return lk::Denied{};
            m_data.friends.emplace(m_peer, FriendState::Received);
            emit(ev::FriendStateChanged{m_peer, std::move(name), FriendState::Received});
            return lk::FriendAnswer{m_data.own_name, false};
        }
        switch (found->second) {
        case FriendState::Ignored: return lk::Denied{};
        // A repeated request gets the same answer as the first but sends no event and spends no
        // stranger token, so asking again does not notify the user twice.
        case FriendState::Received:
            if (!m_data.friend_requests_open) return lk::Denied{};
            return lk::FriendAnswer{m_data.own_name, false};
        // Both sides have now asked, which makes the friendship mutual. This holds even when
        // requests are closed, since the user already asked this peer.
        case FriendState::Sent:
            found->second = FriendState::Mutual;
            emit(ev::FriendStateChanged{m_peer, std::move(name), FriendState::Mutual});
            return lk::FriendAnswer{m_data.own_name, true};
        case FriendState::Mutual: return lk::FriendAnswer{m_data.own_name, true};
        }
        return lk::Denied{};
    }

    // The exchange goes both ways: the peer's profile is announced to the interface and the own
    // profile is the reply. This form has room for an invite only, so a private or closed room
    // looks like no room.
    wire::LinkReply operator()(wire::Profile1& request) {
        if (!mutual()) return lk::Denied{};
        announce(friend_profile_from(request));
        OwnProfile own = own_profile(m_data);
        std::optional<std::string> invite;
        if (const auto* open = own.room ? std::get_if<wire::friend_room::Open>(&*own.room) : nullptr)
            invite = open->invite;
        return wire::Profile1{std::move(own.name), std::move(invite)};
    }

    // Replies in the same version the peer used. Version 2 carries the whole room value, 3 adds
    // the presence, 4 the card and 5 the look.
    wire::LinkReply operator()(wire::Profile2& request) {
        if (!mutual()) return lk::Denied{};
        announce(friend_profile_from(request));
        OwnProfile own = own_profile(m_data);
        return wire::Profile2{std::move(own.name), std::move(own.room)};
    }

    wire::LinkReply operator()(wire::Profile3& request) {
        if (!mutual()) return lk::Denied{};
        announce(friend_profile_from(request));
        OwnProfile own = own_profile(m_data);
        return wire::Profile3{std::move(own.name), std::move(own.room), std::move(own.presence)};
    }

    wire::LinkReply operator()(wire::Profile4& request) {
        if (!mutual()) return lk::Denied{};
        announce(friend_profile_from(request));
        OwnProfile own = own_profile(m_data);
        return wire::Profile4{std::move(own.name), std::move(own.room), std::move(own.presence), std::move(own.card)};
    }

    wire::LinkReply operator()(wire::Profile5& request) {
        if (!mutual()) return lk::Denied{};
        announce(friend_profile_from(request));
        OwnProfile own = own_profile(m_data);
        return wire::Profile5{std::move(own.name), std::move(own.room), std::move(own.presence), std::move(own.card),
                              std::move(own.look)};
    }

    wire::LinkReply operator()(lk::InviteToRoom& request) {
        // The size is checked before the event is built, so an oversized invite does not reach the
        // interface's queue. One of exactly MAX_LINK_INVITE_BYTES passes.
        if (!mutual() || request.invite.size() > MAX_LINK_INVITE_BYTES) return lk::Denied{};
        emit(ev::InvitedToRoom{m_peer, clean_name(request.name), std::move(request.invite)});
        return lk::Delivered{};
    }

    wire::LinkReply operator()(lk::Knock& request) {
        // Reads own_room directly, whatever share_room_with_friends says. Knocking makes sense at
        // a private room alone, so an open, closed or absent room is Denied.
        const bool private_room = m_data.own_room && std::holds_alternative<wire::friend_room::Private>(*m_data.own_room);
        if (!mutual() || !private_room) return lk::Denied{};
        emit(ev::Knocked{m_peer, clean_name(request.name)});
        return lk::Delivered{};
    }

    wire::LinkReply operator()(lk::KnockDeclined& request) {
        if (!mutual()) return lk::Denied{};
        emit(ev::KnockRefused{m_peer, clean_name(request.name)});
        return lk::Delivered{};
    }

    wire::LinkReply operator()(lk::GiftRoom& request) {
        // The size test must come before the split below: first<32>() and subspan<32, 32>() are
        // undefined on a shorter span.
        if (request.keys.size() != GIFT_KEY_BYTES || !mutual()) return lk::Denied{};
        const std::span<const std::uint8_t> keys = request.keys.bytes();
        // Bytes 0 to 31 are the seed of the Ed25519 key pair and bytes 32 to 63 the room's secret.
        auto set = std::make_unique<RoomKeySet>(RoomKeySet{
            crypto::Ed25519KeyPair::from_seed(keys.first<32>()), SecretArray<32>(keys.subspan<32, 32>())});
        emit(ev::RoomGiven{m_peer, clean_name(request.name), text::normalize_line_text_c(request.room), std::move(set),
                           request.is_private});
        return lk::Delivered{};
    }

    wire::LinkReply operator()(lk::AskPictures&) {
        if (!mutual()) return lk::Denied{};
        return lk::Pictures{m_data.own_avatar, m_data.own_banner};
    }

    wire::LinkReply operator()(lk::DirectCall& request) {
        if (!mutual() || request.invite.size() > MAX_LINK_INVITE_BYTES) return lk::Denied{};
        // Delivered confirms that the call was passed on, not that anyone picked up. An answer is
        // a request of its own, CallAnswer.
        emit(ev::IncomingCall{m_peer, clean_name(request.name), request.call, std::move(request.invite)});
        return lk::Delivered{};
    }

    wire::LinkReply operator()(lk::CallAnswer& request) {
        if (!mutual()) return lk::Denied{};
        emit(ev::CallAnswered{m_peer, request.call, request.answer});
        return lk::Delivered{};
    }

    wire::LinkReply operator()(lk::AskAnimatedPicture&) {
        if (!mutual()) return lk::Denied{};
        return lk::AnimatedPicture{m_data.own_animated_picture};
    }

private:
    bool mutual() const { return is_mutual(m_data, m_peer); }
    // The flag records that an event was handed over, whether or not the channel took it.
    // link_session uses it to decide on the wake.
    void emit(LinkEvent event) {
        m_events.send(std::move(event));
        m_event_sent = true;
    }
    void announce(FriendProfile profile) {
        emit(ev::ProfileAnnounced{m_peer, std::make_unique<FriendProfile>(std::move(profile))});
    }

    LinkStateData& m_data;
    const PeerId& m_peer;
    const std::optional<SecretArray<32>>& m_binding;
    const LinkEventSender& m_events;
    task::SteadyTime m_now;
    bool m_event_sent = false;
};

}  // namespace

void LinkEventSender::send(LinkEvent event) const {
    // Dispatch calls this under the state's lock, so the send must not wait for the receiver.
    auto sent = channel.try_send(std::move(event));
    (void)sent;  // the interface is gone: nobody to tell
}

void LinkEventSender::ask_for_frame() const {
    // Both the pointer and the function may be empty, and calling an empty std::function throws.
    if (wake && *wake) (*wake)();
}

// Spends one token of the peer's bucket, creating the bucket on first contact. New buckets are
// added below 512 entries only, so this function does not grow the table past that size.
bool admit_peer(LinkStateData& data, const PeerId& peer, task::SteadyTime now) {
    // A full bucket says nothing a new one would not, so dropping it gives the peer no extra
    // tokens. The scan of the whole table runs only once the limit is reached.
    if (data.peer_limiter.size() >= PEER_LIMITER_PRUNE_AT)
        std::erase_if(data.peer_limiter, [now](const auto& entry) { return would_be_full(entry.second, now); });
    // Pruning freed nothing, so there is no room for another bucket. Friends and linked devices
    // pass without spending a token; others are refused, even those with a bucket in the table.
    if (data.peer_limiter.size() >= PEER_LIMITER_PRUNE_AT)
        return data.friends.contains(peer) || data.linked_devices.contains(peer);
    auto [entry, inserted] = data.peer_limiter.try_emplace(peer, room::TokenBucket{now, PEER_BURST, PEER_RATE, PEER_BURST});
    (void)inserted;
    return room::token_bucket_take(entry->second, now);
}

bool allow_stranger_request(LinkStateData& data, task::SteadyTime now) {
    const auto pending = static_cast<std::size_t>(std::count_if(
        data.friends.begin(), data.friends.end(), [](const auto& entry) { return entry.second == FriendState::Received; }));
    // Tested before the limiter, so a full list costs no token: with 49 requests pending a
    // stranger may still ask, with 50 not.
    if (pending >= PENDING_REQUESTS_STOP_STRANGERS) return false;
    return room::token_bucket_take(data.stranger_limiter, now);
}

Handled handle_link_request(LinkState& state, const PeerId& peer, wire::LinkMessage message,
                            const std::optional<SecretArray<32>>& binding, const LinkEventSender& events,
                            task::SteadyTime now) {
    return state.locked([&](LinkStateData& data) {
        Dispatch dispatch(data, peer, binding, events, now);
        // Dispatch is visited as an lvalue, so the flag set by the handler can be read afterwards.
        // The message is not const either, which lets handlers move strings out of it.
        wire::LinkReply reply = std::visit(dispatch, message);
        return Handled{std::move(reply), dispatch.event_sent()};
    });
}

namespace {

struct Request {
    // Kept with the body because the reply goes back on the same stream.
    p2p::BiStream stream;
    std::vector<std::uint8_t> body;
};

asio::awaitable<Result<Request, SessionEnd>> read_request(p2p::Connection& connection) {
    auto stream = co_await connection.accept_bi();
    if (!stream) co_return fail(SessionEnd::NoStream);
    auto body = co_await codec::read_frame_body(stream->recv);
    if (!body) co_return fail(SessionEnd::BadFrame);
    co_return Request{stream.release_value(), body.release_value()};
}

}  // namespace

// The connection, state and events are taken by value so that they live in the coroutine across
// its suspensions. bounds.hold is a plain pointer, and its owner must keep it alive until the
// session ends.
asio::awaitable<Result<void, SessionEnd>> link_session(p2p::Connection connection, std::shared_ptr<LinkState> state,
                                                       LinkEventSender events, SessionBounds bounds) {
    const PeerId peer = connection.remote_id();
    const task::SteadyTime arrived = co_await task::steady_now();
    const bool admitted = state->locked([&](LinkStateData& data) {
        // Any friend entry counts as known, even an ignored one.
        const bool known = data.friends.contains(peer) || data.linked_devices.contains(peer);
        // A stranger the slots have no room for spends no token either.
        if (bounds.hold && !bounds.hold->prove(known)) return false;
        return admit_peer(data, peer, arrived);
    });
    if (!admitted) co_return fail(SessionEnd::TurnedAway);

    std::optional<Request> request;
    // The deadline applies to strangers alone; a known peer's request is read without one here.
    if (bounds.hold && bounds.hold->is_stranger() && bounds.stranger_request_by) {
        auto in_time = co_await task::with_deadline(*bounds.stranger_request_by, read_request(connection));
        // Two results are nested: the outer one fails when time runs out, the inner one when the
        // read itself failed.
        if (!in_time) co_return fail(SessionEnd::NoStream);
        if (!*in_time) co_return fail(in_time->error());
        request.emplace(in_time->release_value());
    } else {
        auto read = co_await read_request(connection);
        if (!read) co_return fail(read.error());
        request.emplace(read.release_value());
    }
    auto& stream = request->stream;
    auto& body = request->body;
    auto message = codec::decode_frame_body<wire::LinkMessage>(
        std::span<std::uint8_t>(body), [](codec::CompactReader& r) { return codec::read_as<wire::LinkMessage>(r); });
    if (!message) co_return fail(SessionEnd::BadMessage);

    std::optional<SecretArray<32>> binding;
    // Keying material is exported for a pairing only; other requests are handled with an empty
    // binding.
    if (std::holds_alternative<wire::link::PairPhone>(*message)) {
        auto exported = protocol::export_auth_binding([&connection](std::string_view label, std::span<std::uint8_t> out) {
            return connection.export_keying_material(label, out).has_value();
        });
        if (!exported) co_return fail(SessionEnd::NoBinding);
        binding.emplace(exported.release_value());
    }

    // The time is read again because the request may have come long after admission, and the
    // stranger limiter refills by this value.
    const task::SteadyTime now = co_await task::steady_now();
    Handled handled = handle_link_request(*state, peer, message.release_value(), binding, events, now);
    // Dropped before the reply is written, so the binding is not kept through a slow write.
    binding.reset();
    // The wake runs outside the state's lock and before the write, so a slow peer does not delay
    // the interface.
    if (handled.event_sent) events.ask_for_frame();

    codec::CompactWriter encoded = codec::frame_writer(handled.reply);
    codec::write_sized(encoded, handled.reply);
    // By now the change is made and the event sent. A reply that fails here or below does not undo
    // them.
    if (encoded.error() || encoded.bytes().size() > codec::MAX_MESSAGE_BYTES) co_return fail(SessionEnd::ReplyTooLarge);
    auto written = co_await codec::write_encoded_frame(stream.send, std::move(encoded));
    if (!written) co_return fail(SessionEnd::WriteFailed);
    auto finished = co_await stream.send.finish();
    if (!finished) co_return fail(SessionEnd::WriteFailed);
    co_return Result<void, SessionEnd>{};
}

}  // namespace tolvenar::pairing
