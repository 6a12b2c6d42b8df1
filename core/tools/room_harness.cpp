// A headless call for integration tests. "host" prints the room's invite
// (and its short code with --code) and runs until its standard input
// closes; "join <invite-or-code>" joins. Both print every event they
// receive as one line and send each line read from standard input as chat;
// "/salir" leaves, "/voz N" sends N voice packets, "/nombre NAME" renames
// the member, "/tarjeta BIO" sends its card, and "/pedir-control SLOT" and
// "/teclear SLOT TEXT" ask for and type into a member's shared screen.
// Received voice shows as "voice <slot> <count>" and shared music as
// "music-audio <slot> <count>", at most once a second per sender, so that
// a flowing call keeps the output short. When the first guest loses its host it prints
// "host-silent <ms>", how long the host's last packet lay back, before
// "reconnecting". After "host <slot>" comes "room <slots>", the places the
// new host lists, in slot order: a host that was lost keeps its place for a
// while, one that said goodbye does not. A member whose room was merged into
// another host's, which held the same room, then prints "merged <slot>",
// that host's slot. A failed start prints "error
// <text>" and exits with 1.
// A guest's lines wait for the host's chat allowance and are kept until
// the host shows them back; those no host took when the call ends print as
// "not-sent <line>".
// "silent" accepts room connections and never answers them.
//
// Options: --relay URL (the process's only public relay, and the public
// relay choice), --directory URL, --code 6|8, --hide-ip, --name NAME;
// host also takes --large (a room of 64 places, hosted with a key set as
// a saved group room is); join also takes --count N (N guests, each on its
// own endpoint) and --scheme N (a bare greeting with that authentication
// scheme). --release FILE puts the release file, as its trailer states it,
// into the process's release slot for its peers (it is not checked here).
// host --forge-video N plays a hostile host: to each member that connects
// it names N video streams of its own making, one small packet each, ahead
// of any relayed video, and prints "forged N" once they are sent.
// --idle-timeout-ms N (300 to 60000) lowers the idle time-out, after which a
// silent peer is lost; every member of one room takes the same.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "call/hosting.h"
#include "update/release_trailer.h"
#include "crypto/random.h"
#include "encoding/hex.h"
#include "guest/greeting.h"
#include "invite/parse_invite.h"
#include "protocol/facts.h"
#include "records/directory_client.h"
#include "relay/public_relays.h"
#include "room/actor.h"
#include "session/session.h"
#include "task/task.h"
#include "task/timer.h"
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
    if (std::holds_alternative<h::HostLeaving>(event)) return "host-leaving";
    if (std::holds_alternative<h::RoomClosed>(event)) return "room-closed";
    if (const auto* reply = std::get_if<h::ChatReply>(&event))
        return "reply " + std::to_string(reply->from) + " " + std::to_string(reply->to) + " " + reply->text;
    if (const auto* image = std::get_if<h::ChatImage>(&event))
        return "image " + std::to_string(image->from) + " " + std::to_string(image->image.size());
    if (const auto* offer = std::get_if<h::FileOffer>(&event))
        return "file " + std::to_string(offer->from) + " " + std::to_string(offer->size) + " " + offer->name;
    if (const auto* proof = std::get_if<h::PeerProof>(&event))
        return "proof " + std::to_string(proof->from) + " " + std::to_string(proof->proof.signature.size()) + " " +
               encoding::hex_encode(proof->proof.hash);
    if (const auto* badge = std::get_if<h::PeerBadge>(&event))
        return "badge " + std::to_string(badge->peer) + " " +
               (badge->badge ? std::to_string(badge->badge->binding.size()) + " " + encoding::hex_encode(badge->badge->binding)
                             : std::string("none"));
    if (const auto* typing = std::get_if<h::PeerTyping>(&event))
        return std::string(typing->active ? "typing " : "typing-stop ") + std::to_string(typing->peer);
    if (const auto* music = std::get_if<h::PeerMusic>(&event))
        return "music " + std::to_string(music->peer) + (music->music ? " " + *music->music : std::string());
    if (const auto* share = std::get_if<h::ShareStarted>(&event))
        return "share-started " + std::to_string(share->peer) + " " + std::to_string(share->info.width) + "x" +
               std::to_string(share->info.height);
    if (const auto* backdrop = std::get_if<h::PeerBackdrop>(&event))
        return "backdrop " + std::to_string(backdrop->peer) + " " +
               (backdrop->image ? std::to_string(backdrop->image->size()) : std::string("none"));
    return "event " + std::to_string(event.index());
}

