// Starting, joining and leaving calls through the application object: real
// rooms on loopback, with room harness processes as the other members and
// the relay and directory server as the public ones.
#include "shell/headless_test_support.h"

#include "audio/sound_programs.h"
#include "audio/test_support.h"
#include "call/harness_test_support.h"
#include "call/test_support.h"
#include "communities/channel_room/driver_test_support.h"
#include "communities/store/community_state.h"
#include "gui/input_events.h"
#include "community/keys.h"
#include "community/sync.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room/incoming.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/callbar/call_bar.h"
#include "room_screen/frame_driver.h"
#include "room_screen/member_menu.h"
#include "room_screen/room_test_support.h"
#include "room_screen/shared_operations.h"
#include "room_screen/side_panel.h"
#include "settings_screen/settings_parts.h"
#include "social/saved_rooms.h"
#include "social/social_state.h"
#include "task/runtime.h"
#include "transfer/registry.h"
#include "protocol/facts.h"
#include "video/receiver.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

namespace tolvenar::shell {
namespace {

using namespace call::harness;

// The threads of this process, by their kernel names.
bool has_thread(std::string_view name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(entry.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        if (comm == name) return true;
    }
    return false;
}

// Polls until pred holds; the bound only keeps a broken test from hanging.
template <class Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + GUARD;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

std::vector<std::string> room_harness(std::vector<std::string> args) {
    args.insert(args.begin(), ROOM_HARNESS_PATH);
    return args;
}

struct PlayedCue {
    std::uint8_t cue = 0;
    float volume = 0;
    std::optional<std::string> device;
};

class CallApp : public testing::Headless {
protected:
    void SetUp() override {
        call_media.audio.make_encoder = [failing = fail_opus] {
            if (failing->load()) return Result<audio::EncoderHandle>(fail(Error{"opus_encoder_create: -3"}));
            return audio::make_voice_encoder();
        };
        call_media.start_video = [failing = fail_video](auto sink, auto commands, auto video) {
            if (failing->load()) return Result<task::NamedThread>(fail(Error{"Resource temporarily unavailable"}));
            return video::start_room_video_thread(std::move(sink), std::move(commands), std::move(video));
        };
        call_media.play_cue = [cues = cues](std::uint8_t cue, float volume, std::optional<std::string> device) {
            std::lock_guard lock(cues->mutex);
            cues->played.push_back({cue, volume, std::move(device)});
        };
        Headless::SetUp();
        settle();
    }
    void TearDown() override {
        Headless::TearDown();
        if (servers) {
            servers->process.send_signal(SIGTERM);
            EXPECT_EQ(servers->process.wait(GUARD), 0);
        }
    }
    // A fresh application past its start-up check, with its sound on sinks of
    // its own when the sound server runs.
    void settle() {
        app->settings().name = "Ana";
        if (audio::test::have_pulse_server() && mouth.ok() && ear.ok()) {
            app->settings().input_device = audio::device_id_for(mouth.monitor());
            app->settings().output_device = audio::device_id_for(ear.name());
        }
        ASSERT_TRUE(frames_until([&] { return std::holds_alternative<RoomSlotNone>(app->room()); }));
    }
    void fresh_app() {
        make_app();
        settle();
    }
    // A fresh App on the lowered idle time-out, for a room whose members all
    // take it (with_lowered_idle_timeout) and which waits one out.
    void lower_idle_timeout() {
        adjust_options = [](AppOptions& options) { options.idle_timeout = LOWERED_IDLE_TIMEOUT; };
        fresh_app();
    }

    // The relay and directory server, as this process's public relay and directory.
    bool start_servers() {
        servers = servers_listening(start({SERVIDOR_PATH, "--relay", "127.0.0.1:0", "--directory", "127.0.0.1:0"}));
        if (!servers) return false;
        p2p::relay::set_public_relays({"http://127.0.0.1:" + std::to_string(servers->relay_port)});
        records::set_directory_base_url("http://127.0.0.1:" + std::to_string(servers->directory_port));
        return true;
    }

    template <class Pred>
    bool frames_until(Pred pred) {
        return eventually([&] {
            frame();
            return pred();
        });
    }
    RoomScreenState* room_state() {
        auto* in_room = std::get_if<RoomSlotInRoom>(&app->room_slot_for_testing());
        return in_room ? in_room->state.get() : nullptr;
    }
    // This device's own room on loopback, without relays, as a start's answer.
    call::OpenedCall hosted_call() {
        net::RelaySettings settings;
        settings.relay = net::NoRelay{};
        auto hosted = runtime.block_on(
            call::host_and_attach(std::nullopt, std::move(settings), false, wire::Profile{"Ana", std::nullopt}, {}));
        EXPECT_TRUE(hosted) << (hosted ? "" : to_text(hosted.error()));
        return call::OpenedCall(hosted.release_value());
    }
    // Hands the application a start whose answer is `outcome`; the start's
    // channel closes once the returned end is dropped.
    RoomStartSender answer_start(std::optional<RoomStartOutcome> outcome) {
        auto [tx, rx] = make_room_start_channel();
        if (outcome) {
            EXPECT_TRUE(tx.try_send(std::move(*outcome)));
        }
        app->set_room_start_for_testing(std::move(rx), false);
        return std::move(tx);
    }
    // Waits for the hosted room's invite once its address can be handed out.
    std::optional<std::string> open_invite() {
        std::optional<std::string> invite;
        frames_until([&] {
            auto* state = room_state();
            if (!state || !state->call) return false;
            if (auto hosted = state->call->session->hosted_room()) invite = session::room_invite_text_if_open(*hosted);
            return invite.has_value();
        });
        return invite;
    }
    // Bea, a harness member, joined to the room of `invite` through the servers.
    std::optional<call::harness::Member> bea_joins(const std::string& invite, std::vector<std::string> more = {}) {
        auto args = servers->options();
        args.insert(args.begin(), {"join", invite, "--name", "Bea"});
        args.insert(args.end(), more.begin(), more.end());
        return joined(start(room_harness(args)));
    }
    std::vector<PlayedCue> played_cues() {
        std::lock_guard lock(cues->mutex);
        return cues->played;
    }
    // The chat field clicked as a person clicks it, with the chat open.
    void click_chat_field() {
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
        room_state()->chat_open = true;
        std::optional<ImRect> field;
        ASSERT_TRUE(frames_until([&] {
            for (ImGuiWindow* window : GImGui->Windows)
                if (std::string_view(window->Name).find("/##mensaje_") != std::string_view::npos && window->WasActive)
                    field = window->Rect();
            return field.has_value();
        }));
        click(field->GetCenter());
        ASSERT_NE(ImGui::GetActiveID(), 0u);
    }
    // A line typed a key a frame, then Enter pressed and let go.
    void type_line(std::string_view line) {
        ImGuiIO& io = ImGui::GetIO();
        for (const char key : line) {
            const char one[2] = {key, 0};
            io.AddInputCharactersUTF8(one);
            frame();
        }
        io.AddInputCharacter('\n');
        io.KeysDown[GLFW_KEY_ENTER] = true;
        events = {gui::KeyEvent{GLFW_KEY_ENTER, 0, GLFW_PRESS, 0}};
        frame();
        events.clear();
        io.KeysDown[GLFW_KEY_ENTER] = false;
        frame();
    }
    std::size_t lines_shown(std::string_view line) {
        return static_cast<std::size_t>(std::count_if(room_state()->chat.begin(), room_state()->chat.end(),
                                                      [&](const room_screen::ChatItem& item) {
                                                          const auto* text = std::get_if<room_screen::ChatText>(&item);
                                                          return text && text->text == line;
                                                      }));
    }
    bool has_toast(const RoomScreenState& state, std::string_view prefix) {
        return std::any_of(state.toasts.items.begin(), state.toasts.items.end(),
                           [&](const auto& toast) { return toast.text.rfind(prefix, 0) == 0; });
    }

