// Two copies of the program with the same saved community, each on its own
// X server: each opens Communities and presses the channel "Voice Chat I";
// both land in one room (the first to press hosts it), whose code, once
// shown, has eight characters although their code length is six.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "codes/derive_code_key.h"
#include "codes/short_code.h"
#include "communities/official_community.h"
#include "communities/store/stored_keys.h"
#include "community/charter.h"
#include "community/keys.h"
#include "records/directory_client.h"
#include "settings_store/settings_codec.h"
#include "task/runtime.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fstream>
#include <string>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

// The copy's settings with the community saved, as a joined one is.
::testing::AssertionResult save_community(const Copy& copy, const communities::OfficialCommunity& official) {
    auto settings = copy.saved_settings();
    if (!settings) return ::testing::AssertionFailure() << copy.name() << "'s settings do not read";
    const community::CommunityId id = official.keys.id;
    std::vector<std::uint8_t> keys(id.begin(), id.end());
    keys.insert(keys.end(), official.keys.secret.bytes().begin(), official.keys.secret.bytes().end());
    settings_store::SavedCommunity saved;
    saved.keys = settings_store::SecretText(communities::to_hex_lower(keys));
    saved.charter = communities::to_hex_lower(community::encode_signed_charter(official.charter));
    settings->communities.push_back(std::move(saved));
    settings->code_length = settings_store::CodeLength::Six;
    auto text = settings_store::write_stored_text(*settings, copy.data_folder());
    if (!text) return ::testing::AssertionFailure() << text.error().text;
    std::ofstream(copy.data_folder() / "ajustes.json") << *text;
    return ::testing::AssertionSuccess();
}

// The key the channel's room record is stored under in the directory.
crypto::Ed25519PublicKey channel_record_key(const community::CommunityKeys& keys, std::uint16_t channel) {
    task::Runtime runtime{task::RuntimeOptions{}};
    const community::ChannelRoomKeys room = community::channel_room_keys(keys, channel);
    const std::string code =
        codes::derive_short_code(room.room_key.bytes(), codes::CodeLength::Eight, codes::CodeMode::Room);
    return runtime.block_on(codes::derive_code_key(code, codes::CodeMode::Room)).public_key();
}

std::string code_shown(const std::vector<Mark>& marks) {
    const Mark* code = find_mark(marks, "item", "codigo-sala");
    return code ? code->state : std::string();
}

TEST(TwoCopiesCommunityCall, BothPressTheVoiceChannelAndMeetInOneRoomWithAnEightCharacterCode) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    // The loopback server is the copies' public relay and directory, where
    // the channel room's code is published and found.
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();
    ASSERT_TRUE(save_community(*a, *official));
    ASSERT_TRUE(save_community(*b, *official));

    auto a_process = a->start({});
    ASSERT_TRUE(a_process);
    ASSERT_TRUE(a->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(a->click_item("barra-comunidades"));
    ASSERT_TRUE(a->click("canal-4"));
    // Nobody hosts the channel yet: A's try to join ends and A hosts it.
    const auto row = [](const std::string& text) {
        return [text](const std::vector<Mark>& marks) {
            return std::any_of(marks.begin(), marks.end(), [&](const Mark& mark) {
                return mark.kind == "item" && mark.name.rfind("fila-", 0) == 0 && mark.state == text;
            });
        };
    };
    ASSERT_TRUE(a->wait_for(row("Ana (you), Host"), "Ana hosting"));
    // A member who presses the channel before the room's record is in the
    // directory finds nobody hosting and hosts too; one host then gives way.
    const crypto::Ed25519PublicKey record = channel_record_key(official->keys, 4);
    auto directory =
        records::DirectoryClient::make("http://127.0.0.1:" + std::to_string(set_up.servers->directory_port));
    ASSERT_TRUE(directory);
    ASSERT_TRUE(until([&] { return records::lookup_code_record(*directory, record).has_value(); }))
        << "Ana's room never reached the directory";

    auto b_process = b->start({});
    ASSERT_TRUE(b_process);
    ASSERT_TRUE(b->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(b->click_item("barra-comunidades"));
    ASSERT_TRUE(b->click("canal-4"));
    ASSERT_TRUE(b->wait_for(row("Ana, Host"), "Ana in Bruno's room"));
    ASSERT_TRUE(b->wait_for(row("Bruno (you)"), "Bruno in his room"));
    ASSERT_TRUE(a->wait_for(row("Bruno"), "Bruno in Ana's room"));

    // The code, once the host shows it, has the channel's eight characters.
    const std::string code = code_shown(a->marks());
    const auto letters = std::count_if(code.begin(), code.end(), [](unsigned char ch) { return std::isalnum(ch); });
    if (!code.empty()) {
        EXPECT_EQ(letters, 8) << code;
    }
    for (auto* process : {&*a_process, &*b_process}) process->send_signal(SIGTERM);
    for (auto* process : {&*a_process, &*b_process}) EXPECT_TRUE(process->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