// When the host's last packet reached a guest, on the steady clock; 0
// before the first look.
using HeardAt = std::atomic<std::int64_t>;

// Follows the guest's connection while it lasts: once the call has let go
// of a lost one, the last value read is the host's last packet.
asio::awaitable<void> follow_host_packets(std::shared_ptr<session::Session> session, std::shared_ptr<HeardAt> heard) {
    for (;;) {
        if (auto at = session->guest_last_heard()) heard->store(at->time_since_epoch().count());
        co_await task::sleep_for(std::chrono::milliseconds(20));
    }
}

// "not-sent <line>" for each line the call could take to no host.
asio::awaitable<void> print_not_sent(std::shared_ptr<session::ChatOutbox> chat) {
    for (;;) {
        co_await chat->not_sent_added();
        for (const std::string& line : chat->take_not_sent()) print_line("not-sent " + line);
    }
}

std::string room_line(const h::HostChanged& changed) {
    std::vector<std::uint16_t> slots;
    for (const auto& peer : changed.peers) slots.push_back(peer.id);
    std::sort(slots.begin(), slots.end());
    std::string line = "room";
    for (const std::uint16_t slot : slots) {
        line += ' ';
        line += std::to_string(slot);
    }
    return line;
}

asio::awaitable<void> print_events(task::Receiver<wire::HostMessage> events,
                                   std::shared_ptr<HeardAt> heard = nullptr) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) break;
        if (heard && std::holds_alternative<h::Reconnecting>(*event) && heard->load() != 0) {
            const auto last = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(heard->load()));
            const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
            print_line("host-silent " + std::to_string(silent.count()));
        }
        print_line(event_line(*event));
        if (const auto* changed = std::get_if<h::HostChanged>(&*event)) {
            print_line(room_line(*changed));
            if (changed->merged) print_line("merged " + std::to_string(changed->host));
        }
    }
    print_line("ended");
}

// Counts voice and shared-music packets per sender and prints the count on
// the first packet and then at most once a second.
asio::awaitable<void> print_voice(task::Receiver<wire::PacketBytes> audio) {
    struct Heard {
        std::uint64_t count = 0;
        std::chrono::steady_clock::time_point printed{};
    };
    std::map<std::pair<std::uint8_t, std::uint16_t>, Heard> heard;
    for (;;) {
        auto packet = co_await audio.recv();
        if (!packet) co_return;
        const auto header = wire::read_audio_header(**packet);
        if (!header || (header->kind != wire::AUDIO_KIND_VOICE && header->kind != wire::AUDIO_KIND_MUSIC)) continue;
        auto& entry = heard[{header->kind, header->slot}];
        ++entry.count;
        const auto now = std::chrono::steady_clock::now();
        if (entry.count > 1 && now - entry.printed < std::chrono::seconds(1)) continue;
        entry.printed = now;
        const char* label = header->kind == wire::AUDIO_KIND_VOICE ? "voice " : "music-audio ";
        print_line(label + std::to_string(header->slot) + " " + std::to_string(entry.count));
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

// "/pedir-control SLOT" asks to control that member's shared screen;
// "/teclear SLOT TEXT" types the text into it once granted.
std::optional<wire::GuestMessage> control_command(const std::string& line) {
    const auto slot_of = [](std::string_view text) -> std::optional<std::uint16_t> {
        std::uint16_t slot = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), slot);
        if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
        return slot;
    };
    constexpr std::string_view ASK = "/pedir-control ", TYPE = "/teclear ";
    if (line.rfind(ASK, 0) == 0) {
        if (auto slot = slot_of(std::string_view(line).substr(ASK.size())))
            return wire::GuestMessage{wire::guest::RequestControl{*slot}};
        return std::nullopt;
    }
    if (line.rfind(TYPE, 0) != 0) return std::nullopt;
    const std::string_view rest = std::string_view(line).substr(TYPE.size());
    const auto space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const auto slot = slot_of(rest.substr(0, space));
    if (!slot) return std::nullopt;
    return wire::GuestMessage{wire::guest::ControlInput{*slot, wire::remote::Text{std::string(rest.substr(space + 1))}}};
}