    task::Runtime runtime{task::RuntimeOptions{}};
    std::optional<Servers> servers;
    audio::test::ScopedNullSink mouth, ear;
    std::shared_ptr<std::atomic<bool>> fail_opus = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> fail_video = std::make_shared<std::atomic<bool>>(false);
    struct Cues {
        std::mutex mutex;
        std::vector<PlayedCue> played;
    };
    std::shared_ptr<Cues> cues = std::make_shared<Cues>();
};

TEST_F(CallApp, AHostedRoomHearsItsGuestsChat) {
    ASSERT_TRUE(start_servers());
    app->start_room(*context, false);
    EXPECT_TRUE(app->room_start_pending());
    EXPECT_FALSE(app->room_start_by_link());
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    EXPECT_FALSE(app->room_start_pending());
    EXPECT_EQ(last_title, "Your room · Tolvenar");
    EXPECT_EQ(app->joined_via(), std::nullopt);
    // The "sala" goal is claimed once and saved.
    const std::vector<std::string>& claims = app->saved_settings().level_claims;
    EXPECT_EQ(std::count(claims.begin(), claims.end(), "sala"), 1);
    // Each thread names itself once it runs.
    EXPECT_TRUE(eventually([] { return has_thread("audio") && has_thread("decodificador"); }));
    auto invite = open_invite();
    ASSERT_TRUE(invite);

    auto bea = bea_joins(*invite);
    ASSERT_TRUE(bea);
    ASSERT_TRUE(bea->process.write("hola desde el arnés\n"));
    ASSERT_TRUE(frames_until([&] {
        for (const room_screen::ChatItem& item : room_state()->chat)
            if (const auto* text = std::get_if<room_screen::ChatText>(&item);
                text && text->text == "hola desde el arnés" && text->author_name == "Bea")
                return true;
        return false;
    }));
    EXPECT_EQ(room_state()->members.size(), 2u);
    bea->process.close_stdin();
    EXPECT_EQ(bea->process.wait(GUARD), 0);
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// A slow frame takes in a line's last key and its Enter together: the line
// goes whole, and the next line's keys start a line of their own.
TEST_F(CallApp, AKeyAndItsEnterInOneFrameSendTheLineWithThatKey) {
    ASSERT_TRUE(start_servers());
    app->start_room(*context, false);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    auto invite = open_invite();
    ASSERT_TRUE(invite);
    auto bea = bea_joins(*invite);
    ASSERT_TRUE(bea);
    click_chat_field();

    const std::string said = "chat " + std::to_string(room_screen::own_slot(*room_state())) + " ";
    for (const char* line : {"7", "8"}) {
        ImGuiIO& io = ImGui::GetIO();
        io.AddInputCharactersUTF8(line);
        io.AddInputCharacter('\n');
        io.KeysDown[GLFW_KEY_ENTER] = true;
        events = {gui::TextEvent{static_cast<char32_t>(line[0])}, gui::KeyEvent{GLFW_KEY_ENTER, 0, GLFW_PRESS, 0}};
        frame();
        events.clear();
        io.KeysDown[GLFW_KEY_ENTER] = false;
        frame();
        EXPECT_TRUE(room_state()->composer_text.empty()) << room_state()->composer_text;
        EXPECT_EQ(call::harness::read_after(bea->process, said), std::string(line));
    }
    bea->process.close_stdin();
    EXPECT_EQ(bea->process.wait(GUARD), 0);
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

TEST_F(CallApp, JoinsAHarnessRoomByItsInviteOrItsCode) {
    ASSERT_TRUE(start_servers());
    for (const bool by_code : {false, true}) {
        SCOPED_TRACE(by_code ? "code" : "invite");
        if (by_code) fresh_app();
        auto host_args = servers->options();
        host_args.insert(host_args.begin(), {"host", "--name", "Luis"});
        auto host = start(room_harness(host_args));
        ASSERT_TRUE(host);
        auto invite = read_after(*host, "invite ");
        ASSERT_TRUE(invite);
        auto slot = read_after(*host, "you ");
        ASSERT_TRUE(slot);
        auto code = read_after(*host, "code ");
        ASSERT_TRUE(code);
        const std::string text = by_code ? *code : *invite;
        app->invite_input() = "  " + text + "\n";
        app->open_invite_text(*context, app->invite_input());
        EXPECT_TRUE(app->room_start_by_link());
        ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
        EXPECT_TRUE(read_line_equal(*host, "joined " + std::to_string(room_screen::own_slot(*room_state())) + " Ana"));
        EXPECT_EQ(std::to_string(room_state()->host_slot), *slot);
        EXPECT_EQ(app->joined_via(), text);
        EXPECT_EQ(room_state()->joined_via, text);
        EXPECT_TRUE(app->invite_input().empty());
        EXPECT_EQ(last_title, "Luis's room · Tolvenar");
        EXPECT_FALSE(room_screen::hosting(*room_state()));
        host->close_stdin();
        EXPECT_EQ(host->wait(GUARD), 0);
    }
}

// A hostile host names 10,000 video streams, again and again: the call
// makes decoders only for the places a room can have (a room joined by its
// invite does not say its size, so the largest room's), refuses the rest
// before any decoder, and goes on.
TEST_F(CallApp, AHostNamingTenThousandStreamsGetsDecodersOnlyForARoomsPlaces) {
    ASSERT_TRUE(start_servers());
    call_media.start_video = nullptr;  // the App's own receiver
    fresh_app();
    auto host_args = servers->options();
    host_args.insert(host_args.begin(), {"host", "--name", "Luis", "--forge-video", "10000"});
    auto host = start(room_harness(host_args));
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->invite_input() = *invite;
    app->open_invite_text(*context, app->invite_input());
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    EXPECT_TRUE(read_line_equal(*host, "forged 10000"));

    const std::uint64_t cap = video::video_streams_for(protocol::LARGE_ROOM_CAPACITY);
    const video::ReceiverStats& stats = *room_state()->video_stats;
    EXPECT_TRUE(frames_until([&] { return stats.packets.load() >= 10'000 && stats.refused_packets.load() > 0; }))
        << stats.packets.load() << " packets, " << stats.refused_packets.load() << " refused";
    EXPECT_EQ(stats.decoders_made.load(), cap);
    EXPECT_EQ(stats.most_streams.load(), cap);
    EXPECT_GE(stats.packets.load(), stats.refused_packets.load() + cap);
    EXPECT_NE(room_state(), nullptr);
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

// A group room's start that is replaced before it answers leaves its code
// behind; the join that replaced it is known by its own invite, not by it.
TEST_F(CallApp, AJoinThatReplacesAGroupRoomsStartIsKnownByItsOwnInvite) {
    ASSERT_TRUE(start_servers());
    std::array<std::uint8_t, 32> identity, key;
    identity.fill(7);
    key.fill(8);
    settings_store::SavedRoom group;
    group.name = "Grupo";
    group.keys = social::saved_room_keys_text(identity, key);
    group.group = true;
    app->settings().rooms = {group};
    app->open_saved_room(*context, 0);
    ASSERT_TRUE(app->room_start_pending());

    auto host_args = servers->options();
    host_args.insert(host_args.begin(), {"host", "--name", "Luis"});
    auto host = start(room_harness(host_args));
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->open_invite_text(*context, *invite);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    EXPECT_FALSE(room_screen::hosting(*room_state()));
    EXPECT_EQ(app->joined_via(), *invite);
    EXPECT_EQ(room_state()->joined_via, *invite);
    EXPECT_FALSE(room_state()->group_room);
    app->leave_room(*context, room_screen::LeaveQuiet{});
    host->close_stdin();
    EXPECT_EQ(host->wait(GUARD), 0);
}

// A host killed without a word: the window's call notices within the idle
// time-out of the host's last packet as its session saw it, not one
// keep-alive interval later, and goes on with this device as the host.
TEST_F(CallApp, AKilledHostIsNoticedWithinTheIdleTimeOutOfItsLastPacket) {
    ASSERT_TRUE(start_servers());
    lower_idle_timeout();
    auto host_args = servers->options();
    host_args.insert(host_args.begin(), {"host", "--name", "Luis"});
    auto host = start(room_harness(with_lowered_idle_timeout(host_args)));
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    app->open_invite_text(*context, *invite);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    const std::uint16_t own = room_screen::own_slot(*room_state());
    const std::uint16_t first_host = room_state()->host_slot;
    // First in line once the host lists this device; a chat line sent after
    // that reaches it after the list.
    ASSERT_TRUE(read_line_equal(*host, "succession " + std::to_string(own)));
    ASSERT_TRUE(host->write("hasta luego\n"));
    ASSERT_TRUE(frames_until([&] {
        for (const room_screen::ChatItem& item : room_state()->chat)
            if (const auto* text = std::get_if<room_screen::ChatText>(&item); text && text->text == "hasta luego")
                return true;
        return false;
    }));
    host->send_signal(SIGKILL);
    EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);

    // The takeover may follow the notice within the same frame.
    std::optional<std::chrono::steady_clock::time_point> heard;
    ASSERT_TRUE(frames_until([&] {
        RoomScreenState* state = room_state();
        if (!state) return true;
        if (auto at = state->call->session->guest_last_heard()) heard = at;
        return state->reconnecting || state->host_slot != first_host;
    }));
    const auto noticed = std::chrono::steady_clock::now();
    ASSERT_NE(room_state(), nullptr);
    ASSERT_TRUE(heard);
    // Counting from this device's own keep-alive instead shows as up to one
    // keep-alive round more.
    EXPECT_LE(noticed - *heard, LOWERED_IDLE_TIMEOUT + std::chrono::milliseconds(500));
    ASSERT_TRUE(frames_until([&] { return room_state() && room_state()->host_slot == own; }));
    EXPECT_TRUE(room_screen::hosting(*room_state()));
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// A line written while the host is silent goes to the next host once this
// device is in its room, and shows once. One written while the room is
// still changing hands, when the user leaves, is told on Home.
TEST_F(CallApp, ALineWrittenWhileTheHostIsSilentReachesTheNextHostOrIsToldAsNotSent) {
    ASSERT_TRUE(start_servers());
    lower_idle_timeout();
    auto host_args = servers->options();
    host_args.insert(host_args.begin(), {"host", "--name", "Luis"});
    auto host = start(room_harness(with_lowered_idle_timeout(host_args)));
    ASSERT_TRUE(host);
    auto invite = read_after(*host, "invite ");
    ASSERT_TRUE(invite);
    // Bea and Vera come first, so this device is third in line.
    auto bea = bea_joins(*invite, with_lowered_idle_timeout({}));
    ASSERT_TRUE(bea);
    auto vera_args = servers->options();
    vera_args.insert(vera_args.begin(), {"join", *invite, "--name", "Vera"});
    auto vera = joined(start(room_harness(with_lowered_idle_timeout(vera_args))));
    ASSERT_TRUE(vera);
    app->open_invite_text(*context, *invite);
    ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
    const std::string own = std::to_string(room_screen::own_slot(*room_state()));
    ASSERT_TRUE(read_line_equal(*host, "succession " + bea->slot + " " + vera->slot + " " + own));
    ASSERT_TRUE(host->write("orden lista\n"));
    ASSERT_TRUE(frames_until([&] { return lines_shown("orden lista") == 1; }));
    click_chat_field();

    // Luis stops answering, the line goes out, and he is gone: Bea hosts,
    // and the line reaches her and Vera once.
    host->send_signal(SIGSTOP);
    type_line("primera");
    ASSERT_TRUE(room_state()->composer_text.empty()) << room_state()->composer_text;
    host->send_signal(SIGKILL);
    EXPECT_EQ(host->wait(GUARD), 128 + SIGKILL);
    for (Member* member : {&*bea, &*vera}) {
        ASSERT_TRUE(read_line_equal(member->process, "host " + bea->slot)) << member->slot;
        ASSERT_TRUE(read_line_equal(member->process, "chat " + own + " primera")) << member->slot;
    }
    ASSERT_TRUE(bea->process.write("recibida\n"));
    ASSERT_TRUE(frames_until([&] { return room_state() && lines_shown("recibida") == 1; }));
    EXPECT_EQ(lines_shown("primera"), 1u);

    // Bea and Vera stop answering; the line goes out to Bea, and she is
    // gone. While this device still tries Vera, the user leaves.
    vera->process.send_signal(SIGSTOP);
    bea->process.send_signal(SIGSTOP);
    type_line("segunda");
    ASSERT_TRUE(room_state()->composer_text.empty()) << room_state()->composer_text;
    bea->process.send_signal(SIGKILL);
    EXPECT_EQ(bea->process.wait(GUARD), 128 + SIGKILL);
    ASSERT_TRUE(frames_until([&] { return room_state()->reconnecting; }));
    app->leave_room(*context, room_screen::LeaveQuiet{});
    const std::string told = "segunda\nNot sent: the room changed hands";
    ASSERT_TRUE(frames_until([&] {
        return std::any_of(app->toasts().items.begin(), app->toasts().items.end(),
                           [&](const auto& toast) { return toast.text == told; });
    }));
    vera->process.send_signal(SIGKILL);
    EXPECT_EQ(vera->process.wait(GUARD), 128 + SIGKILL);
}

// Leaving returns at once; the others see the goodbye, and files offered in
// the call are no longer served.
TEST_F(CallApp, LeavingAsGuestOrHostSaysTheRightGoodbye) {
    ASSERT_TRUE(start_servers());
    struct Row {
        const char* name;
        bool app_hosts;
        bool close_for_everyone;
        // What the harness then prints: a guest handed the room takes it over
        // ("host" and its own slot), one whose room closed says so, and a
        // host names the guest that left ("left" and the guest's slot).
        std::vector<std::string> seen;
    } rows[] = {
        {"host hands the room on", true, false, {"reconnecting", "host"}},
        {"host closes it for everyone", true, true, {"room-closed"}},
        {"guest says goodbye", false, false, {"left"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_app();
        std::optional<netlab::Child> other;
        std::string other_slot;
        if (row.app_hosts) {
            app->start_room(*context, false);
            auto invite = open_invite();
            ASSERT_TRUE(invite);
            auto args = servers->options();
            args.insert(args.begin(), {"join", *invite, "--name", "Bea"});
            auto bea = joined(start(room_harness(args)));
            ASSERT_TRUE(bea);
            other = std::move(bea->process);
            other_slot = bea->slot;
            // Bea is next in line once the room lists her address; a chat line
            // sent after that reaches her after the list.
            ASSERT_TRUE(frames_until([&] {
                return !room_state()->call->session->hosted_room()->member_addresses->get().empty();
            }));
            room_screen::send_to_host(*room_state(), wire::guest::Chat{"sigues tú"});
            ASSERT_TRUE(
                read_line_equal(*other, "chat " + std::to_string(room_screen::own_slot(*room_state())) + " sigues tú"));
        } else {
            auto args = servers->options();
            args.insert(args.begin(), "host");
            other = start(room_harness(args));
            ASSERT_TRUE(other);
            auto invite = read_after(*other, "invite ");
            ASSERT_TRUE(invite);
            app->open_invite_text(*context, *invite);
            ASSERT_TRUE(frames_until([&] { return room_state() != nullptr; })) << app->error_line().value_or("");
        }
        RoomScreenState& state = *room_state();
        const std::string slot = row.app_hosts ? other_slot : std::to_string(room_screen::own_slot(state));
        state.close_for_everyone = row.close_for_everyone;
        room_screen::offer_read_file(state, room_screen::FileRead{"nota.txt", wire::Bytes{'h', 'o', 'l', 'a'}});
        const auto* offer = std::get_if<room_screen::ChatFile>(&*std::prev(state.chat.end()));
        ASSERT_NE(offer, nullptr);
        const auto token = transfer::token_halves(offer->token);
        EXPECT_TRUE(transfer::find_active_transfer(token));

        app->leave_room(*context, {});
        EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
        EXPECT_FALSE(transfer::find_active_transfer(token));
        EXPECT_FALSE(has_thread("audio"));  // joined on leaving
        frame();
        EXPECT_EQ(last_title, "Tolvenar");
        for (std::string line : row.seen) {
            if (line == "host" || line == "left") line += " " + slot;
            EXPECT_TRUE(read_line_equal(*other, line));
        }
        // "decodificador" ends once the goodbye has closed the call's channels.
        EXPECT_TRUE(eventually([] { return !has_thread("decodificador"); }));
        other->close_stdin();
        EXPECT_EQ(other->wait(GUARD), 0);
    }
    // Each leave played the leave cue once, on the settings' output.
    const auto cues = played_cues();
    ASSERT_EQ(cues.size(), 3u);
    for (const PlayedCue& cue : cues) {
        EXPECT_EQ(cue.cue, static_cast<std::uint8_t>(room_screen::RoomCue::Left));
        EXPECT_EQ(cue.volume, 0.5f);
        EXPECT_EQ(cue.device, app->settings().output_device);
    }
}

// A goodbye that only records what it was asked.
struct Goodbye {
    std::mutex mutex;
    std::optional<bool> for_everyone;
};
std::unique_ptr<RoomScreenState> recorded_call(std::shared_ptr<Goodbye> goodbye) {
    auto state = std::make_unique<RoomScreenState>();
    state->call.emplace();
    state->call->close = [goodbye](bool for_everyone) -> asio::awaitable<void> {
        std::lock_guard lock(goodbye->mutex);
        goodbye->for_everyone = for_everyone;
        co_return;
    };
    return state;
}

TEST_F(CallApp, TheLeaveCueAndTheReasonFollowTheSettings) {
    struct Row {
        const char* name;
        LeaveReason reason;
        bool sounds;
        bool cue;
        std::optional<std::string> warning;
    };
    const Row rows[] = {
        {"no reason", std::monostate{}, true, true, std::nullopt},
        {"quietly", room_screen::LeaveQuiet{}, true, false, std::nullopt},
        {"sounds off", std::monostate{}, false, false, std::nullopt},
        {"with a text", room_screen::LeaveWithReason{"The host ended the call"}, true, true, "The host ended the call"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_app();
        cues->played.clear();
        app->settings().sounds = row.sounds;
        app->settings().sounds_volume = 7.0f;  // held to 1
        auto goodbye = std::make_shared<Goodbye>();
        app->room_slot_for_testing() = RoomSlotInRoom{recorded_call(goodbye)};
        app->leave_room(*context, row.reason);
        EXPECT_TRUE(std::holds_alternative<RoomSlotNone>(app->room()));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(goodbye->mutex);
            return goodbye->for_everyone.has_value();
        }));
        const auto played = played_cues();
        ASSERT_EQ(played.size(), row.cue ? 1u : 0u);
        if (row.cue) {
            EXPECT_EQ(played[0].volume, 1.0f);
        }
        ASSERT_EQ(app->toasts().items.size(), row.warning ? 1u : 0u);
        if (row.warning) {
            EXPECT_EQ(app->toasts().items[0].text, *row.warning);
            EXPECT_EQ(app->toasts().items[0].kind, widgets::ToastKind::Warning);
        }
        // The changed settings were saved on the way out.
        EXPECT_EQ(app->saved_settings().sounds, row.sounds);
    }
}

TEST_F(CallApp, AStartThatFailsShowsItsErrorAndKeepsTheRunningCall) {
    enum class Answer { Text, Closed, Opus, Thread };
    struct Row {
        const char* name;
        Answer answer;
        const char* error_line;
    } rows[] = {
        {"the room task's error", Answer::Text, "The room is full"},
        {"a channel closed without an answer", Answer::Closed, "The connection was interrupted"},
        {"the voice encoder", Answer::Opus, "Opus_encoder_create: -3"},
        {"the received-video thread", Answer::Thread, "Resource temporarily unavailable"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fail_opus->store(row.answer == Answer::Opus);
        fail_video->store(row.answer == Answer::Thread);
        auto goodbye = std::make_shared<Goodbye>();
        app->room_slot_for_testing() = RoomSlotInRoom{recorded_call(goodbye)};
        const RoomScreenState* running = room_state();
        app->community_call_for_testing() = communities::CommunityCall{};
        std::optional<RoomStartOutcome> outcome;
        if (row.answer == Answer::Text) outcome = std::string("the room is full");
        if (row.answer == Answer::Opus || row.answer == Answer::Thread) outcome = hosted_call();
        answer_start(std::move(outcome));
        frame();
        EXPECT_EQ(app->error_line(), std::optional<std::string>(row.error_line));
        EXPECT_EQ(room_state(), running);
        EXPECT_FALSE(app->room_start_pending());
        EXPECT_FALSE(app->community_call_for_testing());
        EXPECT_FALSE(has_thread("audio"));
        EXPECT_FALSE(has_thread("decodificador"));
        std::lock_guard lock(goodbye->mutex);
        EXPECT_FALSE(goodbye->for_everyone);  // still in the call
    }
}

TEST_F(CallApp, ANewCallReplacesTheHeldOneWhichClosesWithoutACue) {
    auto goodbye = std::make_shared<Goodbye>();
    app->room_slot_for_testing() = RoomSlotInRoom{recorded_call(goodbye)};
    room_screen::offer_read_file(*room_state(), room_screen::FileRead{"vieja.txt", wire::Bytes{'x'}});
    const auto token = transfer::token_halves(std::get<room_screen::ChatFile>(*room_state()->chat.begin()).token);
    answer_start(hosted_call());
    frame();
    ASSERT_NE(room_state(), nullptr);
    EXPECT_TRUE(room_screen::hosting(*room_state()));
    EXPECT_EQ(last_title, "Your room · Tolvenar");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(goodbye->mutex);
        return goodbye->for_everyone == false;
    }));
    EXPECT_FALSE(transfer::find_active_transfer(token));
    EXPECT_TRUE(played_cues().empty());
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

TEST_F(CallApp, AMicrophoneThatCannotOpenIsNoStartFailure) {
    TOLVENAR_REQUIRE_PULSE();
    ASSERT_TRUE(ear.ok());
    app->settings().input_device = audio::device_id_for(ear.name());  // a sink is no microphone
    answer_start(hosted_call());
    frame();
    ASSERT_NE(room_state(), nullptr) << app->error_line().value_or("");
    EXPECT_FALSE(app->error_line());
    EXPECT_TRUE(eventually([] { return has_thread("audio"); }));
    // The engine's report reaches the room as a toast.
    EXPECT_TRUE(frames_until([&] { return has_toast(*room_state(), "Microphone unavailable: "); }));
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// The call bar's music button lists the programs playing sound; a program
// that a desktop entry names is listed by that name, before what its
// stream calls it.
TEST_F(CallApp, TheMusicButtonNamesAPlayingProgramByItsDesktopEntry) {
    TOLVENAR_REQUIRE_PULSE();
    const auto folder = root() / "sonido";
    std::filesystem::create_directories(folder);
    const std::string tone = (folder / "tono.wav").string();
    ASSERT_TRUE(audio::test::run_program(
        {"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone, "synth", "60", "sine", "440", "vol", "0.2"}));
    // The scan reads the player's own file, the link resolved.
    const std::filesystem::path player_file = std::filesystem::canonical("/usr/bin/paplay");
    const std::filesystem::path entries = std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "applications";
    std::filesystem::create_directories(entries);
    std::ofstream(entries / "reproductor.desktop")
        << "[Desktop Entry]\nType=Application\nName=Reproductor de prueba\nExec=" << player_file.string() << " %F\n";
    auto player = netlab::Child::spawn({"paplay", "--client-name=Nombre del flujo", tone});
    ASSERT_TRUE(player) << player.error().text;
    const auto pid = static_cast<std::uint32_t>(player->pid());
    // Listed once its stream is up; the bound only stops a broken build.
    ASSERT_TRUE(eventually([&] {
        const auto programs = audio::scan_audio_sessions();
        return std::any_of(programs.begin(), programs.end(), [&](const auto& p) { return p.process_id == pid; });
    }));

    answer_start(hosted_call());
    frame();
    RoomScreenState* state = room_state();
    ASSERT_NE(state, nullptr) << app->error_line().value_or("");
    frame();
    const Panel* stage = app->last_layout().find(PanelRole::Stage);
    ASSERT_NE(stage, nullptr);
    const Rect area = stage->inner();
    const room_screen::CallBarPlaces bar = room_screen::call_bar_places(
        ImVec2(area.x0, area.y0), ImVec2(area.x1, area.y1), room_screen::leave_label_width());
    const ImVec2 music = bar.docks[static_cast<std::size_t>(room_screen::DockSlot::Music)];
    const float side = bar.geometry.button;
    click(ImVec2(music.x + side / 2, music.y + side / 2));
    std::optional<audio::SoundProgram> listed;
    ASSERT_TRUE(frames_until([&] {
        if (!state->listen_dialog) return false;
        for (const audio::SoundProgram& program : *state->listen_dialog)
            if (program.process_id == pid) listed = program;
        return true;
    }));
    ASSERT_TRUE(listed) << "the player is not in the list";
    EXPECT_EQ(listed->name, "Reproductor de prueba");
    EXPECT_TRUE(listed->active);

    state->listen_dialog.reset();
    app->leave_room(*context, room_screen::LeaveQuiet{});
    player->send_signal(SIGTERM);
    player->wait(GUARD);
}

// A quiet community channel starts the engine muted, then the room state
// mutes, tells the room and says so.
TEST_F(CallApp, AQuietChannelStartsMutedFromTheFirstFrame) {
    communities::CommunityCall channel;
    channel.community_name = "Amigos";
    channel.channel_name = "Biblioteca";
    channel.quiet = true;
    app->community_call_for_testing() = channel;
    answer_start(hosted_call());
    frame();
    RoomScreenState* state = room_state();
    ASSERT_NE(state, nullptr) << app->error_line().value_or("");
    EXPECT_TRUE(state->audio_shared->muted.load());
    EXPECT_TRUE(state->muted);
    EXPECT_EQ(state->room_name, "Amigos · Biblioteca");
    ASSERT_TRUE(state->community_channel);
    EXPECT_TRUE(has_toast(*state, "Quiet channel: you join with the microphone off"));
    EXPECT_FALSE(app->community_call_for_testing());
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// In a call the microphone is the call's: the Voice and audio page's gate
// shows the level the call's engine measures, and the settings keep asking
// for frames while it moves.
TEST_F(CallApp, InACallTheGateShowsTheCallsMicrophoneLevelAndKeepsItMoving) {
    TOLVENAR_REQUIRE_PULSE();
    audio::test::ScopedSineSource tone;
    ASSERT_TRUE(tone.ok());
    app->settings().input_device = audio::device_id_for(tone.name());
    app->settings().gate_db = -45;
    // The gate alone: a steady tone is what noise reduction learns to take away.
    app->settings().noise_suppression = false;
    app->settings().echo_cancellation = false;
    app->settings().auto_gain = false;
    answer_start(hosted_call());
    frame();
    ASSERT_NE(room_state(), nullptr) << app->error_line().value_or("");
    settings_screen::keep_drawn_controls(true);
    app->open_settings(settings_screen::SettingsSection::VoiceAndAudio);
    const auto level = [] {
        const auto drawn = settings_screen::drawn_control("nivel-microfono");
        return drawn ? std::optional<int>(std::stoi(drawn->state)) : std::nullopt;
    };
    EXPECT_TRUE(frames_until([&] { return level() > -45; })) << level().value_or(-200);
    EXPECT_FALSE(app->mic_test()) << "no test of its own beside the call";

    const auto far = gui::GuiContext::Clock::now() + std::chrono::hours(1);
    (void)context->take_due(far);
    frame();
    const auto after = gui::GuiContext::Clock::now();
    ASSERT_TRUE(context->next_deadline());
    // 50 ms from the frame, plus at most one frame's step that every timed repaint adds.
    EXPECT_LE(*context->next_deadline(), after + std::chrono::milliseconds(50) + std::chrono::nanoseconds(16'666'667));
    settings_screen::keep_drawn_controls(false);
    settings_screen::forget_drawn_controls();
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// The owner hosts a community channel's call: a member removed while in it
// is sent away in the frame that removes it, and one removed beforehand is
// sent away as soon as its membership proof arrives.
TEST_F(CallApp, ARemovedMemberIsSentAwayFromAHostedChannelCall) {
    community::testing::Community c;
    app->settings().communities.push_back(communities::driver_testing::saved_community(
        c, c.seal(community::testing::sample_charter(), community::unix_time_ms(task::RealClock{}) - 1000),
        communities::driver_testing::AsOwner::Yes));
    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    channel.is_owner = true;
    app->community_call_for_testing() = channel;
    call::OpenedCall opened = hosted_call();
    const std::shared_ptr<room::HostedRoom> hosted = std::get<call::HostingCall>(opened).hosted.room;
    answer_start(std::move(opened));
    frame();
    ASSERT_NE(room_state(), nullptr) << app->error_line().value_or("");
    ASSERT_TRUE(room_state()->community);

    struct Guest {
        std::unique_ptr<call::testing::Member> member;
        crypto::Ed25519KeyPair key = crypto::Ed25519KeyPair::generate();
        std::uint16_t slot() const { return member->joined->you; }
        bool was_kicked = false;
        std::set<std::uint16_t> proven;  // the slots whose membership proof came by
        void drain() {
            while (auto event = member->joined->channels.events.try_recv()) {
                if (std::holds_alternative<wire::host::Kicked>(*event)) was_kicked = true;
                if (auto* proof = std::get_if<wire::host::PeerMember>(&*event); proof && proof->proof)
                    proven.insert(proof->peer);
            }
        }
        bool kicked() {
            drain();
            return was_kicked;
        }
    };
    auto join = [&](const char* name) {
        Guest guest;
        guest.member = runtime.block_on(call::testing::join(*hosted, name));
        return guest;
    };
    auto prove = [&](Guest& guest) {
        const session::Session& session = *room_state()->call->session;
        const auto room_id = session.room_id();
        const auto room_key = session.room_key();
        ASSERT_TRUE(room_id && room_key);
        ASSERT_TRUE(guest.member->joined->channels.commands.try_send(wire::guest::Member{
            community::sign_member_proof(guest.key, c.id(), *room_id, room_key->bytes(), guest.slot())}));
    };

    // The owner's own proof: recorded as the founder's, and sent to the room.
    const std::uint16_t own = room_screen::own_slot(*room_state());
    ASSERT_TRUE(frames_until([&] { return room_state()->verified_members.contains(own); }));
    EXPECT_TRUE(room_state()->verified_members.at(own).founder);
    Guest eva = join("Eva");
    ASSERT_TRUE(eva.member);
    EXPECT_TRUE(eventually([&] {
        eva.drain();
        return eva.proven.contains(own);
    }));
    prove(eva);
    ASSERT_TRUE(frames_until([&] { return room_state()->verified_members.contains(eva.slot()); }));
    EXPECT_FALSE(room_state()->verified_members.at(eva.slot()).founder);
    EXPECT_FALSE(eva.kicked());

    // "Remove from the community" in her menu: one frame removes her from
    // the community, says so and sends her away.
    ASSERT_TRUE(frames_until([&] { return room_state()->members.contains(eva.slot()); }));
    room_screen::apply_member_action(*room_state(), *context, eva.slot(), room_screen::MemberAction::RemoveFromCommunity);
    EXPECT_FALSE(has_toast(*room_state(), "Eva can no longer join the community"));
    frame();
    EXPECT_TRUE(has_toast(*room_state(), "Eva can no longer join the community"));
    EXPECT_TRUE(eventually([&] { return eva.kicked(); }));
    const task::RealClock wall;
    const auto derived = communities::community_state_cached(app->settings().communities[0], wall);
    ASSERT_TRUE(derived);
    EXPECT_TRUE(community::marks_contain_member(derived->charter.removed, eva.key.public_key()));

    // Removed before he came: his proof is answered with the kick.
    Guest leo;
    room_state()->community_removals.push_back(leo.key.public_key());
    frame();
    leo.member = runtime.block_on(call::testing::join(*hosted, "Leo"));
    ASSERT_TRUE(leo.member);
    prove(leo);
    EXPECT_TRUE(frames_until([&] { return leo.kicked(); }));
    EXPECT_FALSE(room_state()->verified_members.contains(leo.slot()));
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// A member of the community who may not remove anyone: the removal asked
// for in the call shows why it failed, and no notice that it worked.
TEST_F(CallApp, ARemovalTheCommunityRefusesShowsOnlyItsError) {
    community::testing::Community c;
    app->settings().communities.push_back(communities::driver_testing::saved_community(
        c, c.seal(community::testing::sample_charter(), community::unix_time_ms(task::RealClock{}) - 1000)));
    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    app->community_call_for_testing() = channel;
    answer_start(hosted_call());
    frame();
    ASSERT_NE(room_state(), nullptr) << app->error_line().value_or("");
    room_state()->community_removals.push_back(crypto::Ed25519KeyPair::generate().public_key());
    frame();
    EXPECT_TRUE(room_state()->community_removals.empty());
    EXPECT_TRUE(has_toast(*room_state(), "You don't have permission to do that"));
    EXPECT_FALSE(has_toast(*room_state(), "Someone can no longer join the community"));
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// In a community channel's call "Invite" opens the community's invite: the
// dialog offers the mutual friends whose profile came, queues one invite
// per click for the application to send, and copies the invite whole.
TEST_F(CallApp, TheCommunityInviteDialogInvitesAFriendAndCopiesTheInvite) {
    community::testing::Community c;
    app->settings().communities.push_back(communities::driver_testing::saved_community(
        c, c.seal(community::testing::sample_charter(), community::unix_time_ms(task::RealClock{}) - 1000)));
    const settings_store::UserId bea{4, 5, 6}, eva{7, 8, 9};
    app->settings().friends = {{bea, "Bea", settings_store::FriendState::Mutual},
                               {eva, "Eva", settings_store::FriendState::Sent}};
    for (const auto& id : {bea, eva}) {
        pairing::FriendProfile profile;
        profile.name = "x";
        app->social().friend_profiles[id] = social::ReceivedProfile{profile, std::chrono::steady_clock::now()};
    }
    const std::string invite = "https://pages.example/#comunidad/" + std::string(120, 'k');
    communities::CommunityCall channel;
    channel.community_id = c.id();
    channel.community_name = "Amigos";
    channel.channel_id = community::testing::GENERAL;
    channel.channel_name = "General";
    channel.invite_link = invite;
    app->community_call_for_testing() = channel;
    answer_start(hosted_call());
    frame();
    RoomScreenState* state = room_state();
    ASSERT_NE(state, nullptr) << app->error_line().value_or("");
    room_screen::open_invite_dialog(*state);
    ASSERT_EQ(state->invite_text, invite);

    const auto press = [&](std::string_view mark) {
        room_screen::dialogs::forget_drawn_buttons();
        for (int i = 0; i < 3; ++i) frame();
        const auto button = room_screen::dialogs::drawn_button(mark);
        if (!button || !button->enabled) return ::testing::AssertionFailure() << "no button " << mark;
        click(button->centre());
        return ::testing::AssertionSuccess();
    };
    // Only Bea is offered: Eva is not a mutual friend.
    EXPECT_EQ(state->invitable_friends, (std::vector<room_screen::FriendEntry>{{bea, "Bea"}}));
    ASSERT_TRUE(press("invitar"));
    EXPECT_TRUE(state->invited_friends.contains(bea));
    EXPECT_TRUE(state->invites_to_send.empty()) << "the application takes the queued invite";
    EXPECT_TRUE(state->invite_text) << "inviting leaves the dialog open";
    room_screen::dialogs::forget_drawn_buttons();
    frame();
    EXPECT_FALSE(room_screen::dialogs::drawn_button("invitar")) << "Bea's row reads Invited";

    ASSERT_TRUE(press("copiar-invitacion-comunidad"));
    EXPECT_EQ(std::string(ImGui::GetClipboardText()), invite);
    EXPECT_FALSE(state->invite_text);
    EXPECT_TRUE(has_toast(*state, "Invite copied: whoever has it joins the community"));
    app->leave_room(*context, room_screen::LeaveQuiet{});
}

// What the social side hands in is opened only when nothing else is under way.
TEST_F(CallApp, AHandedInInviteIsOpenedOnlyOutsideARoom) {
    enum class Slot { Starting, InRoom, Idle, StartPending };
    struct Row {
        const char* name;
        Slot slot;
        bool opened;
        bool toast;
    } rows[] = {
        {"during the start-up check", Slot::Starting, false, false},
        {"in a room", Slot::InRoom, false, true},
        {"with nothing under way", Slot::Idle, true, false},
        {"while a room starts", Slot::StartPending, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fresh_app();
        if (row.slot == Slot::Starting)
            app->room_slot_for_testing() = RoomSlotStarting{std::make_shared<UpdateOutcomeChannel>(), std::nullopt,
                                                           SteadyClock::now(), std::make_shared<UpdateStatusText>(),
                                                           std::nullopt};
        if (row.slot == Slot::InRoom) app->room_slot_for_testing() = RoomSlotInRoom{std::make_unique<RoomScreenState>()};
        std::optional<RoomStartSender> starting;
        if (row.slot == Slot::StartPending) starting = answer_start(std::nullopt);
        // A text that is no invite: opening it shows its refusal on the error line.
        app->social().let_in_invite = "no es una invitación";
        frame();
        EXPECT_FALSE(app->social().let_in_invite);
        EXPECT_EQ(app->invite_input() == "no es una invitación", row.opened);
        EXPECT_EQ(app->error_line().has_value(), row.opened);
        if (auto* state = room_state()) {
            EXPECT_EQ(has_toast(*state, "To join another room, leave this one first and open the link again"), row.toast);
        }
    }
}

// A room hosted in this process whose eight admissions are all held by
// connections that never greet: a joiner finds it busy until they go.
struct BusyRoom {
    std::optional<call::HostingCall> call;
    net::NetEndpoint holder;
    std::vector<p2p::Connection> holding;
};

asio::awaitable<std::optional<BusyRoom>> busy_room() {
    net::RelaySettings no_relay;
    no_relay.relay = net::NoRelay{};
    auto hosting = call::host_and_attach(std::nullopt, no_relay, false, wire::Profile{"Luis", std::nullopt}, {});
    auto hosted = co_await std::move(hosting);
    if (!hosted) co_return std::nullopt;
    BusyRoom room;
    room.call.emplace(hosted.release_value());
    auto made = co_await net::make_endpoint(std::nullopt, no_relay);
    if (!made) co_return std::nullopt;
    room.holder = made.release_value();
    const net::NetEndpoint& host = room.call->hosted.room->endpoint;
    p2p::EndpointAddr to;
    to.id = host->id();
    to.direct_addresses.emplace_back(asio::ip::make_address("127.0.0.1"), host->bound_address().port());
    for (std::size_t i = 0; i < room::ADMISSION_PERMITS; ++i) {
        auto dialled = co_await room.holder->connect(to, "tolvenar/3.13");
        if (!dialled) co_return std::nullopt;
        room.holding.push_back(dialled.release_value());
    }
    co_return room;
}

// Joined from the home screen's field or handed over with "--unirse", a
// join that finds the room busy says so under the join box while it tries
// again, and gets in once a place for its admission is free.
TEST_F(CallApp, AJoinThatFindsTheRoomBusyShowsItRetriesAndGetsIn) {
    ASSERT_TRUE(start_servers());
    for (const bool handed_over : {false, true}) {
        SCOPED_TRACE(handed_over ? "--unirse" : "the join field");
        auto room = runtime.block_on(busy_room());
        ASSERT_TRUE(room);
        const room::HostedRoom& hosted = *room->call->hosted.room;
        const auto invite = session::room_invite_text_if_open(hosted);
        ASSERT_TRUE(invite);
        if (handed_over) {
            args = {"--unirse", *invite};
            fresh_app();
        } else {
            app->invite_input() = *invite;
            app->open_invite_text(*context, app->invite_input());
        }
        ASSERT_TRUE(frames_until([&] { return app->join_state_line().has_value(); }))
            << app->error_line().value_or("");
        EXPECT_EQ(app->join_state_line(), std::optional<std::string>("The room is busy, trying again…"));
        EXPECT_TRUE(app->room_start_pending() && app->room_start_by_link());
        EXPECT_FALSE(app->error_line());

        for (p2p::Connection& held : room->holding) held.close(0, "");
        ASSERT_TRUE(frames_until([&] { return room_state() != nullptr || app->error_line(); }));
        ASSERT_NE(room_state(), nullptr) << app->error_line().value_or("");
        EXPECT_EQ(room_state()->host_slot, room->call->local.member.welcome.you);
        EXPECT_FALSE(app->join_state_line());

        app->leave_room(*context, room_screen::LeaveQuiet{});
        room->holder->close();
        runtime.block_on(call::leave_room(room->call->local.session, hosted.endpoint, room->call->hosted.connections));
        args.clear();
    }
}

// The stored keys of a hosted saved room follow the room's key.
TEST(SavedRoomKeys, FollowTheRoomKeyOnlyOfAHostedOwnSavedRoom) {
    SecretArray<32> identity(std::array<std::uint8_t, 32>{7});
    SecretArray<32> old_key(std::array<std::uint8_t, 32>{1});
    SecretArray<32> new_key(std::array<std::uint8_t, 32>{2});
    const settings_store::SecretText old_text = social::saved_room_keys_text(identity.bytes(), old_key.bytes());
    const settings_store::SecretText new_text = social::saved_room_keys_text(identity.bytes(), new_key.bytes());
    enum class Who { Host, Guest };
    struct Row {
        const char* name;
        Who who;
        bool group;
        bool opened;  // opened from the saved rooms
        bool renewed;
        bool changes;
    } rows[] = {
        {"a renewed key of the hosted room", Who::Host, false, true, true, true},
        {"an unchanged key", Who::Host, false, true, false, false},
        {"as a guest", Who::Guest, false, true, true, false},
        {"a group room", Who::Host, true, true, true, false},
        {"a room not opened from the saved rooms", Who::Host, false, false, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<settings_store::SavedRoom> rooms(2);
        rooms[0].keys = old_text;
        rooms[0].group = row.group;
        rooms[1].keys = old_text;  // only the first match changes
        rooms[1].group = row.group;
        std::optional<settings_store::SecretText> open_keys;
        if (row.opened) open_keys = old_text;
        auto hosted = room_screen::testing::bare_hosted_room();
        hosted->room_key->key = (row.renewed ? new_key : old_key).clone();
        RoomScreenState state;
        state.call.emplace();
        state.call->session = row.who == Who::Host ? session::Session::for_host(hosted) : session::Session::for_guest();

        EXPECT_EQ(follow_saved_room_key(rooms, open_keys, &state), row.changes);
        EXPECT_EQ(rooms[0].keys, row.changes ? new_text : old_text);
        EXPECT_EQ(rooms[1].keys, old_text);
        if (row.changes) {
            EXPECT_EQ(open_keys, new_text);
        }
        // Saved once: the next frames find nothing to change.
        EXPECT_FALSE(follow_saved_room_key(rooms, open_keys, &state));
    }
    std::vector<settings_store::SavedRoom> rooms(1);
    std::optional<settings_store::SecretText> open_keys = old_text;
    EXPECT_FALSE(follow_saved_room_key(rooms, open_keys, nullptr));  // no room
}

}  // namespace
}  // namespace tolvenar::shell
