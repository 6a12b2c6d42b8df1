// Direct calls: a call to a friend is a room of the caller's plus a call
// invitation over the link; the logic pass reads how it went out, ends it
// with the room, rings and times both directions out; the interface pass
// draws the window that answers an offer or hangs up the own call.
#include "shell/app.h"

#include "crypto/random.h"
#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "social/person_pieces.h"
#include "util/page_links.h"
#include "widgets/avatar_rows.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/test_marks.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tolvenar::shell {

namespace {

// The invite gets this long between looks while the hosted room cannot
// hand it out yet.
constexpr std::chrono::milliseconds INVITE_WAIT_REPAINT{150};
// Only the width is fixed; the window is given a height of 0, so ImGui fits it to its content.
constexpr float CALL_WINDOW_WIDTH = 360;
// Ring cues are never quieter than this, whatever the sounds volume.
constexpr float RING_VOLUME_FLOOR = 0.25f;

// The id tells one call from the next to the same friend: an outcome that arrives late carries the
// old number and is dropped by take_call_outcomes.
std::uint64_t new_call_id() {
    std::uint64_t id = 0;
    crypto::random_bytes(std::span(reinterpret_cast<std::uint8_t*>(&id), sizeof id));
    return id;
}

// Every argument is taken by value, because the coroutine goes on after send_call_invitation has
// returned and references into that call would dangle. It touches nothing of the App: the result
// travels through the channel that take_call_outcomes empties.
asio::awaitable<void> direct_call_task(std::shared_ptr<pairing::LinkHandle> handle, task::Sender<CallOutcome> results,
                                       std::shared_ptr<gui::GuiContext> context, settings_store::UserId callee,
                                       std::string link, std::uint64_t call) {
    auto placed = co_await pairing::place_direct_call(callee, call, std::move(link), std::move(handle));
    // On an error `delivered` stays empty, so it equals neither CallDelivery::Call nor RoomInvite
    // and take_call_outcomes treats the call as not connected.
    CallOutcome outcome{callee, call, std::nullopt, {}};
    if (placed) outcome.delivered = *placed;
    else outcome.error = std::string(to_text(placed.error()));
    // A receiver that is gone drops it.
    (void)results.try_send(std::move(outcome));
    // Comes after the send, so that the frame it brings about finds the outcome already in the
    // channel.
    context->request_repaint();
}

// Null when there is no call, no session or no hosted room. The pointer is borrowed from the
// session: use it within the same step and don't keep it across a leave_room.
const room::HostedRoom* hosted_room_of(const RoomScreenState& state) {
    if (!state.call || !state.call->session) return nullptr;
    return state.call->session->hosted_room().get();
}

// The marks are string literals: nothing is allocated per frame.
std::vector<std::pair<const char*, DrawnCallButton>>& drawn_buttons() {
    // Shared state of the interface pass: direct_call_window clears it each frame, call_button
    // appends to it and drawn_call_button reads it. There is no lock, so all three belong on one
    // thread. Clearing keeps the capacity.
    static std::vector<std::pair<const char*, DrawnCallButton>> drawn;
    return drawn;
}

// The toolkit has no blur: a few rings of fading black, offset 6 down and
// reaching 12 out (a blur of 24), stand in for one. Each ring is a rounded
// fill, so they are few.
void paint_call_window_shadow(ImDrawList* draw, ImVec2 min, ImVec2 max) {
    // Two rings look soft enough on a window this small, at half the cost.
    constexpr int RINGS = 2;
    constexpr float REACH = 12, OFFSET = 6, RADIUS = 14, ALPHA = 90;
    // Soft edges need no anti-aliasing fringe, which would double the vertices.
    const ImDrawListFlags flags = draw->Flags;
    // The flag belongs to the whole draw list, which others draw into as well, so the old flags
    // are put back after the loop.
    draw->Flags &= ~ImDrawListFlags_AntiAliasedFill;
    // From the outer ring to the inner one. With i = 2, grow is 12 and alpha 45 * 1.6 * 0.5 = 36:
    // the fill stands 6 out at each side and 12 below the window. With i = 1, grow is 6 and alpha
    // 72: it is as large as the window, moved 6 down. Where they overlap the black adds up, which
    // makes the fade.
    for (int i = RINGS; i >= 1; --i) {
        const float grow = REACH * static_cast<float>(i) / RINGS;
        const auto alpha = static_cast<int>(ALPHA / RINGS * 1.6f * (1.f - static_cast<float>(i - 1) / RINGS));
        draw->AddRectFilled(ImVec2(min.x - grow + REACH / 2, min.y + OFFSET - grow + REACH / 2),
                            ImVec2(max.x + grow - REACH / 2, max.y + OFFSET + grow - REACH / 2),
                            IM_COL32(0, 0, 0, alpha), RADIUS + grow);
    }
    draw->Flags = flags;
}

// What was clicked in this frame. It is only noted while the window is being drawn and carried out
// after ImGui::End.
enum class CallAnswerChoice : std::uint8_t { None, Accept, Decline, HangUp };

// One of the window's buttons, marked for the tests that drive the program.
bool call_button(const char* mark, std::string_view label, const char* glyph, std::uint8_t kind) {
    widgets::TextButton button;
    button.text = std::string(label);
    button.icon = glyph;
    button.height = 34;
    button.font_size = 14;
    button.kind = kind;
    // The mark scopes the button's ImGui id, and unlike the label it is the same in every
    // language.
    ImGui::PushID(mark);
    const widgets::Response response = widgets::text_button(button);
    ImGui::PopID();
    widgets::mark_button(mark, button, response);
    // A window that fits itself to its content is laid out once unseen,
    // somewhere it then leaves.
    if (!ImGui::GetCurrentWindowRead()->Hidden)
        drawn_buttons().emplace_back(mark,
                                     DrawnCallButton{response.min.x, response.min.y, response.max.x, response.max.y});
    return response.clicked;
}

}  // namespace

