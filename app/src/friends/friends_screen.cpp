/*
 * Draws the friends list page afresh each frame with Dear ImGui and turns presses on it into
 * changes to the social state and the stored friends, or into requests for the host. The drawing
 * helpers hand presses back to friends_screen, which acts on them once the last row is drawn.
 * Settings to save, a room to enter and a profile to open travel back in the outcome. The one
 * thing kept here between frames is a static map of where buttons were drawn, filled while drawing
 * and read by drawn_friends_button. The code needs a current ImGui window and frame.
 */
#include "friends/friends_screen.h"

#include "decor/painters.h"
#include "gui/icon_table.h"
#include "theme/draw_list_painter.h"
#include "i18n/i18n.h"
#include "identity/id_text.h"
#include "social/friend_lookup.h"
#include "social/friend_rows.h"
#include "social/person_pieces.h"
#include "text/handle.h"
#include "text/text_rules.h"
#include "util/page_links.h"
#include "widgets/avatars.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/profile_card.h"
#include "widgets/test_marks.h"
#include "widgets/text_field.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <vector>

namespace tolvenar::friends {

namespace {

using settings_store::Friend;
using settings_store::FriendState;
using theme::theme_color;

constexpr const char* ICON_FRIENDS = icons::USERS;              // users: the page's heading
constexpr const char* ICON_REMOVE_FRIEND = icons::USER_MINUS;  // user-minus
// The one limit for both ways text gets into the add field: typing in add_panel_ui and
// prefill_add_friend.
constexpr std::size_t ADD_TEXT_MAX_CHARACTERS = 200;
constexpr auto COPIED_SHOWN = std::chrono::seconds(2);
// About 30 repaints a second (1000 / 33), asked for by visible rows whose decoration moves.
constexpr auto DECOR_REPAINT = std::chrono::milliseconds(33);
constexpr double FIXED_DECOR_SECONDS = 2.6;  // the pose of a row out of sight
constexpr float ROW_HEIGHT = 40;
constexpr float CHIP = 36;
constexpr float BESIDE_INPUT = 110;  // the box and the field leave room for their button

// Keyed by mark and shared by the whole process. Entries are overwritten on each draw and never
// erased, so a button that is no longer drawn keeps its last rectangle. The transparent
// std::less<> lets a string_view be looked up without building a string.
std::map<std::string, DrawnFriendsButton, std::less<>>& drawn_buttons() {
    static std::map<std::string, DrawnFriendsButton, std::less<>> drawn;
    return drawn;
}

void note_button(const std::string& mark, const widgets::TextButton& button, const widgets::Response& response) {
    widgets::mark_button(mark, button, response);
    drawn_buttons()[mark] = DrawnFriendsButton{response.min, response.max, button.text};
}

// Exact only because friends_screen sets the item spacing to zero; otherwise ImGui would add its
// own gap after the dummy.
void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

// The page's buttons share labels ("Add"): each takes its mark as its id scope.
widgets::Response marked_button(ImVec2 at, const std::string& mark, const widgets::TextButton& button) {
    ImGui::SetCursorScreenPos(at);
    ImGui::PushID(mark.c_str());
    const widgets::Response response = widgets::text_button(button);
    ImGui::PopID();
    note_button(mark, button, response);
    return response;
}

// A line of text at the cursor, wrapped to the width; its item is the text.
void text_line(std::string_view text, gui::Family family, float size, theme::Slot colour, float width) {
    const gui::FontId font = widgets::font_for(family, size);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 extent = widgets::text_size(font, text, width);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, at, theme_color(colour), text, width);
    // The dummy claims the full width and the wrapped height, so whatever follows starts below the
    // last wrapped line.
    ImGui::Dummy(ImVec2(width, extent.y));
}

// Opens no id scope of its own, unlike marked_button: it relies on the scope friend_row_ui has
// pushed for the friend, within which the labels differ.
widgets::Response button_at(ImVec2 at, const widgets::TextButton& button) {
    ImGui::SetCursorScreenPos(at);
    return widgets::text_button(button);
}

// The friend's buttons and what a press asked for.
enum class RowPress : std::uint8_t { None, Accept, Ignore, Remove, ConfirmRemove, ViewProfile };
// A room request travels apart from the press, so a row can return one while press stays None. The
// corners are the row's rectangle, which friends_screen passes on when a profile is to open.
struct RowOutcome {
    RowPress press = RowPress::None;
    std::optional<social::RoomRequest> room_request;
    ImVec2 min, max;
};

struct SubLine {
    std::string text;
    theme::Slot colour = theme::Text3;
};

// The friendship's state goes before presence: a sent or received request gives its own text even
// if a profile is known. Other states show the presence from the friend's profile, or "Offline"
// when there is none.
SubLine sub_line(const social::SocialState& social, const Friend& entry) {
    switch (entry.state) {
    case FriendState::Sent:
        // A Sent friend whose id is still among sending_requests has a request on its way; once
        // the id is gone from there, the text says it is waiting for an answer.
        if (std::find(social.sending_requests.begin(), social.sending_requests.end(), entry.id) !=
            social.sending_requests.end())
            return {std::string(tr("Sending request…")), theme::Text3};
        return {std::string(tr("Request sent: waiting for them to accept")), theme::Warning};
    case FriendState::Received: return {std::string(tr("Wants to be your friend")), theme::Accent};
    default: break;
    }
    if (const auto profile = social.friend_profiles.find(entry.id); profile != social.friend_profiles.end()) {
        social::PresenceLabel label = social::presence_label(profile->second.profile);
        return {std::move(label.text), label.colour};
    }
    return {std::string(tr("Offline")), theme::Text3};
}

// Available, and a value without a case here, both end at the Online colour.
theme::Slot status_colour(wire::Availability availability) {
    switch (availability) {
    case wire::Availability::DoNotDisturb: return theme::Danger;
    case wire::Availability::Away: return theme::Warning;
    case wire::Availability::Available: break;
    }
    return theme::Online;
}

// Lays the row out from both ends: the avatar at the left, the buttons from the right edge
// inwards, and the name in what remains between them. The buttons must therefore come before the
// name block, whose width depends on where they stopped. Nothing is carried out here; the press
// goes back to friends_screen.
RowOutcome friend_row_ui(FriendsScreenContext& context, const Friend& entry, std::size_t row) {
    const social::SocialState& social = context.social;
    RowOutcome out;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float width = std::max(context.width, 1.f);
    out.min = at;
    out.max = ImVec2(at.x + width, at.y + ROW_HEIGHT);
    const std::string id_text = settings_store::write_id_text(entry.id);
    // Scoped by the friend's id and not by the row number, so the widgets keep their ImGui
    // identity when sorting moves the friend to another row.
    ImGui::PushID(id_text.c_str());

    const social::FriendLook look = social::friend_look(social, entry.id, social::peer_avatar_texture(social, entry.id));
    const bool visible = ImGui::IsRectVisible(out.min, out.max);
    // The time wraps every hour before it is narrowed to float, which would lose fine steps as the
    // number grew. A row out of sight gets the fixed pose and asks for no repaint.
    const double t = visible ? std::fmod(widgets::ui_time(), 3600.0) : FIXED_DECOR_SECONDS;
    if (visible && widgets::decor_animates(look.decor)) widgets::request_repaint_after(*context.gui, DECOR_REPAINT);
    const auto [first, second] = look.colours;
    // Painted before the rest of the row because a draw list stacks in call order: the plate must
    // lie beneath the avatar, buttons and name. It reaches 6 pixels past the row at the sides and
    // 3 above and below, within the 8 pixel gap between rows.
    if (look.decor.plate != 0)
        {
        theme::DrawListPainter plate_painter(draw);
        decor::paint_name_plate(plate_painter, look.decor.plate, ImVec2(out.min.x - 6, out.min.y - 3),
                                ImVec2(out.max.x + 6, out.max.y + 3), theme_color(theme::Card), {first, second}, static_cast<float>(t));
    }

    // The avatar with its frame and presence dot.
    const float centre_y = at.y + ROW_HEIGHT / 2;
    ImGui::SetCursorScreenPos(ImVec2(at.x, centre_y - CHIP / 2));
    const widgets::Response chip = widgets::person_chip("amigo", id_text, look.avatar, entry.name, CHIP, true);
    widgets::hover_text(chip, tr("View profile"));
    const ImVec2 chip_centre = chip.centre();
    {
        theme::DrawListPainter frame_painter(draw);
        const ImVec2 frame_centre = chip_centre;
        decor::paint_avatar_frame(frame_painter, look.decor.frame, frame_centre.x, frame_centre.y, CHIP / 2, {first, second},
                                  static_cast<float>(t));
    }
    const auto profile = social.friend_profiles.find(entry.id);
    if (profile != social.friend_profiles.end()) {
        const ImVec2 dot(chip.max.x - 5, chip.max.y - 5);
        // The larger disc in the surface colour leaves a ring 2 pixels wide (6 - 4) around the
        // dot, parting it from the avatar. Without a profile there is no dot at all.
        draw->AddCircleFilled(dot, 6, widgets::draw_color(theme::Surface), 16);
        draw->AddCircleFilled(dot, 4, widgets::draw_color(status_colour(profile->second.profile.availability)), 16);
    }
    if (chip.clicked) out.press = RowPress::ViewProfile;

    // The buttons, from the right edge.
    float right = out.max.x;
    const float button_y = centre_y - 15;
    const std::string suffix = std::to_string(row);
    // Hands out places from right to left and leaves 8 pixels after each. With right at 400, a 30
    // wide button lands at 370 and right becomes 362; a second one lands at 332 and right becomes
    // 324. The trailing gap also keeps the name block clear of the last button.
    auto place = [&](float button_width) {
        right -= button_width;
        const ImVec2 place_at(right, button_y);
        right -= 8;
        return place_at;
    };
    // A received request offers only Accept and Ignore; removing, joining and calling belong to
    // the other states. Ignore is placed first and so stands at the far right.
    if (entry.state == FriendState::Received) {
        widgets::TextButton ignore;
        ignore.text = std::string(tr("Ignore"));
        ignore.kind = 1;
        ignore.height = 30;
        const widgets::Response ignore_response = button_at(place(widgets::text_button_width(ignore)), ignore);
        note_button("ignorar-" + suffix, ignore, ignore_response);
        widgets::TextButton accept;
        accept.text = std::string(tr("Accept"));
        accept.height = 30;
        const widgets::Response accept_response = button_at(place(widgets::text_button_width(accept)), accept);
        note_button("aceptar-" + suffix, accept, accept_response);
        if (ignore_response.clicked) out.press = RowPress::Ignore;
        if (accept_response.clicked) out.press = RowPress::Accept;
    } else {
        // Removing takes two presses. The first stores the friend's id in removal_to_confirm, and
        // from the next frame this row draws a labelled Remove button whose press does remove.
        // There is one such id, so asking about another friend puts the earlier row back to its
        // icon.
        if (social.removal_to_confirm == entry.id) {
            widgets::TextButton remove;
            remove.text = std::string(tr("Remove"));
            remove.kind = 3;
            remove.height = 30;
            const widgets::Response response = button_at(place(widgets::text_button_width(remove)), remove);
            note_button("quitar-" + suffix, remove, response);
            if (response.clicked) out.press = RowPress::ConfirmRemove;
        } else {
            ImGui::SetCursorScreenPos(place(30));
            const widgets::Response response =
                widgets::styled_button("quitar", ICON_REMOVE_FRIEND, tr("Remove friend"), 1, 30);
            // The icon button has no label to record, so its stored text is empty. It shares its
            // mark with the confirming button, so one mark finds whichever of the two was drawn
            // last.
            note_button("quitar-" + suffix, widgets::TextButton{}, response);
            if (response.clicked) out.press = RowPress::Remove;
        }
        const std::optional<wire::FriendRoom> room =
            profile != social.friend_profiles.end() ? profile->second.profile.room : std::nullopt;
        // The width is needed before drawing because places are counted from the right. When there
        // is none, no button is drawn and no space is used up.
        if (const auto join_width = social::join_or_ask_width(social, entry.id, room, 30)) {
            ImGui::SetCursorScreenPos(place(*join_width));
            if (auto request = social::join_or_ask_button(social, entry.id, room, context.offered, 30, false, 0))
                out.room_request = std::move(request);
        }
        // Calling needs a mutual friendship, a known profile and no call start under way.
        if (entry.state == FriendState::Mutual && context.offered && profile != social.friend_profiles.end()) {
            ImGui::SetCursorScreenPos(place(30));
            if (auto request = social::call_friend_button(social, entry.id, context.offered, true))
                out.room_request = std::move(request);
        }
    }

    // The name block: the styled name and the state or presence under it.
    const float block_x = chip.max.x + 10;
    // What the buttons left over. With chip.max.x at 36 and right at 362, the block starts at 46
    // and is 316 wide. In a narrow column the difference can go below zero, so it is held at 1 or
    // more.
    const float block_width = std::max(right - block_x, 1.f);
    const ImVec2 block_min(block_x, centre_y - 19), block_max(block_x + block_width, centre_y + 19);
    // The whole block opens the profile, as the avatar does. It ends before the buttons, so a
    // click on one of them does not land here too.
    const widgets::Response block =
        widgets::interact(ImGui::GetID("nombre"), block_min, block_max, widgets::Sense::Click);
    widgets::pointing_hand(block);
    if (block.clicked) out.press = RowPress::ViewProfile;
    ImGui::PushClipRect(block_min, block_max, true);
    {
        theme::DrawListPainter name_painter(draw);
        decor::paint_styled_name(name_painter, ImVec2(block_min.x, block_min.y + 2), entry.name, 14, gui::TextFont{gui::Family::Medium, 14},
                                 theme_color(theme::Text), decor::name_look(look.decor, {first, second}),
                                 static_cast<float>(t), block_width);
    }
    const SubLine under = sub_line(social, entry);
    const gui::FontId small = widgets::font_for(gui::Family::Proportional, 12);
    widgets::draw_text(draw, small, ImVec2(block_min.x, block_min.y + 21), theme_color(under.colour),
                       widgets::elide_to_width(small, under.text, block_width));
    ImGui::PopClipRect();

    // The widgets above were placed by absolute position and left the cursor anywhere. Going back
    // and claiming the full row as one item makes the next row start below it.
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(width, ROW_HEIGHT));
    widgets::mark_item("amigo-" + suffix, entry.name + ", " + under.text);
    ImGui::PopID();
    return out;
}

