// A headless call with video, for the end-to-end tests and the latency
// benchmark: "host" hosts a room, "join <invite>" joins one; each runs the
// receive thread on what it is sent and prints one line per decoded
// picture, and reads commands from standard input:
//   /compartir <window-id> [gpu]  share that window of $DISPLAY (720p preset)
//   /pantalla <number> [preset]   share that screen of $DISPLAY (preset 0..3, 1080p when left out)
//   /camara                       turn on a synthetic camera (the test pattern)
//   /mirar <slot>                 watch that member's screen
//   /perder                       withhold the next received video packet
//   /eco <text>                   print "eco <text>" (a mark in the output)
//   /salir                        leave
// Output: "invite <text>", "you <slot>", "joined <slot>", "left <slot>",
// "share <slot>" (a member started sharing its screen), "viewers <n>",
// "keyframe-needed" (the host asks this member for one),
// "asked <slot>" (this member asked for a key frame), "sharing <w>x<h>
// <fps>", "camera on", "error <text>", and per decoded picture
// "frame <slot> screen|camera <w>x<h> <difference> <marker> <ns>": the
// difference from the test pattern, the mean red of the picture's top-left
// block (a marker a test may draw) and the steady clock in nanoseconds.
#include <atomic>
#include <charconv>
#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "call/hosting.h"
#include "invite/parse_invite.h"
#include "session/session.h"
#include "task/task.h"
#include "video/camera.h"
#include "video/camera_test_support.h"
#include "video/pattern.h"
#include "video/receiver.h"
#include "video/share.h"

namespace {

using namespace tolvenar;
namespace h = wire::host;

std::mutex output_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::cout << line << std::endl;
}

// The mean red of the inner part of the top-left 32 × 32 block.
unsigned marker_of(const video::VideoFrame& frame) {
    if (frame.width < 32 || frame.height < 32) return 0;
    unsigned long sum = 0, count = 0;
    for (std::uint32_t y = 8; y < 24; ++y)
        for (std::uint32_t x = 8; x < 24; ++x, ++count) sum += frame.rgba[(std::size_t{y} * frame.width + x) * 4];
    return static_cast<unsigned>(sum / count);
}

struct PrintingSink final : video::VideoFrameSink {
    void deliver(video::StreamKey key, video::VideoFrame frame) override {
        const auto difference = video::pattern_difference(frame.rgba, frame.width, frame.height);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
        char diff[32];
        std::snprintf(diff, sizeof diff, "%.1f", difference.value_or(999.0));
        print_line("frame " + std::to_string(key.slot) + (key.camera ? " camera " : " screen ") +
                   std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " + diff + " " +
                   std::to_string(marker_of(frame)) + " " + std::to_string(ns));
    }
};

// Everything of this member's media, shared by the command reader and the
// event printer.
struct Media {
    std::mutex mutex;
    std::unique_ptr<video::ScreenShare> share;
    std::shared_ptr<video::CameraPipeline> camera;
    std::optional<video::OwnCamera> own_camera;
    std::size_t members = 1;
};

// The call's ends as a member holds them, hosted or joined.
struct CallEnds {
    net::InterfaceEnds channels;
    std::shared_ptr<net::LinkQuality> quality;
};

asio::awaitable<void> print_events(task::Receiver<wire::HostMessage> events, std::shared_ptr<Media> media) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) break;
        std::lock_guard lock(media->mutex);
        if (const auto* joined = std::get_if<h::PeerJoined>(&*event)) {
            ++media->members;
            print_line("joined " + std::to_string(joined->peer.id));
        } else if (const auto* left = std::get_if<h::PeerLeft>(&*event)) {
            if (media->members > 1) --media->members;
            print_line("left " + std::to_string(left->peer));
        } else if (const auto* started = std::get_if<h::ShareStarted>(&*event)) {
            print_line("share " + std::to_string(started->peer));
        } else if (const auto* viewers = std::get_if<h::Viewers>(&*event)) {
            if (media->share) media->share->set_watched(viewers->count);
            print_line("viewers " + std::to_string(viewers->count));
        } else if (std::holds_alternative<h::KeyframeNeeded>(*event)) {
            if (media->share) media->share->request_keyframe();
            if (media->camera) media->camera->request_keyframe();
            print_line("keyframe-needed");
        }
        if (media->camera) media->camera->set_others_present(media->members > 1);
    }
    print_line("ended");
}

