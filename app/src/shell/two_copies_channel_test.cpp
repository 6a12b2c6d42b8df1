// Two copies of the program with the same saved community, each on its own
// X server: both open its text channel's page; a post typed in one window
// reaches the other, "Copy" puts its text on the clipboard, "Delete for
// everyone" takes it away in both, and the right panel lists both people.
#include <gtest/gtest.h>

#include "shell/two_copies_support.h"

#include "communities/official_community.h"
#include "communities/store/stored_keys.h"
#include "community/charter.h"
#include "settings_store/settings_codec.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <optional>
#include <functional>
#include <string>

// Last: Xlib's macros would shadow names in the headers above.
#include "testing/close_request.h"

namespace tolvenar::shell {
namespace {

using namespace two_copies;

::testing::AssertionResult save_official(const Copy& copy, const communities::OfficialCommunity& official) {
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

// The official community's first text channel: the mark of its row and the
// hint its page shows once connected.
struct TextChannel {
    std::string row, hint;
};
std::optional<TextChannel> official_text_channel(const communities::OfficialCommunity& official) {
    const auto& channels = official.charter.charter.channels;
    const auto text = std::find_if(channels.begin(), channels.end(), [](const community::Channel& ch) { return ch.is_text(); });
    if (text == channels.end()) return std::nullopt;
    return TextChannel{"chat-" + std::to_string(text->id), "Write in #" + text->name};
}

auto item_is(std::string name, std::string state) {
    return [name, state](const std::vector<Mark>& marks) { return shows(marks, "item", name, state); };
}

auto listed(std::string person) {
    return [person](const std::vector<Mark>& marks) {
        return std::any_of(marks.begin(), marks.end(), [&](const Mark& mark) {
            return mark.kind == "item" && mark.name.rfind("persona-", 0) == 0 && mark.state == person;
        });
    };
}

TEST(TwoCopiesChannel, APostTypedInOneWindowReachesTheOtherAndGoesForEveryone) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);
    const auto channel = official_text_channel(*official);
    ASSERT_TRUE(channel);
    const std::string& channel_row = channel->row;
    const std::string& hint = channel->hint;
    Copy* a = set_up.a.get();
    Copy* b = set_up.b.get();
    ASSERT_TRUE(save_official(*a, *official));
    ASSERT_TRUE(save_official(*b, *official));

    std::vector<netlab::Child> processes;
    for (Copy* copy : {a, b}) {
        auto process = copy->start({});
        ASSERT_TRUE(process);
        processes.push_back(std::move(*process));
        ASSERT_TRUE(copy->wait_for(home_screen, "the home screen"));
        ASSERT_TRUE(copy->click_item("barra-comunidades"));
        ASSERT_TRUE(copy->click_item(channel_row));
        ASSERT_TRUE(copy->wait_for(item_is("pista-canal", hint), "the channel connected"));
    }

    const std::string post = "hola desde Ana";
    ASSERT_TRUE(a->click_item("borrador-canal"));
    ASSERT_TRUE(a->type(post));
    ASSERT_TRUE(a->wait_for(item_is("borrador-canal", post), "the draft typed"));
    ASSERT_TRUE(a->tap("Return"));
    ASSERT_TRUE(a->wait_for(item_is("ultimo-mensaje", post), "the post in Ana's window"));
    ASSERT_TRUE(b->wait_for(item_is("ultimo-mensaje", post), "the post in Bruno's window"));

    // Both people in each right panel.
    ASSERT_TRUE(a->wait_for(listed("Ana (you)"), "Ana in her panel"));
    ASSERT_TRUE(a->wait_for(listed("Bruno"), "Bruno in Ana's panel"));
    ASSERT_TRUE(b->wait_for(listed("Bruno (you)"), "Bruno in his panel"));

    // "Copy" in Bruno's window: exactly the text.
    const auto mark_of = [](const Copy& copy, std::string_view name) {
        const std::vector<Mark> marks = copy.marks();
        const Mark* found = find_mark(marks, "item", name);
        return found ? std::optional<Mark>(*found) : std::nullopt;
    };
    const auto row = mark_of(*b, "ultimo-mensaje");
    ASSERT_TRUE(row);
    ASSERT_TRUE(b->point_at(row->cx(), row->cy()));
    ASSERT_TRUE(b->click_item("copiar"));
    ASSERT_TRUE(until([&] { return b->clipboard() == post; })) << b->clipboard();

    // "Delete for everyone" in Ana's window takes it from both.
    const auto own = mark_of(*a, "ultimo-mensaje");
    ASSERT_TRUE(own);
    ASSERT_TRUE(a->point_at(own->cx(), own->cy()));
    ASSERT_TRUE(a->click_item("borrar"));
    const auto gone = [](const std::vector<Mark>& marks) { return find_mark(marks, "item", "ultimo-mensaje") == nullptr; };
    EXPECT_TRUE(a->wait_for(gone, "the post gone from Ana's window"));
    EXPECT_TRUE(b->wait_for(gone, "the post gone from Bruno's window"));

