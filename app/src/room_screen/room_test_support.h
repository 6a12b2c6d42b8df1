// For the room screen's tests: a room state wired to recording sinks (the
// commands it sends, the audio commands, the repaints it asks for, the
// textures it uploads, the input it injects) and a manual clock.
#pragma once

#include "documents/badge_proof.h"
#include "identity/user_id.h"
#include "platform/input_injector.h"
#include "room/records.h"
#include "room_screen/screen_state.h"
#include "task/channel.h"
#include "task/clock.h"

#include <asio/system_executor.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <set>
#include <string>
#include <vector>

namespace tolvenar::room_screen::testing {

// Stores audio commands instead of playing them. The list is shared, so a test can keep its
// pointer after the room state has taken ownership of this object.
class RecordingAudio final : public RoomAudio {
public:
    void command(audio::AudioCommand command) override { commands->push_back(std::move(command)); }
    std::shared_ptr<std::vector<audio::AudioCommand>> commands = std::make_shared<std::vector<audio::AudioCommand>>();
};

// Counts repaint requests; a thread may wait for the next one.
class RecordingRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds delay) override {
        {
            std::lock_guard lock(m_mutex);
            m_delays.push_back(delay);
        }
        m_changed.notify_all();
    }
    // Hands over the recorded delays and leaves the list empty, which also restarts the count that
    // wait_for looks at.
    std::vector<std::chrono::nanoseconds> take() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_delays, {});
    }
    // Waits until at least `count` requests were made since the last take;
    // the guard only keeps a broken test from hanging.
    bool wait_for(std::size_t count, std::chrono::seconds guard = std::chrono::seconds(60)) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so requests made before the call count too.
        // False means the guard ran out.
        return m_changed.wait_for(lock, guard, [&] { return m_delays.size() >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Guarded by m_mutex; its size is the number of requests since the last take.
    std::vector<std::chrono::nanoseconds> m_delays;
};

// Capture sources that are read at once: a dialog asked for opens at the
// next frame step.
inline void sources_read_at_once(ShareServices& services, std::vector<CaptureSource> sources) {
    // Each question gets the number 1 and the answer ignores the number, so the list is there at
    // the first look. It is copied out each time, so a dialog can be opened repeatedly.
    services.ask_sources = [] { return std::uint64_t{1}; };
    services.sources = [sources = std::move(sources)](std::uint64_t) {
        return std::optional<std::vector<CaptureSource>>(sources);
    };
}

// Keeps each record and answers key states and the active window as told.
class FakeInjector final : public platform::InputInjector {
public:
    // Nothing reaches the real desktop, and sending a key does not change what key_down answers.
    void send(const platform::InputRecord& record) override { records.push_back(record); }
    platform::VirtualDesktop virtual_desktop() override { return desktop; }
    bool key_down(std::uint16_t vk) override { return down.contains(vk); }
    std::optional<std::uint64_t> active_window() override { return active; }

    std::vector<platform::InputRecord> records;
    platform::VirtualDesktop desktop{0, 0, 1920, 1080};
    // Keys reported as held; a test fills this by hand.
    std::set<std::uint16_t> down;
    // Empty stands for no active window.
    std::optional<std::uint64_t> active;
};

// A share whose capture can end; its drop is signalled with the thread
// that dropped it.
struct ShareDrop {
    std::mutex mutex;
    std::condition_variable changed;
    bool dropped = false;
    std::string thread_name;
    bool wait() {
        std::unique_lock lock(mutex);
        // The flag stays set, so a wait begun after the drop returns true at once; false means 60
        // seconds passed without one.
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return dropped; });
    }
};
class FakeShare final : public ScreenShare {
public:
    FakeShare() = default;
    explicit FakeShare(std::shared_ptr<ShareDrop> drop) : m_drop(std::move(drop)) {}
    ~FakeShare() override {
        // A share made without a ShareDrop signals nothing.
        if (!m_drop) return;
        char name[32] = {};
        // The name must be read here, on the thread that runs the destructor. The zeroed buffer
        // leaves an empty string if the call fails.
        pthread_getname_np(pthread_self(), name, sizeof name);
        {
            // Flag and name change under one lock, so a waiter that sees the flag also finds the
            // name filled in.
            std::lock_guard lock(m_drop->mutex);
            m_drop->dropped = true;
            m_drop->thread_name = name;
        }
        m_drop->changed.notify_all();
    }
    wire::ShareInfo info() const override { return wire::ShareInfo{1920, 1080, 30, false}; }
    void set_watched(bool watched) override { this->watched = watched; }
    void request_keyframe() override { ++keyframes; }
    bool capture_ended() const override { return ended->load(); }