// The page's heading, with the Add button beside it or below it.
bool heading_ui(float available) {
    const gui::FontId title = widgets::font_for(gui::Family::Semibold, 16);
    const gui::FontId glyph = widgets::font_for(gui::Family::Icons, 18);
    const std::string_view title_text = tr("Friends");
    const bool one_row = widgets::text_size(title, title_text).x + 34 + 120 <= available;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 glyph_size = widgets::text_size(glyph, ICON_FRIENDS);
    const float middle = at.y + 16;
    widgets::draw_text(draw, glyph, ImVec2(at.x, middle - glyph_size.y / 2), theme_color(theme::Text2),
                       ICON_FRIENDS);
    const ImVec2 title_size = widgets::text_size(title, title_text);
    widgets::draw_text(draw, title, ImVec2(at.x + glyph_size.x + 8, middle - title_size.y / 2),
                       theme_color(theme::Text), title_text);
    widgets::TextButton add;
    add.text = std::string(tr("Add"));
    add.icon = widgets::ICON_USER_PLUS;
    add.kind = 2;
    add.height = 30;
    const float add_width = widgets::text_button_width(add);
    const float button_y = one_row ? at.y + 1 : at.y + 32 + 1;
    const widgets::Response response =
        marked_button(ImVec2(at.x + available - add_width, button_y), "abrir-anadir-amigo", add);
    ImGui::SetCursorScreenPos(at);
    ImGui::Dummy(ImVec2(available, one_row ? 32 : 64));
    return response.clicked;
}