// Compares the text of the marks, not their pointers. Gives nothing for a button that was not
// drawn since the last clear, which includes the frame in which the window is still hidden.
std::optional<DrawnCallButton> drawn_call_button(std::string_view mark) {
    for (const auto& [name, drawn] : drawn_buttons())
        if (std::string_view(name) == mark) return drawn;
    return std::nullopt;
}

// ---- placing a call ----

void App::call_friend(gui::GuiContext& context, const settings_store::UserId& callee) {
    // One outgoing call at a time: m_call_state holds a single call, and a second one would
    // overwrite the first without telling its callee.
    if (m_call_state) {
        widgets::push_toast(current_toasts(), widgets::ToastKind::Notice,
                            std::string(tr("You're already calling someone")));
        return;
    }
    const auto& friends = m_store.current.friends;
    const auto known =
        std::find_if(friends.begin(), friends.end(), [&](const settings_store::Friend& f) { return f.id == callee; });
    // Someone who is not in the friends list is still called, with an empty name in the window and
    // the toasts.
    std::string name = known != friends.end() ? known->name : std::string();
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        RoomScreenState& state = *in_room->state;
        const room::HostedRoom* hosted = hosted_room_of(state);
        if (hosted) {
            if (auto invite = session::room_invite_text_if_open(*hosted)) {
                // The false says that the room was there before the call, so a failed or ended
                // call doesn't close it.
                send_call_invitation(context, callee, std::move(name), *invite, false);
                return;
            }
        }
        // A guest has no hosted room to take an invite from, so the callee gets the same invite
        // the user came in with.
        if (m_joined_via) {
            const std::string invite = *m_joined_via;
            send_call_invitation(context, callee, std::move(name), invite, false);
            return;
        }
        // The own room exists but can't hand out its invite yet. The call is parked and
        // send_pending_room_invite sends it once the room is open.
        if (hosted && !session::room_is_open(*hosted)) {
            m_pending_call = PendingCall{std::move(name), callee, false};
            return;
        }
        room_screen::push_room_toast(state, widgets::ToastKind::Error,
                                     std::string(tr("This room has no link to call from")));
        return;
    }
    // While a room is starting, or about to, the request is ignored without a toast.
    if (!std::holds_alternative<RoomSlotNone>(m_room) || m_pending_room_start) return;
    // Marked as made for the call, so that leave_room_made_for_call may close the room again if
    // nobody comes.
    m_pending_call = PendingCall{std::move(name), callee, true};
    start_room(context, true);
}