    bool watched = false;
    int keyframes = 0;
    // Atomic and shared: a test keeps a copy and can end the capture after the share has been
    // moved into the room, whichever thread asks.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);

private:
    std::shared_ptr<ShareDrop> m_drop;
};

// A member's checked badge proof with the badge worn, if any.
inline documents::CheckedBadgeProof verified_badge_proof(std::optional<documents::Badge> badge) {
    std::array<std::uint8_t, 32> seed{};
    // A fixed seed gives the same user id on each call, so proofs from separate calls belong to
    // one identity.
    seed.fill(5);
    return documents::CheckedBadgeProof{std::move(badge), {}, identity::IdentityKey::from_seed(seed).user_id(),
                                        std::nullopt, std::nullopt, false};
}
// A blue badge with a rocket, as a worn badge shows while its picture is missing.
inline documents::Badge rocket_badge(std::string name, std::string label) {
    documents::Badge badge;
    badge.name = std::move(name);
    badge.colour = documents::BadgeColour::Blue;
    badge.icon = documents::BadgeIcon::Rocket;
    badge.label = std::move(label);
    return badge;
}

inline std::shared_ptr<room::HostedRoom> bare_hosted_room() {
    // The sending end is dropped on return, so nothing can change this watch from false
    // afterwards.
    auto [ready_tx, ready_rx] = task::make_watch<bool>(false);
    // The values are given by position and must follow the order of HostedRoom's fields.
    return std::shared_ptr<room::HostedRoom>(new room::HostedRoom{nullptr,
                                                                  std::make_shared<room::SharedAddressList>(),
                                                                  {},
                                                                  std::make_shared<room::SharedSecret>(),
                                                                  nullptr,
                                                                  std::make_shared<std::atomic<bool>>(false),
                                                                  std::move(ready_rx),
                                                                  {},
                                                                  task::TaskSet(asio::system_executor()),
                                                                  false});
}

// The profile carries a name and nothing else; the member shares no screen unless one is given.
inline wire::PeerInfo peer(std::uint16_t slot, std::string name, std::optional<wire::ShareInfo> share = std::nullopt) {
    return wire::PeerInfo{slot, wire::Profile{std::move(name), std::nullopt}, {}, share};
}

inline constexpr wire::ShareInfo SCREEN{1920, 1080, 30, false};

// NoCall is built as a guest and loses its call at the end of the constructor.
enum class Role { Guest, Host, NoCall };