// Sends chat lines until "/salir" or the end of input.
void chat_from_stdin(task::Sender<wire::GuestMessage>& commands, task::Sender<wire::PacketBytes>& audio) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "/salir") break;
        if (voice_command(line, audio)) continue;
        wire::GuestMessage message = wire::guest::Chat{line};
        if (line.rfind("/nombre ", 0) == 0) message = wire::guest::Profile{wire::Profile{line.substr(8), std::nullopt}};
        else if (line.rfind("/tarjeta ", 0) == 0) message = wire::guest::Card{wire::Card{line.substr(9), 0, std::nullopt}};
        else if (auto control = control_command(line)) message = std::move(*control);
        auto sent = commands.try_send(std::move(message));
        if (!sent) print_line("not sent");
    }
}

int print_error(const CoreError& error) {
    print_line("error " + to_text(error));
    return 1;
}

struct Options {
    std::string mode;
    std::vector<std::string> positional;
    std::optional<std::string> relay;
    std::optional<std::string> directory;
    std::optional<codes::CodeLength> code_length;
    bool hide_ip = false;
    std::optional<std::string> name;
    int count = 1;
    std::optional<std::uint16_t> scheme;
    bool large = false;
    std::optional<std::string> release;
    int forge_video = 0;
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;
};

constexpr int MAX_GUESTS = static_cast<int>(protocol::LARGE_ROOM_CAPACITY);

std::optional<int> small_number(const std::string& text, int low, int high) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < low || value > high) return std::nullopt;
    return value;
}

std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    if (argc < 2) return std::nullopt;
    options.mode = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--hide-ip") {
            options.hide_ip = true;
        } else if (arg == "--large") {
            options.large = true;
        } else if (arg == "--relay" && has_value) {
            options.relay = argv[++i];
        } else if (arg == "--directory" && has_value) {
            options.directory = argv[++i];
        } else if (arg == "--release" && has_value) {
            options.release = argv[++i];
        } else if (arg == "--name" && has_value) {
            options.name = argv[++i];
        } else if (arg == "--code" && has_value) {
            const std::string length = argv[++i];
            if (length == "6") options.code_length = codes::CodeLength::Six;
            else if (length == "8") options.code_length = codes::CodeLength::Eight;
            else return std::nullopt;
        } else if (arg == "--count" && has_value) {
            const auto count = small_number(argv[++i], 1, MAX_GUESTS);
            if (!count) return std::nullopt;
            options.count = *count;
        } else if (arg == "--forge-video" && has_value) {
            const auto count = small_number(argv[++i], 1, 65535);
            if (!count) return std::nullopt;
            options.forge_video = *count;
        } else if (arg == "--idle-timeout-ms" && has_value) {
            const auto ms = small_number(argv[++i], 300, 60'000);
            if (!ms) return std::nullopt;
            options.idle_timeout = std::chrono::milliseconds(*ms);
        } else if (arg == "--scheme" && has_value) {
            const auto scheme = small_number(argv[++i], 0, 65535);
            if (!scheme) return std::nullopt;
            options.scheme = static_cast<std::uint16_t>(*scheme);
        } else if (arg.starts_with("--")) {
            return std::nullopt;
        } else {
            options.positional.push_back(arg);
        }
    }
    const bool join = options.mode == "join" && !options.positional.empty() && options.positional.size() <= 2;
    const bool serve = (options.mode == "host" || options.mode == "silent") && options.positional.empty();
    if (!join && !serve) return std::nullopt;
    if ((options.large || options.forge_video > 0) && options.mode != "host") return std::nullopt;
    return options;
}