// Between the call and the receive thread: withholds a packet when asked.
asio::awaitable<void> pass_video(task::Receiver<wire::PacketBytes> from, task::Sender<wire::PacketBytes> to,
                                 std::shared_ptr<std::atomic<bool>> withhold) {
    for (;;) {
        auto packet = co_await from.recv();
        if (!packet) co_return;
        if (withhold->exchange(false)) continue;
        (void)to.try_send(std::move(*packet));
    }
}

// Between the receive thread and the call: prints each key-frame request.
asio::awaitable<void> pass_requests(task::Receiver<wire::GuestMessage> from, task::Sender<wire::GuestMessage> to) {
    for (;;) {
        auto message = co_await from.recv();
        if (!message) co_return;
        if (const auto* request = std::get_if<wire::guest::RequestKeyframe>(&*message))
            print_line("asked " + std::to_string(request->sharer));
        (void)to.try_send(std::move(*message));
    }
}

std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

void share_source(const video::ShareRequest& request, CallEnds& ends, Media& media) {
    video::MediaOutlets outlets{ends.channels.audio, ends.channels.video, ends.quality};
    std::unique_ptr<video::ScreenShare> share;
    std::string error;
    auto starter = task::start_thread("empezar-a-compartir", 0, [&] {
        auto started = video::start_screen_share(request, outlets, video::default_share_services());
        if (started) share = started.release_value();
        else error = started.error().text;
    });
    if (starter) starter->join();
    if (!share) {
        print_line("error " + error);
        return;
    }
    const wire::ShareInfo info = share->share_info();
    (void)ends.channels.commands.try_send(wire::guest::StartShare{info});
    std::lock_guard lock(media.mutex);
    media.share = std::move(share);
    print_line("sharing " + std::to_string(info.width) + "x" + std::to_string(info.height) + " " +
               std::to_string(info.fps));
}

void share_window(const std::string& arguments, CallEnds& ends, Media& media) {
    const auto space = arguments.find(' ');
    const auto id = number(arguments.substr(0, space));
    if (!id) {
        print_line("error bad window id");
        return;
    }
    video::ShareRequest request{video::SOURCE_WINDOW, *id, 0, 0, 1};
    request.hardware_video = space != std::string::npos && arguments.substr(space + 1) == "gpu";
    share_source(request, ends, media);
}

void share_screen(const std::string& arguments, CallEnds& ends, Media& media) {
    const auto space = arguments.find(' ');
    const auto screen = number(arguments.substr(0, space));
    const auto preset = space == std::string::npos ? std::optional<std::uint64_t>(2) : number(arguments.substr(space + 1));
    if (!screen || !preset || *preset >= video::SHARE_QUALITIES.size()) {
        print_line("error bad screen or preset");
        return;
    }
    share_source(video::ShareRequest{video::SOURCE_SCREEN, *screen, 0, 0, static_cast<std::uint8_t>(*preset)}, ends,
                 media);
}

void turn_camera_on(CallEnds& ends, Media& media) {
    auto pipeline = video::CameraPipeline::start(video::MediaOutlets{ends.channels.audio, ends.channels.video, ends.quality});
    if (!pipeline) {
        print_line("error " + pipeline.error().text);
        return;
    }
    auto script = std::make_shared<video::test::SyntheticCameraScript>();
    auto camera = video::start_camera_capture(*pipeline, std::make_shared<video::test::SyntheticCameraBackend>(script));
    if (!camera) {
        print_line("error " + camera.error().text);
        return;
    }
    std::lock_guard lock(media.mutex);
    media.camera = pipeline.release_value();
    media.camera->set_others_present(media.members > 1);
    media.own_camera.emplace(camera.release_value());
    print_line("camera on");
}

// Reads commands until "/salir" or the end of input.
void commands_from_stdin(CallEnds& ends, Media& media, std::atomic<bool>& withhold) {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "/salir") break;
        if (line.rfind("/compartir ", 0) == 0) {
            share_window(line.substr(11), ends, media);
        } else if (line.rfind("/pantalla ", 0) == 0) {
            share_screen(line.substr(10), ends, media);
        } else if (line == "/camara") {
            turn_camera_on(ends, media);
        } else if (line.rfind("/mirar ", 0) == 0) {
            const auto slot = number(line.substr(7));
            if (slot && *slot <= 0xFFFF)
                (void)ends.channels.commands.try_send(wire::guest::Watching{{static_cast<std::uint16_t>(*slot)}});
        } else if (line == "/perder") {
            withhold.store(true);
        } else if (line.rfind("/eco ", 0) == 0) {
            print_line("eco " + line.substr(5));
        } else {
            print_line("unknown " + line);
        }
    }
}

