// What the link event pump and the friend link events need of the
// application: its settings and their saving, the clocks, the current room,
// the notices and toasts, the sanctions list, the social state and the
// direct calls. The application implements it; tests script it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "documents/status_document.h"
#include "gui/gui_context.h"
#include "gui/texture.h"
#include "links/direct_calls.h"
#include "pairing/link_endpoint.h"
#include "settings_store/stored.h"
#include "social/social_state.h"
#include "task/runtime.h"
#include "widgets/notices.h"
#include "widgets/toasts.h"

namespace tolvenar::links {

// What the link layer needs to know of the current room.
struct RoomLinkFacts {
    bool hosting = false;
    bool joined = false;
    bool private_room = false;
    bool community_channel = false;
    std::optional<std::string> open_invite;   // the hosted room's invite while open
    std::optional<std::string> entered_with;  // the invite the call was entered with
    std::size_t people = 0;                   // members in the room now
};

// The current room as the link layer sees it.
struct RoomView {
    enum class Slot : std::uint8_t { None, Connecting, InRoom };
    Slot slot = Slot::None;
    RoomLinkFacts facts;  // meaningful in a room
};

// The phone-link code's picture and the code text it was made for.
struct QrCode {
    std::string code;
    gui::Texture texture;
};

// Starts the listener task; the default spawns link_listener_task.
using ListenerStart = std::function<void(pairing::LinkListenerInputs, task::OneShotSender<pairing::LinkOutcome>,
                                         std::function<void()> repaint)>;

// The application's link fields: kept by the application, driven by the pump.
struct LinkDevices {
    std::shared_ptr<pairing::LinkHandle> handle;  // empty until the first successful start
    std::optional<task::OneShotReceiver<pairing::LinkOutcome>> listener_outcome;
    std::optional<std::string> link_error;
    task::SteadyTime link_error_at{};
    bool phone_linking = false;
    std::optional<QrCode> qr;
};

class LinkHost {
public:
    virtual ~LinkHost() = default;

    virtual settings_store::Stored& settings() = 0;
    // Writes the settings file; a failure is shown by the application.
    virtual void save_settings() = 0;
    virtual const settings_store::IdentityKey& identity() = 0;
    virtual task::Runtime& runtime() = 0;
    // Detached link tasks (stops, answers) of the application.
    virtual task::TaskSet& tasks() = 0;
    virtual gui::RepaintSink& repaint() = 0;
    // Wakes the frame loop now, from any thread.
    virtual std::function<void()> wake() = 0;

    virtual RoomView room() = 0;
    virtual void leave_room() = 0;
    // The room's toasts in a room, else the application's.
    virtual widgets::Toasts& toasts() = 0;
    virtual widgets::NoticeList& notices() = 0;
    // A good notice shows in the accent colour, another as a warning; the
    // balloon flag lets it show in the tray too.
    virtual void push_notice(const widgets::NoticeText& notice, bool balloon) = 0;

    virtual const documents::SanctionList& sanctions() = 0;
    virtual social::SocialState& social() = 0;
    // The friend's call offer waiting for an answer, and the call this user
    // placed: both the application's.
    virtual std::optional<IncomingCall>& incoming_call() = 0;
    virtual std::optional<DirectCall>& call_state() = 0;
    // Answers a caller or callee over the link, when a link handle exists.
    virtual void answer_call(const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer) = 0;
    virtual LinkDevices& link() = 0;
    // The ID text of the key that signs status documents.
    virtual std::string status_key() = 0;
    virtual ListenerStart listener_start() = 0;
};

// The listener task on the host's runtime.
ListenerStart spawn_listener(task::Runtime& runtime);

}  // namespace tolvenar::links
