// Two copies of the program with the same saved community, each on its own
// X server. Ana opens "Voice Chat I" from the Communities screen's voice
// row; Bruno, in a window wide enough for the community view, sees her name
// under the channel once the lookups find the room, and joins from the
// column. In the call, his click on the community's text channel shows that
// channel's page on the Communities screen with the call card over it,
// while the call goes on.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "communities/official_community.h"
#include "communities/store/stored_keys.h"
#include "community/charter.h"
#include "settings_store/settings_codec.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <string>

namespace tolvenar::shell {
namespace {

using namespace two_copies;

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
    auto text = settings_store::write_stored_text(*settings, copy.data_folder());
    if (!text) return ::testing::AssertionFailure() << text.error().text;
    std::ofstream(copy.data_folder() / "ajustes.json") << *text;
    return ::testing::AssertionSuccess();
}

// A person's row in the room's people list.
auto person(std::string text) {
    return [text](const std::vector<Mark>& marks) {
        return std::any_of(marks.begin(), marks.end(), [&](const Mark& mark) {
            return mark.kind == "item" && mark.name.rfind("fila-", 0) == 0 && mark.state == text;
        });
    };
}

auto item_is(std::string name, std::string state) {
    return [name, state](const std::vector<Mark>& marks) { return shows(marks, "item", name, state); };
}

TEST(TwoCopiesVoiceRows, AJoinerSeesTheNameInTheRowJoinsFromItAndShowsTheTextChannelBehindTheCall) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);
    const auto& channels = official->charter.charter.channels;
    const auto voice = std::find_if(channels.begin(), channels.end(),
                                    [](const community::Channel& ch) { return ch.name == "Voice Chat I"; });
    const auto text = std::find_if(channels.begin(), channels.end(), [](const community::Channel& ch) { return ch.is_text(); });
    ASSERT_NE(voice, channels.end());
    ASSERT_NE(text, channels.end());
    const std::string voice_id = std::to_string(voice->id), text_id = std::to_string(text->id);
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();
    ASSERT_TRUE(save_community(*a, *official));
    ASSERT_TRUE(save_community(*b, *official));

    // Ana's window is narrow for the view: the screen's voice row, whose
    // room nobody hosts yet.
    auto a_process = a->start({});
    ASSERT_TRUE(a_process);
    ASSERT_TRUE(a->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(a->click_item("barra-comunidades"));
    ASSERT_TRUE(a->wait_for(item_is("voz-" + voice_id, "Nobody right now"), "the voice row found empty"));
    ASSERT_TRUE(a->click("canal-" + voice_id));
    ASSERT_TRUE(a->wait_for(person("Ana (you), Host"), "Ana hosting"));

    auto b_process = b->start({});
    ASSERT_TRUE(b_process);
    ASSERT_TRUE(b->wait_for(home_screen, "the home screen"));
    ASSERT_TRUE(widen_window(*b));
    ASSERT_TRUE(b->click_item("barra-comunidades"));
    // The community view: its column names who is in the channel, and the
    // home's voice card says the same.
    ASSERT_TRUE(b->wait_for(item_is("columna-voz-" + voice_id, "Ana"), "Ana under the voice channel"));
    EXPECT_TRUE(shows(b->marks(), "item", "voz-" + voice_id, "Ana")) << b->marks_text();
    ASSERT_TRUE(b->click_item("canal-" + voice_id));
    ASSERT_TRUE(b->wait_for(person("Ana, Host"), "Ana in Bruno's room"));
    ASSERT_TRUE(a->wait_for(person("Bruno"), "Bruno in Ana's room"));

    // The room's text channel opens behind the call.
    ASSERT_TRUE(b->click_item("chat-llamada-" + text_id));
    ASSERT_TRUE(b->wait_for(
        [&](const std::vector<Mark>& marks) {
            return shows(marks, "item", "pagina-canal", text->name) && find_mark(marks, "item", "tarjeta-llamada");
        },
        "the text channel's page with the call card"));
    EXPECT_TRUE(shows(b->marks(), "item", "inicio-comunidad", "")) << b->marks_text();
    // The call goes on: Ana still has Bruno in her room.
    EXPECT_TRUE(person("Bruno")(a->marks())) << a->marks_text();

    for (auto* process : {&*a_process, &*b_process}) process->send_signal(SIGTERM);
    for (auto* process : {&*a_process, &*b_process}) EXPECT_TRUE(process->wait(GUARD).has_value());
}

}  // namespace
}  // namespace tolvenar::shell