// Runs the member's media side around its call ends until its input ends;
// `others` are the members already in the room.
void run_member(task::Runtime& runtime, CallEnds ends, std::size_t others) {
    auto media = std::make_shared<Media>();
    media->members = 1 + others;
    auto withhold = std::make_shared<std::atomic<bool>>(false);
    auto [video_tx, video_rx] = task::make_channel<wire::PacketBytes>(net::INCOMING_VIDEO_CAPACITY);
    auto [requests_tx, requests_rx] = task::make_channel<wire::GuestMessage>(64);
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(print_events(std::move(ends.channels.events), media));
    tasks.spawn(pass_video(std::move(ends.channels.incoming_video), std::move(video_tx), withhold));
    tasks.spawn(pass_requests(std::move(requests_rx), ends.channels.commands));
    auto receiver = video::start_room_video_thread(std::make_shared<PrintingSink>(), std::move(requests_tx),
                                                   std::move(video_rx));
    if (!receiver) {
        print_line("error " + receiver.error().text);
        return;
    }
    commands_from_stdin(ends, *media, *withhold);
    {
        std::lock_guard lock(media->mutex);
        media->own_camera.reset();
        media->camera.reset();
        media->share.reset();
    }
    tasks.cancel_all();  // the receive thread ends with its channel
}

int print_error(const CoreError& error) {
    print_line("error " + to_text(error));
    return 1;
}

// The awaited result is kept in a named local: g++ 12 mishandles a
// co_await inside a condition.
asio::awaitable<void> wait_until_true(task::WatchReceiver<bool> cell) {
    while (!cell.get()) {
        const bool changed = co_await cell.changed();
        if (!changed) co_return;
    }
}

int host(task::Runtime& runtime, const std::string& name) {
    net::RelaySettings settings;
    settings.relay = net::NoRelay{};
    auto hosted = runtime.block_on(call::host_room(std::nullopt, settings, false));
    if (!hosted) return print_error(hosted.error());
    wire::Profile profile;
    profile.name = name;
    auto local = runtime.block_on(call::attach_local_member(hosted->room, std::move(profile), wire::VoiceState{}));
    if (!local) return print_error(local.error());
    runtime.block_on(wait_until_true(hosted->room->address_ready));
    print_line("invite " + session::room_invite_text(*hosted->room));
    print_line("you " + std::to_string(local->member.welcome.you));
    run_member(runtime, CallEnds{std::move(local->member.channels), local->link_quality}, 0);
    runtime.block_on(call::leave_room(local->session, hosted->room->endpoint, hosted->connections));
    return 0;
}

int join(task::Runtime& runtime, const std::string& invite, const std::string& name) {
    auto target = invite::parse_invite_text(invite);
    if (!target) return print_error(target.error());
    auto services = call::call_join_services();
    guest::JoinRequest request;
    request.profile.name = name;
    request.target = target.release_value();
    request.settings.relay = net::NoRelay{};
    auto joined = runtime.block_on(guest::join_room(std::move(request), services.join));
    if (!joined) return print_error(joined.error());
    print_line("you " + std::to_string(joined->you));
    auto endpoint = joined->endpoint;
    std::size_t others = 0;
    for (const auto& peer : joined->peers) others += peer.id != joined->you;
    run_member(runtime, CallEnds{std::move(joined->channels), joined->link_quality}, others);
    runtime.block_on(call::leave_room(services.session, endpoint, services.connections));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    std::string name = mode == "host" ? "Anfitrion" : "Invitado";
    std::vector<std::string> positional;
    bool usable = mode == "host" || mode == "join";
    for (int i = 2; i < argc && usable; ++i) {
        const std::string arg = argv[i];
        if (arg == "--name" && i + 1 < argc) name = argv[++i];
        else if (arg.starts_with("--")) usable = false;
        else positional.push_back(arg);
    }
    const std::optional<std::string> invite =
        mode == "join" && positional.size() == 1 ? std::optional(positional[0]) : std::nullopt;
    if (!usable || (mode == "host" && !positional.empty()) || (mode == "join" && !invite)) {
        std::cerr << "usage: video_harness host [--name NAME] | video_harness join <invite> [--name NAME]\n";
        return 2;
    }
    task::Runtime runtime;
    return mode == "host" ? host(runtime, name) : join(runtime, *invite, name);
}