struct PanelPresses {
    bool copy = false;
    bool add = false;
};

// Draws the own link with its copy button, then the input with its Add button, then the search and
// error lines. Typing edits add_friend_text directly, while both presses are only reported, for
// friends_screen to act on after drawing.
PanelPresses add_panel_ui(FriendsScreenContext& context, float available, const std::string& own_link) {
    social::SocialState& social = context.social;
    PanelPresses out;
    space(8);
    text_line(tr("Your friend link"), gui::Family::Medium, 13, theme::Text2, available);
    text_line(tr("Send it to your friends: with it they can add you."), gui::Family::Proportional, 12, theme::Text3,
              available);
    space(4);

    // The link box and its copy button.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 box(ImGui::GetCursorScreenPos());
    // For 400 available the box is 290 wide, and the button, at least 100 wide, starts at 300,
    // which leaves a gap of 10. A very narrow column still gets a box of 40.
    const float box_width = std::max(available - BESIDE_INPUT, 40.f);
    const ImVec2 box_end(box.x + box_width, box.y + 34);
    draw->AddRectFilled(box, box_end, widgets::draw_color(theme::Surface2), 10);
    // The link is drawn on one line without wrapping, so a long one is cut at the box's inner
    // margin instead of running under the button. Copying still takes the whole string.
    ImGui::PushClipRect(ImVec2(box.x + 10, box.y), ImVec2(box.x + box_width - 10, box_end.y), true);
    widgets::draw_text(draw, widgets::font_for(gui::Family::Monospace, 12), ImVec2(box.x + 10, box.y + 9),
                       theme_color(theme::Text2), own_link);
    ImGui::PopClipRect();
    ImGui::Dummy(ImVec2(box_width, 34));
    widgets::mark_item("enlace-propio-amigo", own_link);
    // "Copied" for two whole seconds, and when the time cannot be told.
    const bool copied = social.copied_at && (context.now < *social.copied_at || context.now - *social.copied_at < COPIED_SHOWN);
    // Asks for a frame at the moment the label must turn back: copied half a second ago, it asks
    // for one in 1.5 seconds. The check keeps a clock that reads earlier than copied_at from
    // stretching that wait.
    if (copied && context.now >= *social.copied_at)
        widgets::request_repaint_after(*context.gui, COPIED_SHOWN - (context.now - *social.copied_at));
    widgets::TextButton copy;
    copy.text = std::string(copied ? tr("Copied") : tr("Copy"));
    copy.icon = copied ? widgets::ICON_CHECK : widgets::ICON_COPY;
    copy.kind = 1;
    copy.height = 34;
    copy.min_width = 100;
    const widgets::Response copy_response =
        marked_button(ImVec2(box.x + available - 100, box.y), "copiar-enlace-amigo", copy);
    out.copy = copy_response.clicked;
    // The copy button left the cursor beside the box; the input row has to start at the left edge
    // under it.
    ImGui::SetCursorScreenPos(ImVec2(box.x, box_end.y));
    space(8);

    // The field and its Add button.
    const ImVec2 field_at = ImGui::GetCursorScreenPos();
    ImGui::BeginChild("##campo-amigo", ImVec2(box_width, 38), false,
                      ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    const widgets::TextEditResponse field = widgets::text_field(
        "enlace-amigo", social.add_friend_text, tr("Their @ or their friend link"), ADD_TEXT_MAX_CHARACTERS);
    // Marked inside the child, since after EndChild ImGui's last item is the child window and no
    // longer the field.
    widgets::mark_item("enlace-amigo", social.add_friend_text);
    ImGui::EndChild();
    widgets::TextButton add;
    add.text = std::string(tr("Add"));
    add.height = 38;
    add.min_width = 100;
    const widgets::Response add_response =
        marked_button(ImVec2(field_at.x + available - 100, field_at.y), "anadir-amigo", add);
    // Enter in the field counts as pressing Add.
    out.add = add_response.clicked || field.entered;
    ImGui::SetCursorScreenPos(ImVec2(field_at.x, field_at.y + 38));
    // An empty item after moving the cursor lets ImGui count the new position in the group's size.
    ImGui::Dummy(ImVec2(available, 0));

    if (social.pending_lookup) {
        space(4);
        text_line(tr_format("Looking for @{handle}…", {{"handle", *social.pending_lookup}}), gui::Family::Proportional,
                  13, theme::Text3, available);
    }
    // Drawn in the danger colour: what add_from_field stores here is a refusal or a format error.
    // It clears the status before starting a search, so an old error does not stand beside the new
    // search line.
    if (social.add_status) {
        space(4);
        text_line(*social.add_status, gui::Family::Proportional, 13, theme::Danger, available);
        widgets::mark_item("estado-anadir-amigo", *social.add_status);
    }
    return out;
}

// The Add of the input row: a friend link or ID is added at once, a "@" or
// a bare handle is looked up.
void add_from_field(FriendsScreenContext& context, FriendsScreenOutcome& outcome) {
    social::SocialState& social = context.social;
    const std::string typed(text::trim_white_space(social.add_friend_text));
    std::string handle = text::normalize_handle_text(typed);
    // Tried before the handle, so text that parses as an ID or link is never looked up as a name.
    if (const auto id = identity::parse_id_or_link(typed)) {
        // A returned text is the reason for refusal and goes to the status line. None means the
        // friend was added, and the settings then need saving.
        if (auto refused = social::add_friend_by_id(social, context.settings, id->bytes(), identity::short_id_text(*id),
                                                    context.link)) {
            social.add_status = std::move(*refused);
            return;
        }
        outcome.settings_changed = true;
        return;
    }
    // Text starting with "@" was plainly meant as a handle, so it gets the exact format error.
    // Other text might have been a broken link, so its message names both accepted forms.
    if (auto checked = text::check_handle_format(handle); !checked) {
        social.add_status = typed.starts_with('@') ? tr_message(to_text(checked.error()))
                                                   : std::string(tr("That's not a @ or a Tolvenar friend link"));
        return;
    }
    social.add_status.reset();
    // Copied for the "Looking for" line before the next statement moves the handle into the task;
    // the other way round, the line would show a moved-from string.
    social.pending_lookup = handle;
    context.tasks.spawn(social::friend_found_task(social.event_sender, std::move(handle), context.gui));
}

// The stored state changes first, because push_link_friends is handed those same settings. With
// the link layer off, only the stored state, the dirty flag and the reset of the exchange cycle
// remain.
void accept_friend(FriendsScreenContext& context, const UserId& id) {
    social::SocialState& social = context.social;
    for (Friend& entry : context.settings.friends)
        if (entry.id == id) entry.state = FriendState::Mutual;
    social.friend_list_dirty = true;
    // The link layer hears at once, and so does the friend: the next
    // exchange starts in this frame's pump rather than a minute later.
    if (context.link) {
        social::push_link_friends(social, context.settings, context.link->state);
        context.link->tasks.send_request(id, false);
    }
    social.last_exchange_cycle.reset();
}

// The friend stays in the stored list under the Ignored state instead of being erased;
// friends_screen leaves such entries out when it gathers its rows.
void ignore_friend(FriendsScreenContext& context, const UserId& id) {
    for (Friend& entry : context.settings.friends)
        if (entry.id == id) entry.state = FriendState::Ignored;
    context.social.friend_list_dirty = true;
}

}  // namespace

