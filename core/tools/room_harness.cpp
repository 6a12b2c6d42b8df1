// A headless call for integration tests. "host" prints the room's invite
// and runs until its standard input closes; "join <invite>" joins. Both
// print every event they receive as one line and send each line read from
// standard input as chat; "/salir" leaves, "/voz N" sends N voice packets.
// Received voice shows as "voice <slot> <count>", at most once a second per
// sender, so that a flowing call keeps the output short.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "call/hosting.h"
#include "invite/parse_invite.h"
#include "session/session.h"
#include "task/task.h"
#include "wire/media_packet.h"

namespace {

using namespace tolvenar;
namespace h = wire::host;

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

// The successor order by slot; only a host's own member sees it.
std::string succession_line(const h::Succession& succession) {
    std::string line = "succession";
    for (const auto& successor : succession.order) line += " " + std::to_string(successor.slot);
    return line;
}

std::string event_line(const wire::HostMessage& event) {
    if (const auto* chat = std::get_if<h::Chat>(&event)) return "chat " + std::to_string(chat->from) + " " + chat->text;
    if (const auto* joined = std::get_if<h::PeerJoined>(&event))
        return "joined " + std::to_string(joined->peer.id) + " " + joined->peer.profile.name;
    if (const auto* left = std::get_if<h::PeerLeft>(&event)) return "left " + std::to_string(left->peer);
    if (const auto* changed = std::get_if<h::HostChanged>(&event)) return "host " + std::to_string(changed->host);
    if (std::holds_alternative<h::Reconnecting>(event)) return "reconnecting";
    if (const auto* succession = std::get_if<h::Succession>(&event)) return succession_line(*succession);
    return "event " + std::to_string(event.index());
}

asio::awaitable<void> print_events(task::Receiver<wire::HostMessage> events) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) break;
        print_line(event_line(*event));
    }
    print_line("ended");
}

// Counts voice packets per sender and prints the count on the first packet
// and then at most once a second.
asio::awaitable<void> print_voice(task::Receiver<wire::PacketBytes> audio) {
    struct Heard {
        std::uint64_t count = 0;
        std::chrono::steady_clock::time_point printed{};
    };
    std::map<std::uint16_t, Heard> heard;
    for (;;) {
        auto packet = co_await audio.recv();
        if (!packet) co_return;
        const auto header = wire::read_audio_header(**packet);
        if (!header || header->kind != wire::AUDIO_KIND_VOICE) continue;
        auto& entry = heard[header->slot];
        ++entry.count;
        const auto now = std::chrono::steady_clock::now();
        if (entry.count > 1 && now - entry.printed < std::chrono::seconds(1)) continue;
        entry.printed = now;
        print_line("voice " + std::to_string(header->slot) + " " + std::to_string(entry.count));
    }
}

// "/voz N": N small voice packets, one every 20 ms as a real call sends them.
bool voice_command(const std::string& line, task::Sender<wire::PacketBytes>& audio) {
    constexpr std::string_view COMMAND = "/voz ";
    if (line.rfind(COMMAND, 0) != 0) return false;
    unsigned long count = 0;
    const char* first = line.data() + COMMAND.size();
    const char* last = line.data() + line.size();
    const auto [end, error] = std::from_chars(first, last, count);
    if (error != std::errc{} || end != last) {
        print_line("bad voice count");
        return true;
    }
    constexpr unsigned long MAX_COUNT = 10'000;
    if (count > MAX_COUNT) count = MAX_COUNT;
    const std::vector<std::uint8_t> payload(40, 0x5a);
    for (unsigned long i = 0; i < count; ++i) {
        auto sent = audio.try_send(
            wire::build_audio_packet(wire::AUDIO_KIND_VOICE, static_cast<std::uint16_t>(i), payload));
        (void)sent;  // a full queue loses the packet, as live voice does
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    print_line("voice sent " + std::to_string(count));
    return true;
}

net::RelaySettings loopback_settings() {
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    return settings;
}

// Sends chat lines until "/salir" or the end of input.
void chat_from_stdin(task::Sender<wire::GuestMessage>& commands, task::Sender<wire::PacketBytes>& audio) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "/salir") break;
        if (voice_command(line, audio)) continue;
        auto sent = commands.try_send(wire::guest::Chat{line});
        if (!sent) print_line("not sent");
    }
}

int host(task::Runtime& runtime) {
    auto hosted = runtime.block_on(call::host_room(std::nullopt, loopback_settings(), false));
    if (!hosted) {
        std::cerr << to_text(hosted.error()) << "\n";
        return 1;
    }
    wire::Profile profile;
    profile.name = "Anfitrion";
    auto local = runtime.block_on(call::attach_local_member(hosted->room, std::move(profile)));
    if (!local) {
        std::cerr << to_text(local.error()) << "\n";
        return 1;
    }
    auto ready = hosted->room->address_ready;
    runtime.block_on([](task::WatchReceiver<bool> cell) -> asio::awaitable<void> {
        while (!cell.get()) {
            const bool changed = co_await cell.changed();
            if (!changed) co_return;
        }
    }(ready));
    print_line("invite " + session::room_invite_text(*hosted->room));
    print_line("you " + std::to_string(local->member.welcome.you));
    task::TaskSet printing(runtime.executor());
    printing.spawn(print_events(std::move(local->member.events)));
    printing.spawn(print_voice(std::move(local->member.incoming_audio)));
    chat_from_stdin(local->member.commands, local->member.audio);
    runtime.block_on(call::leave_room(local->session, hosted->room->endpoint, hosted->connections));
    return 0;
}

int join(task::Runtime& runtime, const std::string& text, const std::string& name) {
    auto target = invite::parse_invite_text(text);
    if (!target) {
        std::cerr << to_text(target.error()) << "\n";
        return 2;
    }
    auto services = call::call_join_services();
    guest::JoinRequest request;
    request.profile.name = name;
    request.target = target.release_value();
    request.settings = loopback_settings();
    auto joined = runtime.block_on(guest::join_room(std::move(request), services.join));
    if (!joined) {
        std::cerr << to_text(joined.error()) << "\n";
        return 1;
    }
    print_line("you " + std::to_string(joined->you));
    task::TaskSet printing(runtime.executor());
    printing.spawn(print_events(std::move(joined->events)));
    printing.spawn(print_voice(std::move(joined->incoming_audio)));
    chat_from_stdin(joined->commands, joined->audio);
    runtime.block_on(call::leave_room(services.session, joined->endpoint, services.connections));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "host" && !(mode == "join" && argc > 2)) {
        std::cerr << "usage: room_harness host | room_harness join <invite> [name]\n";
        return 2;
    }
    task::Runtime runtime;
    if (mode == "host") return host(runtime);
    return join(runtime, argv[2], argc > 3 ? argv[3] : "Invitado");
}