// Points this process at the given relay and directory; a relay given makes
// the public relays the relay choice, none keeps everything on loopback.
std::optional<net::RelaySettings> settings_from(const Options& options) {
    if (options.directory) {
        auto client = records::DirectoryClient::make(*options.directory);
        if (!client) {
            std::cerr << "invalid directory address: " << client.error() << "\n";
            return std::nullopt;
        }
        records::set_directory_base_url(*options.directory);
    }
    net::RelaySettings settings;
    if (options.relay) {
        p2p::relay::set_public_relays({*options.relay});
        settings.relay = net::PublicRelays{};
    } else {
        settings.relay = net::NoRelay{};
    }
    settings.hide_ip = options.hide_ip;
    settings.code_length = options.code_length;
    settings.idle_timeout = options.idle_timeout;
    return settings;
}

asio::awaitable<void> wait_until_true(task::WatchReceiver<bool> cell) {
    while (!cell.get()) {
        const bool changed = co_await cell.changed();
        if (!changed) co_return;
    }
}

// The code status has no change signal of its own, so it is polled.
asio::awaitable<void> print_code_when_ready(std::shared_ptr<records::CodePublisher> publisher) {
    for (;;) {
        const records::CodeStatus status = publisher->state().get();
        if (status.kind == records::CodeStatus::Kind::Ready) {
            print_line("code " + status.code);
            co_return;
        }
        co_await task::sleep_for(std::chrono::milliseconds(100));
    }
}

// The App hosts 64 places only in a saved group room, whose key set says
// so; a fresh set stands in for one here.
std::optional<session::RoomKeySet> large_room_keys(const Options& options) {
    if (!options.large) return std::nullopt;
    return session::RoomKeySet{crypto::random_secret<32>(), crypto::random_secret<32>(), true};
}

// Streams named by slot and camera flag in turn, as the video header
// writes them; none is a key frame, so each also asks for one.
std::vector<std::uint8_t> forged_video(int count) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(count) * (4 + wire::MIN_RELAYED_VIDEO_BYTES));
    for (int i = 0; i < count; ++i) {
        const auto slot = static_cast<std::uint16_t>(i / 2);
        const std::uint8_t length = wire::MIN_RELAYED_VIDEO_BYTES;
        const std::uint8_t packet[4 + wire::MIN_RELAYED_VIDEO_BYTES] = {
            length, 0, 0, 0, static_cast<std::uint8_t>(slot), static_cast<std::uint8_t>(slot >> 8), 0, 0, 0, 0,
            static_cast<std::uint8_t>(i % 2 ? wire::VIDEO_FLAG_CAMERA : 0), 0};
        bytes.insert(bytes.end(), std::begin(packet), std::end(packet));
    }
    return bytes;
}

// The member's video stream is the first one-way stream its host opens:
// this one comes before the room's own writer opens any. The names go
// again every round, so that some reach a member whose queue was full.
asio::awaitable<void> forge_video_streams(std::shared_ptr<call::MemberConnections> connections, int count) {
    const std::vector<std::uint8_t> bytes = forged_video(count);
    std::vector<p2p::QuicSendStream> held;
    auto changes = connections->changes();
    std::uint64_t seen = 0;
    for (;;) {
        const std::uint64_t added = changes.get();
        if (added != seen) {
            auto open = connections->open();
            const std::size_t fresh = std::min<std::size_t>(added - seen, open.size());
            seen = added;
            for (std::size_t i = open.size() - fresh; i < open.size(); ++i) {
                auto stream = co_await open[i].open_uni();
                if (!stream) continue;
                if (co_await stream->write_all(bytes)) print_line("forged " + std::to_string(count));
                held.push_back(stream.release_value());
            }
        }
        co_await task::sleep_for(std::chrono::milliseconds(50));
        for (auto& stream : held) (void)co_await stream.write_all(bytes);
    }
}