// Works in two phases: everything is drawn first, noting what was pressed, and then the presses
// are carried out. The order matters because the row loop holds references into the stored
// friends, and removing one in the middle could leave them dangling.
FriendsScreenOutcome friends_screen(FriendsScreenContext& context) {
    social::SocialState& social = context.social;
    FriendsScreenOutcome outcome;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    const float available = std::max(context.width, 1.f);
    ImGui::BeginGroup();

    const bool toggle_panel = heading_ui(available);
    if (context.link_error) {
        space(8);
        text_line(tr_format("Friends need Tolvenar's public relays: {error}", {{"error", *context.link_error}}),
                  gui::Family::Proportional, 13, theme::Warning, available);
    }
    PanelPresses panel;
    // Outlives the panel's block because the copy press is handled after drawing. A copy can only
    // be reported while the panel is open, so the link is filled in by then.
    std::string own_link;
    if (social.add_panel_open) {
        // A web link to a placeholder page would open nothing: the
        // program's own link opens Tolvenar directly.
        own_link = "tolvenar://amigo/" + settings_store::write_id_text(context.own_id);
        if (!util::is_placeholder_page(util::page_base_url())) own_link = util::web_link_for_app_link(own_link);
        panel = add_panel_ui(context, available, own_link);
    }

    // The rows, in the list's order; the ignored are never shown.
    const std::vector<Friend>& friends = context.settings.friends;
    // Positions in the stored list, so sorting never reorders the list itself. With friends 0
    // mutual, 1 ignored and 2 received, this starts as {0, 2}; if the comparison puts 2 first, row
    // 0 draws friends[2]. Button marks count these drawn rows.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < friends.size(); ++i)
        if (friends[i].state != FriendState::Ignored) order.push_back(i);
    // Stable, so friends that compare equal keep their stored order and do not swap places between
    // frames.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        return social::friend_list_less(friends, social.friend_profiles, i, j);
    });
    // Holds its own copy of the id, which stays valid after remove_friend has changed the list.
    std::optional<std::pair<RowPress, UserId>> press;
    if (order.empty()) {
        // With the panel open this hint is left out, as the panel already explains the link.
        if (!social.add_panel_open) {
            space(8);
            text_line(tr("Add your friends with their link to see when they're online and join their rooms."),
                      gui::Family::Proportional, 13, theme::Text3, available);
        }
    } else {
        for (std::size_t row = 0; row < order.size(); ++row) {
            space(8);
            const Friend& entry = friends[order[row]];
            RowOutcome row_outcome = friend_row_ui(context, entry, row);
            // Taken before the check for None: a join or call button fills in the request without
            // setting a press, and would otherwise be skipped.
            if (row_outcome.room_request) outcome.room_request = std::move(row_outcome.room_request);
            if (row_outcome.press == RowPress::None) continue;
            press = {row_outcome.press, entry.id};
            if (row_outcome.press == RowPress::ViewProfile)
                outcome.view_profile = ProfileTarget{entry.id, row_outcome.min, row_outcome.max};
        }
    }
    ImGui::EndGroup();
    ImGui::PopStyleVar();

    // What was pressed, now that everything is drawn.
    if (toggle_panel) {
        social.add_panel_open = !social.add_panel_open;
        social.add_status.reset();
    }
    if (panel.copy) {
        ImGui::SetClipboardText(own_link.c_str());
        social.copied_at = context.now;
        // Wakes the window when the two seconds are over, so the label returns to "Copy" even if
        // nothing else causes a frame.
        widgets::request_repaint_after(*context.gui, COPIED_SHOWN);
    }
    if (panel.add) add_from_field(context, outcome);
    if (press) {
        const auto& [kind, id] = *press;
        switch (kind) {
        case RowPress::Accept:
            accept_friend(context, id);
            outcome.settings_changed = true;
            break;
        case RowPress::Ignore:
            ignore_friend(context, id);
            outcome.settings_changed = true;
            break;
        case RowPress::Remove: social.removal_to_confirm = id; break;
        case RowPress::ConfirmRemove:
            social::remove_friend(social, context.settings, id);
            outcome.settings_changed = true;
            break;
        // Already put in the outcome by the row loop, where the row's rectangle was at hand.
        case RowPress::ViewProfile:
        case RowPress::None: break;
        }
    }
    return outcome;
}

// Replaces whatever was typed in the field. The text is trimmed before it is cut, so surrounding
// spaces do not use up the 200 characters. Nothing is added yet: that still takes a press on Add
// or Enter.
void prefill_add_friend(social::SocialState& social, std::string_view text) {
    social.add_panel_open = true;
    social.add_friend_text = std::string(text::trim_white_space(text));
    widgets::cut_to_characters(social.add_friend_text, ADD_TEXT_MAX_CHARACTERS);
    social.add_status.reset();
}

// Returns a copy, so a later draw does not change what the caller holds.
std::optional<DrawnFriendsButton> drawn_friends_button(std::string_view mark) {
    const auto found = drawn_buttons().find(mark);
    if (found == drawn_buttons().end()) return std::nullopt;
    return found->second;
}

}  // namespace tolvenar::friends