// A room of members 1 ("Ana", the host), 2 ("Yo", this device) and 3 ("Luis").
struct ScriptedRoom {
    // Wires the state to the members below, whose initialisers have all run by now. `host_minor`
    // has no effect for Role::Host.
    explicit ScriptedRoom(Role role = Role::Guest, std::uint8_t host_minor = 14) {
        CallLink link;
        auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
        // The room keeps the sending end and this fixture the receiving one, which sent() empties.
        link.commands = std::move(tx);
        sent_rx = std::move(rx);
        if (role == Role::Host) {
            hosted = bare_hosted_room();
            link.session = session::Session::for_host(hosted);
        } else {
            link.session = session::Session::for_guest();
            link.session->set_host_minor(host_minor);
            link.session->set_guest_connection(session::GuestConnection{SecretArray<32>(room_key()), std::nullopt, nullptr});
        }
        link.peers_at_join = {peer(1, "Ana"), peer(2, "Yo"), peer(3, "Luis")};
        link.own_slot = 2;
        // This device stays in slot 2 for each role. As host it is slot 2 that hosts, and Ana in
        // slot 1 is then an ordinary guest.
        link.host_slot = role == Role::Host ? 2 : 1;
        RoomStateStart start;
        auto recording = std::make_unique<RecordingAudio>();
        // Copied before the move below, after which `recording` is null.
        audio_commands = recording->commands;
        start.audio = std::move(recording);
        start.audio_shared = std::make_shared<audio::AudioShared>();
        start.repaint = repaint;
        // One manual clock serves as both steady and wall clock, so advancing it moves the two
        // together.
        start.steady_clock = clock;
        start.wall_clock = clock;
        start.injector = injector;
        start.make_texture = [uploads = uploads](std::string name, const gui::Picture& picture) {
            // The name is recorded before it is moved into the real upload.
            uploads->push_back(name);
            return upload_texture(std::move(name), picture);
        };
        auto [events_tx, events_rx] = task::make_unbounded_channel<RoomEvent>();
        // Tests push room events in through this end.
        events = std::move(events_tx);
        start.room_events = std::move(events_rx);
        state = begin_room_state(std::move(link), std::move(start));
        // The call is taken away only now because begin_room_state needs a link to build from.
        if (role == Role::NoCall) state->call.reset();
    }

    static std::array<std::uint8_t, 32> room_key() {
        std::array<std::uint8_t, 32> key{};
        key.fill(7);
        return key;
    }

    // The kinds sent since the last call, by tag; the messages in `last_sent`.
    std::vector<std::size_t> sent() {
        std::vector<std::size_t> tags;
        last_sent.clear();
        while (auto item = sent_rx.try_recv()) {
            tags.push_back(item->index());
            last_sent.push_back(std::move(*item));
        }
        return tags;
    }
    template <class Message>
    std::vector<Message> sent_of() {
        // This takes messages of other kinds off the channel too; they remain in `last_sent` only
        // until the next call.
        sent();
        std::vector<Message> out;
        for (auto& message : last_sent)
            if (auto* m = std::get_if<Message>(&message)) out.push_back(*m);
        return out;
    }
    // The cues played since the last call.
    std::vector<std::uint8_t> cues() {
        std::vector<std::uint8_t> played;
        for (const auto& command : *audio_commands)
            if (const auto* cue = std::get_if<audio::PlayCue>(&command)) played.push_back(cue->cue);
        // Clears every audio command, not just cues, so a test interested in others must read
        // `audio_commands` first.
        audio_commands->clear();
        return played;
    }
    // Reads the chat without consuming it: unlike sent() and cues(), a second call gives the
    // earlier lines again.
    std::vector<std::string> system_lines() const {
        std::vector<std::string> lines;
        for (const ChatItem& item : state->chat)
            if (const auto* line = std::get_if<ChatSystem>(&item)) lines.push_back(line->text);
        return lines;
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> texts;
        for (const auto& toast : state->toasts.items) texts.push_back(toast.text);
        return texts;
    }

    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    std::shared_ptr<RecordingRepaint> repaint = std::make_shared<RecordingRepaint>();
    std::shared_ptr<FakeInjector> injector = std::make_shared<FakeInjector>();
    std::shared_ptr<std::vector<std::string>> uploads = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::vector<audio::AudioCommand>> audio_commands;
    // Null unless the role is Host.
    std::shared_ptr<room::HostedRoom> hosted;
    task::Sender<RoomEvent> events;
    task::Receiver<wire::GuestMessage> sent_rx;
    std::vector<wire::GuestMessage> last_sent;
    // Declared last and so destroyed first, while the channels, clock and sinks above still exist.
    std::unique_ptr<RoomScreenState> state;
};

}  // namespace tolvenar::room_screen::testing