    for (auto& process : processes) process.send_signal(SIGTERM);
    for (auto& process : processes) EXPECT_TRUE(process.wait(GUARD).has_value());
}

// What a window manager sends for the close button: WM_DELETE_WINDOW.
::testing::AssertionResult ask_to_close(const Copy& copy, pid_t pid) {
    const auto found = copy.on_display({"xdotool", "search", "--pid", std::to_string(pid)});
    if (!found || found->empty()) return ::testing::AssertionFailure() << "no window of " << pid;
    if (!tolvenar::testing::send_close_request(copy.display(), std::stoul(found->substr(0, found->find('\n')))))
        return ::testing::AssertionFailure() << "no display " << copy.display();
    return ::testing::AssertionSuccess();
}

// However the session ends it (a logout's SIGTERM, a SIGHUP, the X
// connection closed under it), the program leaves as a closed window does:
// it exits by itself as a closed window does, the post just written is in
// the channel at the next start, and a settings change still waiting to be
// saved is saved.
TEST(TwoCopiesChannel, AnEndedSessionKeepsThePostAndTheWaitingSettingsWhateverEndsIt) {
    TOLVENAR_REQUIRE_PULSE();
    TwoCopiesSetUp set_up;
    ASSERT_TRUE(set_up.prepare(TOLVENAR_PATH, SERVIDOR_PATH, true));
    const auto official = communities::load_official_community();
    ASSERT_TRUE(official);
    const auto channel = official_text_channel(*official);
    ASSERT_TRUE(channel);
    const std::string& channel_row = channel->row;
    const std::string& hint = channel->hint;
    const Copy& ana = *set_up.a;
    ASSERT_TRUE(save_official(ana, *official));
    {
        // A closed window ends the program rather than hiding it.
        auto settings = ana.saved_settings();
        ASSERT_TRUE(settings);
        settings->close_to_tray = false;
        auto text = settings_store::write_stored_text(*settings, ana.data_folder());
        ASSERT_TRUE(text);
        std::ofstream(ana.data_folder() / "ajustes.json") << *text;
    }

    struct Ending {
        const char* how;
        std::function<void(const Copy&, netlab::Child&)> end;
        bool display_lost = false;
    };
    const auto by_signal = [](int signal) { return [signal](const Copy&, netlab::Child& p) { p.send_signal(signal); }; };
    const std::vector<Ending> endings{
        {"its window closed", [](const Copy& copy, netlab::Child& p) { ASSERT_TRUE(ask_to_close(copy, p.pid())); }},
        {"SIGTERM", by_signal(SIGTERM)},
        {"SIGHUP", by_signal(SIGHUP)},
        {"its X connection closed",
         [](const Copy& copy, netlab::Child& p) { ASSERT_TRUE(close_x_connection(copy, p.pid())); },
         true},
    };
    std::string last_post;
    bool notify_friends = true;
    std::optional<int> closed_status;
    const auto open_channel = [&](std::optional<netlab::Child>& process) {
        process = ana.start({});
        ASSERT_TRUE(process);
        ASSERT_TRUE(ana.wait_for(home_screen, "the home screen"));
        ASSERT_TRUE(ana.click_item("barra-comunidades"));
        ASSERT_TRUE(ana.click_item(channel_row));
        ASSERT_TRUE(ana.wait_for(item_is("pista-canal", hint), "the channel connected"));
        if (!last_post.empty()) {
            ASSERT_TRUE(ana.wait_for(item_is("ultimo-mensaje", last_post), "the post of the run before"));
        }
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.how);
        std::optional<netlab::Child> process;
        open_channel(process);
        if (::testing::Test::HasFatalFailure()) return;
        last_post = std::string("antes de ") + ending.how;
        ASSERT_TRUE(ana.click_item("borrador-canal"));
        ASSERT_TRUE(ana.type(last_post));
        ASSERT_TRUE(ana.wait_for(item_is("borrador-canal", last_post), "the draft typed"));
        ASSERT_TRUE(ana.tap("Return"));
        ASSERT_TRUE(ana.wait_for(item_is("ultimo-mensaje", last_post), "the post"));
        // A switch of the settings screen, which waits for Save or Close.
        ASSERT_TRUE(ana.click_item("barra-perfil"));
        ASSERT_TRUE(ana.click_item("seccion-notificaciones"));
        ASSERT_TRUE(ana.click_item("ajuste-avisar-amigos"));
        notify_friends = !notify_friends;
        ASSERT_TRUE(ana.wait_for(item_is("ajuste-avisar-amigos", notify_friends ? "on" : "off"), "the switch moved"));

        ending.end(ana, *process);
        if (::testing::Test::HasFatalFailure()) return;
        // It leaves by itself, with what a closed window leaves with: 0, or
        // the sanitizers' 1 for what the graphics driver keeps at exit. With
        // the display gone the process ends at once after the way out: 0.
        const std::optional<int> status = process->wait(std::chrono::seconds(30));
        ASSERT_TRUE(status) << "still running";
        if (!closed_status) closed_status = status;
        EXPECT_LE(*status, 1);
        EXPECT_EQ(*status, ending.display_lost ? 0 : *closed_status);
        const auto saved = ana.saved_settings();
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->notify_friends, notify_friends);
    }
    std::optional<netlab::Child> process;
    open_channel(process);
}

}  // namespace
}  // namespace tolvenar::shell