// Safe to run every frame: it returns at once without a parked call, waits while the room start is
// pending, and drops the call if that start left no hosted room.
void App::send_pending_room_invite(gui::GuiContext& context) {
    if (!m_pending_call || m_pending_room_start) return;
    auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    const room::HostedRoom* hosted = in_room ? hosted_room_of(*in_room->state) : nullptr;
    if (!hosted) {
        m_pending_call.reset();
        return;
    }
    if (!session::room_is_open(*hosted)) {
        // Opening the room need not cause a frame by itself, so the next look is asked for here.
        context.request_repaint_after(INVITE_WAIT_REPAINT);
        return;
    }
    // Moved out and cleared before sending, so the same call can't go out twice; the local also
    // keeps the callee alive for the reference passed below.
    PendingCall pending = std::move(*m_pending_call);
    m_pending_call.reset();
    send_call_invitation(context, pending.callee, std::move(pending.callee_name), session::room_invite_text(*hosted),
                         pending.room_made_for_call);
}

void App::send_call_invitation(gui::GuiContext& context, const settings_store::UserId& callee, std::string callee_name,
                               const std::string& invite, bool room_made_for_call) {
    // Without a link no call state is created, so no window appears and no timer runs.
    if (!m_link.handle) {
        show_error_text(std::string(tr("Friends are not available right now")));
        return;
    }
    const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
    const std::uint64_t call = new_call_id();
    // Set before the task is spawned, so its outcome finds a call to match. Both times start at
    // the same instant, and `answered` stays false until the invitation is known to have got
    // through.
    m_call_state = links::DirectCall{std::move(callee_name), now, now, callee, call, room_made_for_call, false};
    m_link_tasks->spawn(direct_call_task(m_link.handle, m_call_results_sender, m_context, callee,
                                         util::web_link_for_app_link(invite), call));
    context.request_repaint();
}

// Serves both directions: the peer is the caller when an offer is accepted or declined, and the
// callee when the own call is given up. Nothing here waits for the sending to finish.
void App::answer_call(const settings_store::UserId& peer, std::uint64_t call, wire::CallReply answer) {
    links::send_call_answer_detached(m_link.handle, *m_link_tasks, peer, call, answer);
}

// The member count includes the user, so below 2 means alone. If anyone else has come in
// meanwhile, the room stays open even though the call is over.
void App::leave_room_made_for_call(gui::GuiContext& context, bool room_made_for_call) {
    const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room);
    if (room_made_for_call && in_room && in_room->state->members.size() < 2) leave_room(context, {});
}

// ---- each frame: outcomes, the call and its room, the ring timers ----

void App::take_call_outcomes(gui::GuiContext& context) {
    // Empties the channel in one go, since several outcomes may have arrived since the last frame.
    for (;;) {
        auto received = m_call_results.try_recv();
        if (!received) return;
        const CallOutcome outcome = received.release_value();
        // An outcome of an earlier call, or of one already ended, is dropped.
        if (!m_call_state || m_call_state->callee != outcome.callee || m_call_state->call != outcome.call) continue;
        if (outcome.delivered == pairing::CallDelivery::Call) {
            // Means that the invitation arrived as a call, not that the friend picked up; that
            // shows as a second member in the room. The window changes from "Looking for them…" to
            // "Calling…".
            m_call_state->answered = true;
            continue;
        }
        const links::DirectCall call = std::move(*m_call_state);
        m_call_state.reset();
        // The call ends here but the room is kept, even one made for the call, because the friend
        // can still come in with the invite.
        if (outcome.delivered == pairing::CallDelivery::RoomInvite) {
            widgets::push_toast(current_toasts(), widgets::ToastKind::Notice,
                                tr_format("{name} has an older Tolvenar: they got it as an invite to your room",
                                          {{"name", call.callee_name}}));
            continue;
        }
        // Left first, so that the toast shows on the screen that follows.
        leave_room_made_for_call(context, call.room_made_for_call);
        widgets::push_toast(current_toasts(), widgets::ToastKind::Warning,
                            tr_format("{name} could not be called: they're not connected", {{"name", call.callee_name}}));
    }
}

