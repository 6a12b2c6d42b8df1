// The card's box: its width, the animation time, the repaint of a moving
// decoration and the frame with its shadow around the body.
#include "widgets/profile_card.h"

#include "i18n/i18n.h"
#include "widgets/profile_card_body.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::widgets {

namespace {

constexpr double STILL_DECOR_TIME = 2.6;  // a card out of view is drawn at this moment
constexpr float CARD_RADIUS = 18;

// One record per thread, refilled by each card drawn. A reference from last_card_body therefore
// shows the latest card and changes with the next one.
CardBody& card_body_record() {
    thread_local CardBody body;
    return body;
}

}  // namespace

const CardBody& last_card_body() { return card_body_record(); }

// The lower bound wins over the available width: 200 gives 280, 330 gives 328 and 500 gives 340.
float profile_card_width(float available_width) { return std::max(std::min(available_width - 2, 340.f), 280.f); }

bool decor_animates(const wire::Decor& decor) {
    if (decor.frame != 0 || decor.effect != 0 || decor.plate != 0) return true;
    switch (decor.name_style) {
    case 3: case 4: case 5: case 8: case 9: case 11: case 12: case 13: case 14: case 200: case 201: return true;
    default: return false;
    }
}

std::string activity_elapsed_text(std::chrono::nanoseconds elapsed) {
    // A negative time counts as 0 and reads "just now".
    const auto seconds = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
    if (seconds < 60) return std::string(tr("just now"));
    if (seconds < 3600) return tr_format("for {minutes} min", {{"minutes", seconds / 60}});
    // The minutes are what the full hours leave over: 3725 s is 1 h and 125 s, so 2 min.
    return tr_format("for {hours} h {minutes} min", {{"hours", seconds / 3600}, {"minutes", seconds % 3600 / 60}});
}

CardOutcome show_profile_card(const ProfileCardView& view, CardExtras extras, bool shadow,
                              const CardPainters& painters) {
    CardOutcome outcome;
    const float width = profile_card_width(ImGui::GetContentRegionAvail().x);
    const float banner_height = width * 2 / 5;
    const ImVec2 at = ImGui::GetCursorScreenPos();

    // Whether the card is in view is known once it is laid out; the height
    // it had last frame stands in before.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // Taken before PushID, so it belongs to the caller's id scope; cards that should remember
    // separate heights need separate scopes.
    const ImGuiID height_id = ImGui::GetID("tarjeta-perfil-alto");
    const float last_height = storage->GetFloat(height_id, width * 1.2f);
    const bool in_view = ImGui::IsRectVisible(at, ImVec2(at.x + width, at.y + last_height));
    // Wrapped every hour, because the body takes the time as a float, which loses fine steps as
    // the number grows.
    const double now = in_view ? std::fmod(ui_time(), 3600.0) : STILL_DECOR_TIME;

    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The frame needs the card's height, known only after the body is painted. Channels let it be
    // painted later and still lie beneath.
    draw->ChannelsSplit(CARD_CHANNELS);
    ImGui::PushID("tarjeta");
    CardBody& body = card_body_record();
    profile_card_ui(view, width, banner_height, static_cast<float>(now), extras, outcome, painters, body);
    ImGui::PopID();
    const ImVec2 end(at.x + width, body.bottom);

    draw->ChannelsSetCurrent(CHANNEL_FRAME);
    if (shadow) {
        // The toolkit has no blur: rings of fading black stand in for one.
        for (int ring = 6; ring >= 1; --ring) {
            const float grow = static_cast<float>(ring) * 6;
            // Outer rings are fainter: ring 6 gets alpha 4, ring 1 gets 29. They overlap, so the
            // shadow darkens towards the card.
            const auto alpha = static_cast<int>(110.f / 6.f / static_cast<float>(ring) * 1.6f);
            draw->AddRectFilled(ImVec2(at.x - grow / 2, at.y + 12 - grow / 2),
                                ImVec2(end.x + grow / 2, end.y + 12 + grow / 2), IM_COL32(0, 0, 0, alpha),
                                CARD_RADIUS + grow / 2);
        }
    }
    draw->AddRectFilled(at, end, draw_color(theme::Surface), CARD_RADIUS);
    // After the plain fill, since a card with its own colours paints its gradient over that fill
    // in the same channel.
    paint_card_background(draw, view, body, at, end);
    draw->ChannelsSetCurrent(CHANNEL_TOP);
    draw->AddRect(at, end, draw_color(theme::Line), CARD_RADIUS, 0, 1);
    if (painters.decor_effect && view.decor.effect != 0)
        painters.decor_effect(draw, view.decor.effect, at, end, body.picture_centre, view.colors.first,
                              view.colors.second, now);
    draw->ChannelsMerge();

    // The body has moved the cursor; going back and reserving the whole box makes the card one
    // item of the caller's layout.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, end.y - at.y));
    storage->SetFloat(height_id, end.y - at.y);
    // Tests the height just measured, not last frame's, so a card that has grown into view starts
    // moving.
    if (decor_animates(view.decor) && ImGui::IsRectVisible(at, end))
        request_repaint_after(std::chrono::milliseconds(33));
    outcome.min = at;
    outcome.max = end;
    return outcome;
}

}  // namespace tolvenar::widgets