int host(task::Runtime& runtime, const Options& options, const net::RelaySettings& settings) {
    auto hosted = runtime.block_on(call::host_room(large_room_keys(options), settings, false));
    if (!hosted) return print_error(hosted.error());
    wire::Profile profile;
    profile.name = options.name.value_or("Anfitrion");
    auto local = runtime.block_on(call::attach_local_member(hosted->room, std::move(profile), {}));
    if (!local) return print_error(local.error());
    runtime.block_on(wait_until_true(hosted->room->address_ready));
    print_line("invite " + session::room_invite_text(*hosted->room));
    print_line("you " + std::to_string(local->member.welcome.you));
    task::TaskSet printing(runtime.executor());
    if (options.code_length && hosted->room->code_state)
        printing.spawn(print_code_when_ready(hosted->room->code_state));
    printing.spawn(print_events(std::move(local->member.channels.events)));
    printing.spawn(print_voice(std::move(local->member.channels.incoming_audio)));
    task::TaskSet forging(runtime.executor());
    if (options.forge_video > 0) forging.spawn(forge_video_streams(hosted->connections, options.forge_video));
    chat_from_stdin(local->member.channels.commands, local->member.channels.audio);
    forging.cancel_all();
    runtime.block_on(call::leave_room(local->session, hosted->room->endpoint, hosted->connections));
    return 0;
}

// Holds every connection it accepts and reads nothing from it.
asio::awaitable<void> hold_connections(net::NetEndpoint endpoint) {
    std::vector<p2p::Connection> held;
    for (;;) {
        auto accepted = co_await endpoint->accept();
        if (!accepted) co_return;
        held.push_back(accepted.release_value());
    }
}

int silent(task::Runtime& runtime, const net::RelaySettings& settings) {
    auto made = runtime.block_on(net::make_endpoint(std::nullopt, settings));
    if (!made) return print_error(made.error());
    const net::NetEndpoint endpoint = made.release_value();
    task::TaskSet holding(runtime.executor());
    auto [ready_tx, ready] = task::make_watch<bool>(false);
    holding.spawn(room::address_ready_task(endpoint, std::move(ready_tx), !std::holds_alternative<net::NoRelay>(settings.relay)));
    runtime.block_on(wait_until_true(ready));
    invite::RoomInvite room_invite{net::hosted_room_address(endpoint), crypto::random_secret<32>()};
    print_line("invite " + invite::invite_link_text(room_invite));
    holding.spawn(hold_connections(endpoint));
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    holding.cancel_all();
    endpoint->close();
    runtime.block_on(endpoint->wait_closed());
    return 0;
}

// A greeting with another authentication scheme, as an older or newer
// program would send it; a Welcome is printed and the connection closed.
int greet_with_scheme(task::Runtime& runtime, invite::ParsedInvite target, const net::RelaySettings& settings,
                      wire::Profile profile, std::uint16_t scheme) {
    auto* room_invite = std::get_if<invite::RoomInvite>(&target);
    if (!room_invite) {
        std::cerr << "--scheme takes an invite, not a code\n";
        return 2;
    }
    auto made = runtime.block_on(net::make_endpoint(std::nullopt, settings));
    if (!made) return print_error(made.error());
    const net::NetEndpoint endpoint = made.release_value();
    guest::GreetingMaker greeting = [profile, scheme](const wire::Array<32>& auth) {
        wire::guest::Hello hello;
        hello.scheme = scheme;
        hello.auth = auth;
        hello.profile = profile;
        return wire::GuestMessage(hello);
    };
    auto greeted = runtime.block_on(
        guest::connect_and_greet(endpoint, room_invite->addr, guest::guest_alpns(), room_invite->key.clone(), greeting));
    int code = 0;
    if (greeted) {
        print_line("you " + std::to_string(greeted->welcome.you));
        greeted->connection.close(0, "adios");
    } else {
        code = print_error(greeted.error());
    }
    endpoint->close();
    runtime.block_on(endpoint->wait_closed());
    return code;
}

