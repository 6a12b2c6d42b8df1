// For the room screen's loopback tests: this process hosts or joins a room
// as the real client does and runs the frame driver whenever a repaint is
// asked for.
#pragma once

#include "call/harness_test_support.h"
#include "call/hosting.h"
#include "guest/join.h"
#include "invite/parse_invite.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_test_support.h"
#include "task/runtime.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvenar::room_screen::testing {

struct LoopbackRoom {
    task::Runtime runtime;
    std::shared_ptr<RecordingRepaint> repaint = std::make_shared<RecordingRepaint>();
    std::shared_ptr<const task::WallClock> wall_clock;  // the system's when not set
    std::unique_ptr<RoomScreenState> state;
    std::optional<task::TaskSet> forwarding;
    std::optional<LeaveRequest> left;
    std::optional<call::CallServices> services;
    // Where input injected for a controller goes; set before the call begins.
    std::shared_ptr<platform::InputInjector> injector;
    // The call's endpoint's; set before it joins or hosts.
    std::chrono::milliseconds idle_timeout = net::IDLE_TIMEOUT;

    void begin(LinkedCall linked) {
        auto [events_tx, events_rx] = task::make_unbounded_channel<RoomEvent>();
        RoomStateStart start;
        start.runtime = runtime.executor();
        start.room_events = std::move(events_rx);
        start.repaint = repaint;
        start.wall_clock = wall_clock;
        start.injector = injector;
        state = begin_room_state(std::move(linked.link), std::move(start));
        forwarding.emplace(runtime.executor());
        forwarding->spawn(forward_room_events(std::move(linked.inbox.events), std::move(events_tx), repaint));
    }

    bool join(const std::string& invite, std::string name) {
        auto target = invite::parse_invite_text(invite);
        if (!target) return false;
        services = call::call_join_services();
        guest::JoinRequest request;
        request.profile.name = std::move(name);
        request.target = target.release_value();
        request.settings.relay = net::NoRelay{};
        request.settings.idle_timeout = idle_timeout;
        auto joined = runtime.block_on(guest::join_room(std::move(request), services->join));
        if (!joined) {
            ADD_FAILURE() << to_text(joined.error());
            return false;
        }
        begin(link_call(call::JoinedCall{joined.release_value(), services->session, services->connections}));
        return true;
    }

    // Hosts a room on loopback without relays, with this device in it.
    bool host(std::string name, wire::VoiceState voice) {
        net::RelaySettings settings;
        settings.relay = net::NoRelay{};
        settings.idle_timeout = idle_timeout;
        auto hosting = runtime.block_on(call::host_and_attach(std::nullopt, std::move(settings), false,
                                                              wire::Profile{std::move(name), std::nullopt}, voice));
        if (!hosting) {
            ADD_FAILURE() << to_text(hosting.error());
            return false;
        }
        begin(link_call(hosting.release_value()));
        return true;
    }
    // The hosted room's invite once its address can be handed out.
    std::optional<std::string> invite() {
        const auto hosted = state->call->session->hosted_room();
        if (!hosted) return std::nullopt;
        auto ready = hosted->address_ready;
        while (!ready.get())
            if (!runtime.block_on(ready.changed())) return std::nullopt;
        return session::room_invite_text(*hosted);
    }

    // One logic pass.
    void frame() {
        repaint->take();
        if (!left) left = room_frame_update(*state);
    }
    // Runs frames, one after each repaint request, until `done` holds.
    template <class Done>
    bool drive_until(Done done) {
        for (;;) {
            frame();
            if (done()) return true;
            if (!repaint->wait_for(1, std::chrono::seconds(call::harness::GUARD.count()))) return false;
        }
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const ChatItem& item : state->chat)
            if (const auto* line = std::get_if<ChatSystem>(&item)) out.push_back(line->text);
        return out;
    }
    bool has_line(const std::string& text) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    const RoomMemberView* member(std::uint16_t slot) const {
        auto found = state->members.find(slot);
        return found == state->members.end() ? nullptr : &found->second;
    }

    ~LoopbackRoom() {
        if (state && state->call) {
            std::optional<CallLink> link = std::move(state->call);
            state->call.reset();
            runtime.block_on(close_call_link(std::move(link), false));
        }
        forwarding.reset();
        state.reset();
    }
};

}  // namespace tolvenar::room_screen::testing
