// Renewing a hosted room's invite on loopback, through the local relay and
// directory: the old link and code stop admitting, and a permanent room's
// stored keys follow the renewal as the App keeps them.
#include "call/harness_test_support.h"
#include "call/hosting.h"
#include "crypto/random.h"
#include "invite/parse_invite.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room_screen/dialogs/invite_parts.h"
#include "room_screen/room_test_support.h"
#include "session/session.h"
#include "shell/app.h"
#include "social/saved_rooms.h"
#include "util/page_links.h"

namespace tolvenar::shell {
namespace {

using namespace call::harness;
using namespace room_screen;

// The local relay and directory standing for the public ones, so that
// hosted rooms publish codes; harness guests join through them.
struct CodeNetwork {
    Servers servers;
    net::RelaySettings settings() const {
        net::RelaySettings made;
        made.relay = net::PublicRelays{};
        made.code_length = codes::CodeLength::Six;
        return made;
    }
    std::optional<netlab::Child> join(const std::string& target, const std::string& name) const {
        std::vector<std::string> argv{ROOM_HARNESS_PATH, "join", target, name};
        const auto options = servers.options();
        argv.insert(argv.end(), options.begin(), options.end());
        return start(argv);
    }
};
std::optional<CodeNetwork> start_code_network() {
    auto servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
    if (!servers) return std::nullopt;
    p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
    records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
    return CodeNetwork{std::move(*servers)};
}

// The room's code once it is published, other than `other`.
std::optional<std::string> ready_code(task::Runtime& runtime, const room::HostedRoom& hosted,
                                      std::string_view other = {}) {
    if (!hosted.code_state) return std::nullopt;
    auto changes = hosted.code_state->state().changes();
    for (;;) {
        (void)changes.get();
        const records::CodeStatus status = hosted.code_state->state().get();
        if (status.kind == records::CodeStatus::Kind::Ready && status.code != other) return status.code;
        if (!runtime.block_on(changes.changed())) return std::nullopt;
    }
}

std::string address_of(task::Runtime& runtime, const room::HostedRoom& hosted) {
    auto ready = hosted.address_ready;
    while (!ready.get())
        if (!runtime.block_on(ready.changed())) return {};
    return session::room_invite_text(hosted);
}

// Each join prints its error and ends.
void expect_refused(const CodeNetwork& network, const std::vector<std::string>& targets) {
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        auto eve = network.join(target, "Eve");
        ASSERT_TRUE(eve);
        EXPECT_TRUE(read_after(*eve, "error "));
        eve->close_stdin();
        EXPECT_EQ(eve->wait(GUARD), 1);
    }
}

std::unique_ptr<RoomScreenState> room_state_of(task::Runtime& runtime, call::HostingCall hosting, bool permanent) {
    LinkedCall linked = link_call(std::move(hosting));
    auto [events_tx, events_rx] = task::make_unbounded_channel<RoomEvent>();
    RoomStateStart room_start;
    room_start.runtime = runtime.executor();
    room_start.room_events = std::move(events_rx);
    room_start.permanent_room = permanent;
    return begin_room_state(std::move(linked.link), std::move(room_start));
}

void close_room(task::Runtime& runtime, RoomScreenState& state) {
    std::optional<CallLink> link = std::move(state.call);
    state.call.reset();
    runtime.block_on(close_call_link(std::move(link), false));
}

// A hosted room of this process, with harness guests.
TEST(InviteRenewal, TheOldLinkAndCodeNoLongerAdmitAndTheMembersStay) {
    auto network = start_code_network();
    ASSERT_TRUE(network);
    task::Runtime runtime{task::RuntimeOptions{}};
    auto hosting = runtime.block_on(
        call::host_and_attach(std::nullopt, network->settings(), false, wire::Profile{"Ana", std::nullopt}, {}));
    ASSERT_TRUE(hosting) << to_text(hosting.error());
    auto state = room_state_of(runtime, hosting.release_value(), false);
    const auto hosted = state->call->session->hosted_room();
    ASSERT_TRUE(hosted);
    const std::string old_invite = address_of(runtime, *hosted);
    // Code joins wait until the code is out.
    const auto old_code = ready_code(runtime, *hosted);
    ASSERT_TRUE(old_code);

    auto bea = joined(network->join(*old_code, "Bea"));
    ASSERT_TRUE(bea);
    state->invite_text = util::web_link_for_app_link(old_invite);
    ASSERT_TRUE(dialogs::renew_room_invite(*state));
    EXPECT_EQ(hosted->code_state->state().get(), records::CodeStatus::preparing());
    const std::string new_invite = session::room_invite_text(*hosted);
    EXPECT_NE(new_invite, old_invite);
    EXPECT_EQ(state->invite_text, util::web_link_for_app_link(new_invite));
    const auto new_code = ready_code(runtime, *hosted, *old_code);
    ASSERT_TRUE(new_code);

    expect_refused(*network, {old_invite, *old_code});
    auto cai = joined(network->join(*new_code, "Cai"));
    ASSERT_TRUE(cai);
    auto dan = joined(network->join(new_invite, "Dan"));
    ASSERT_TRUE(dan);
    // Bea, admitted with the old code, is still in the room.
    ASSERT_TRUE(cai->process.write("hola Bea\n"));
    EXPECT_TRUE(read_after(bea->process, "chat " + cai->slot + " hola Bea"));

    for (Member* member : {&*bea, &*cai, &*dan}) leave(*member);
    close_room(runtime, *state);
}

// A permanent room's stored keys follow the renewal, so the room opened
// again from them admits the new invite and code only.
TEST(InviteRenewal, APermanentRoomOpenedAgainKeepsTheRenewedKey) {
    auto network = start_code_network();
    ASSERT_TRUE(network);
    task::Runtime runtime{task::RuntimeOptions{}};
    std::vector<settings_store::SavedRoom> rooms(1);
    rooms[0].keys =
        social::saved_room_keys_text(crypto::random_secret<32>().bytes(), crypto::random_secret<32>().bytes());
    std::optional<settings_store::SecretText> open_keys = rooms[0].keys;
    const auto keys = social::saved_room_keys(rooms[0]);
    ASSERT_TRUE(keys);
    auto hosting = runtime.block_on(
        call::host_and_attach(keys->key_set(), network->settings(), false, wire::Profile{"Ana", std::nullopt}, {}));
    ASSERT_TRUE(hosting) << to_text(hosting.error());
    auto state = room_state_of(runtime, hosting.release_value(), true);
    const auto hosted = state->call->session->hosted_room();
    const std::string old_invite = address_of(runtime, *hosted);
    const auto old_code = ready_code(runtime, *hosted);
    ASSERT_TRUE(old_code);

    state->invite_text = util::web_link_for_app_link(old_invite);
    ASSERT_TRUE(dialogs::renew_room_invite(*state));
    const auto new_code = ready_code(runtime, *hosted, *old_code);
    ASSERT_TRUE(new_code);
    // The App's step after the renewal: the stored keys take the new key.
    ASSERT_TRUE(follow_saved_room_key(rooms, open_keys, state.get()));
    close_room(runtime, *state);
    state.reset();

    const auto stored = social::saved_room_keys(rooms[0]);
    ASSERT_TRUE(stored);
    auto again = runtime.block_on(
        call::host_and_attach(stored->key_set(), network->settings(), true, wire::Profile{"Ana", std::nullopt}, {}));
    ASSERT_TRUE(again) << to_text(again.error());
    auto reopened_state = room_state_of(runtime, again.release_value(), true);
    const auto reopened = reopened_state->call->session->hosted_room();
    const std::string reopened_invite = address_of(runtime, *reopened);
    EXPECT_EQ(ready_code(runtime, *reopened), new_code);

    // The old key, even at the room's address of now, and the old code.
    auto parsed = invite::parse_invite_text(old_invite);
    ASSERT_TRUE(parsed);
    auto old_key_here = std::get<invite::RoomInvite>(parsed.release_value());
    old_key_here.addr = net::hosted_room_address(reopened->endpoint);
    expect_refused(*network, {invite::invite_link_text(old_key_here), *old_code});
    auto bea = joined(network->join(reopened_invite, "Bea"));
    ASSERT_TRUE(bea);
    auto cai = joined(network->join(*new_code, "Cai"));
    ASSERT_TRUE(cai);

    for (Member* member : {&*bea, &*cai}) leave(*member);
    close_room(runtime, *reopened_state);
}

}  // namespace
}  // namespace tolvenar::shell