invite::ParsedInvite clone_target(const invite::ParsedInvite& target) {
    if (const auto* room_invite = std::get_if<invite::RoomInvite>(&target)) return room_invite->clone();
    return std::get<codes::ShortCode>(target);
}

struct Guest {
    call::CallServices services;
    guest::JoinedRoom joined;
};

asio::awaitable<void> drain_events(task::Receiver<wire::HostMessage> events) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) co_return;
    }
}

void leave_all(task::Runtime& runtime, std::vector<Guest>& guests) {
    for (auto& guest : guests)
        runtime.block_on(call::leave_room(guest.services.session, guest.joined.endpoint, guest.services.connections));
}

// Joins `options.count` guests one after the other; the first one's events
// are printed and it sends the chat, the others only hold their places.
int join(task::Runtime& runtime, const Options& options, const net::RelaySettings& settings) {
    auto target = invite::parse_invite_text(options.positional[0]);
    if (!target) return print_error(target.error());
    wire::Profile profile;
    profile.name = options.name.value_or(options.positional.size() > 1 ? options.positional[1] : "Invitado");
    if (options.scheme)
        return greet_with_scheme(runtime, target.release_value(), settings, std::move(profile), *options.scheme);

    std::vector<Guest> guests;
    task::TaskSet printing(runtime.executor());
    for (int i = 0; i < options.count; ++i) {
        auto services = call::call_join_services();
        guest::JoinRequest request;
        request.profile = profile;
        request.target = clone_target(*target);
        request.settings = settings;
        auto joined = runtime.block_on(guest::join_room(std::move(request), services.join));
        if (!joined) {
            const int code = print_error(joined.error());
            leave_all(runtime, guests);
            return code;
        }
        print_line("you " + std::to_string(joined->you));
        if (i == 0) {
            auto heard = std::make_shared<HeardAt>(0);
            printing.spawn(follow_host_packets(services.session, heard));
            printing.spawn(print_not_sent(services.session->chat_outbox()));
            printing.spawn(print_events(std::move(joined->channels.events), heard));
            printing.spawn(print_voice(std::move(joined->channels.incoming_audio)));
        } else {
            printing.spawn(drain_events(std::move(joined->channels.events)));
        }
        guests.push_back(Guest{std::move(services), joined.release_value()});
    }
    chat_from_stdin(guests.front().joined.channels.commands, guests.front().joined.channels.audio);
    leave_all(runtime, guests);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::cerr << "usage: room_harness host|silent [options] | room_harness join <invite-or-code> [name] [options]\n"
                     "options: --relay URL --directory URL --code 6|8 --hide-ip --name NAME"
                     " (host: --large --forge-video N; join: --count N --scheme N) --release FILE"
                     " --idle-timeout-ms N\n";
        return 2;
    }
    const auto settings = settings_from(*options);
    if (!settings) return 2;
    if (options->release) {
        std::ifstream in(*options->release, std::ios::binary);
        in.seekg(-static_cast<std::streamoff>(update::RELEASE_TRAILER_BYTES), std::ios::end);
        update::TrailerBytes bytes{};
        if (!in.read(reinterpret_cast<char*>(bytes.data()), bytes.size())) return 2;
        update::offer_release(*options->release, update::decode_release_trailer(bytes));
    }
    task::Runtime runtime;
    if (options->mode == "host") return host(runtime, *options, *settings);
    if (options->mode == "silent") return silent(runtime, *settings);
    return join(runtime, *options, *settings);
}