// In a room the cue goes through the room's own audio and its volume; elsewhere it takes volume
// and output device from the stored settings. The floor applies to both: 0.1 plays at 0.25, while
// 0.8 stays 0.8.
void App::play_call_cue(std::uint8_t cue) {
    if (auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
        RoomScreenState& state = *in_room->state;
        room_screen::audio_command(state, audio::PlayCue{cue, std::max(RING_VOLUME_FLOOR, state.cue_settings.volume)});
        return;
    }
    const Stored& s = m_store.current;
    const float volume = std::max(RING_VOLUME_FLOOR, room_screen::cue_settings_from(s).volume);
    // A play_cue given in the options takes the place of the real cue thread.
    if (m_options.call_media.play_cue) m_options.call_media.play_cue(cue, volume, s.output_device);
    else audio::start_cue_thread(cue, volume, s.output_device);
}

// The order matters: outcomes first, then the check against the room, and the timers last, so that
// a call which has just failed or been joined no longer rings.
void App::drive_direct_calls(gui::GuiFrame& frame) {
    take_call_outcomes(frame.context);
    // The call lives in its room: it ends once the callee came in, and is
    // given up when there is no room any more.
    if (m_call_state) {
        if (const auto* in_room = std::get_if<RoomSlotInRoom>(&m_room)) {
            if (in_room->state->members.size() >= 2) m_call_state.reset();
        } else {
            // Every room slot other than RoomSlotInRoom counts as no room. The callee is told
            // before the reset, which destroys the id and number being sent.
            answer_call(m_call_state->callee, m_call_state->call, wire::CallReply::GaveUp);
            m_call_state.reset();
        }
    }

    const task::SteadyTime now = m_runtime->clocks().steady->steady_now();
    links::RingNotes notes = links::run_ring_timers(m_incoming_call, m_call_state, now);
    // Do not disturb silences only the ring: the window still shows, a missed call is still noted,
    // and the ringback of an own call still plays.
    if (notes.ring_incoming && m_store.current.availability != settings_store::Availability::DoNotDisturb)
        play_call_cue(links::RING_CUE);
    if (notes.missed) {
        const std::string text = tr_format("Missed call from {name}", {{"name", notes.missed->caller_name}});
        widgets::add_notice(m_notices, widgets::Notice{text, widgets::NoticeClock::now(), widgets::ICON_MISSED_CALL,
                                                       theme::theme_color(theme::DangerText)});
        widgets::push_toast(current_toasts(), widgets::ToastKind::Warning, text);
    }
    if (notes.no_answer) {
        answer_call(notes.no_answer->callee, notes.no_answer->call, wire::CallReply::GaveUp);
        const std::string text = tr_format("{name} didn't answer", {{"name", notes.no_answer->callee_name}});
        widgets::add_notice(m_notices, widgets::Notice{text, widgets::NoticeClock::now(), widgets::ICON_PHONE_OUT,
                                                       theme::theme_color(theme::Warning)});
        // Left before the toast, because current_toasts() depends on the screen being shown.
        leave_room_made_for_call(frame.context, notes.no_answer->room_made_for_call);
        widgets::push_toast(current_toasts(), widgets::ToastKind::Warning, text);
    }
    if (notes.ringback) play_call_cue(links::RINGBACK_CUE);
    // The ring timers advance only when a frame runs, so frames are kept coming as long as there
    // is a call in either direction.
    if (m_incoming_call || m_call_state) frame.context.request_repaint_after(links::CALL_REPAINT);
}

// ---- the window ----

