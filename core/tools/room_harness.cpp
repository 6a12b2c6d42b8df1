// A headless call for integration tests. "host" prints the room's invite
// and runs until its standard input closes; "join <invite>" joins. Both
// print every event they receive as one line and send each line read from
// standard input as chat; "/salir" leaves.
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <variant>

#include "call/hosting.h"
#include "invite/parse_invite.h"
#include "session/session.h"
#include "task/task.h"

namespace {

using namespace tolvenar;
namespace h = wire::host;

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

std::string event_line(const wire::HostMessage& event) {
    if (const auto* chat = std::get_if<h::Chat>(&event)) return "chat " + std::to_string(chat->from) + " " + chat->text;
    if (const auto* joined = std::get_if<h::PeerJoined>(&event))
        return "joined " + std::to_string(joined->peer.id) + " " + joined->peer.profile.name;
    if (const auto* left = std::get_if<h::PeerLeft>(&event)) return "left " + std::to_string(left->peer);
    if (const auto* changed = std::get_if<h::HostChanged>(&event)) return "host " + std::to_string(changed->host);
    if (std::holds_alternative<h::Reconnecting>(event)) return "reconnecting";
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

net::RelaySettings loopback_settings() {
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    return settings;
}

// Sends chat lines until "/salir" or the end of input.
void chat_from_stdin(task::Sender<wire::GuestMessage>& commands) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "/salir") break;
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
    chat_from_stdin(local->member.commands);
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
    chat_from_stdin(joined->commands);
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