void App::direct_call_window(gui::GuiFrame& frame) {
    // Cleared before the early return, so that buttons of a closed window are not found any more.
    drawn_buttons().clear();
    // An offer goes before the own call: with both present the window shows the offer, and hanging
    // up is possible again once the offer is gone.
    const bool offer = m_incoming_call.has_value();
    if (!offer && !m_call_state) return;
    // These references point into the optionals that the switch at the end resets, so they must
    // not be used from there on.
    const settings_store::UserId& person = offer ? m_incoming_call->caller : m_call_state->callee;
    const std::string& name = offer ? m_incoming_call->caller_name : m_call_state->callee_name;
    const std::string_view status = offer                   ? tr("is calling you")
                                    : m_call_state->answered ? tr("Calling…")
                                                             : tr("Looking for them…");

    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    // The pivot of 0.5 puts the window's middle on the centre line: in a work area 1280 wide
    // starting at 0, the centre is 640 and the left edge 460.
    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x / 2, viewport->WorkPos.y + 16),
                            ImGuiCond_Always, ImVec2(0.5f, 0));
    ImGui::SetNextWindowSize(ImVec2(CALL_WINDOW_WIDTH, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14, 14));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, widgets::draw_color(theme::theme_color(theme::Surface2)));
    ImGui::PushStyleColor(ImGuiCol_Border, widgets::draw_color(theme::theme_color(theme::Line)));
    ImGui::Begin("##llamada-directa", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_NoScrollbar);
    // Begin has already used these styles for the window itself; popping them here keeps them off
    // the content.
    ImGui::PopStyleColor(2);
    ImGui::PopStyleVar(3);
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    // Over every screen, but under a menu another window opened.
    if (GImGui->OpenPopupStack.Size == 0) ImGui::BringWindowToDisplayFront(window);
    // Behind the window, under every other one.
    ImDrawList* behind = ImGui::GetBackgroundDrawList();
    paint_call_window_shadow(behind, window->Pos, ImVec2(window->Pos.x + window->Size.x, window->Pos.y + window->Size.y));

    widgets::CallWindowRow row;
    row.person = person;
    row.picture = social::peer_avatar_texture(m_social, person);
    row.name = name;
    row.status = status;
    row.offer = offer;
    widgets::call_window_row(row);
    if (widgets::test_marks_observer()) widgets::mark_item("llamada-directa", name + " " + std::string(status));
    // ImGui adds its item spacing by itself, so it is taken off the 12 wanted: with a spacing of 4
    // the dummy is 8 high.
    ImGui::Dummy(ImVec2(0, 12 - ImGui::GetStyle().ItemSpacing.y));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, ImGui::GetStyle().ItemSpacing.y));
    CallAnswerChoice choice = CallAnswerChoice::None;
    if (offer) {
        // Both buttons are drawn before either result is looked at; a short-circuit would leave
        // Decline out of the frame in which Accept is clicked.
        const bool accepted = call_button("llamada-aceptar", tr("Accept"), widgets::ICON_PHONE, 0);
        ImGui::SameLine();
        const bool declined = call_button("llamada-rechazar", tr("Decline"), widgets::ICON_MISSED_CALL, 4);
        // Both in one frame: declining wins.
        if (declined) choice = CallAnswerChoice::Decline;
        else if (accepted) choice = CallAnswerChoice::Accept;
    } else if (call_button("llamada-colgar", tr("Hang up"), widgets::ICON_PHONE_OUT, 4)) {
        choice = CallAnswerChoice::HangUp;
    }
    ImGui::PopStyleVar();
    ImGui::End();
    frame.context.request_repaint_after(links::CALL_REPAINT);

    // Carried out only after End, because these actions reset the call and may leave the room.
    switch (choice) {
    case CallAnswerChoice::None: return;
    case CallAnswerChoice::Decline: {
        const links::IncomingCall call = std::move(*m_incoming_call);
        m_incoming_call.reset();
        answer_call(call.caller, call.call, wire::CallReply::CannotTalk);
        return;
    }
    case CallAnswerChoice::Accept: {
        links::IncomingCall call = std::move(*m_incoming_call);
        m_incoming_call.reset();
        answer_call(call.caller, call.call, wire::CallReply::Joining);
        if (std::holds_alternative<RoomSlotInRoom>(m_room)) leave_room(frame.context, {});
        // Copied before the next line moves the invite away.
        m_invite_input = call.invite;
        open_invite_text(frame.context, std::move(call.invite));
        return;
    }
    case CallAnswerChoice::HangUp: {
        const links::DirectCall call = std::move(*m_call_state);
        m_call_state.reset();
        // The callee is told first, then the room is left if it was made for this call and nobody
        // came in.
        answer_call(call.callee, call.call, wire::CallReply::GaveUp);
        leave_room_made_for_call(frame.context, call.room_made_for_call);
        return;
    }
    }
}

}  // namespace tolvenar::shell
