/*
 * Draws the chat history as immediate-mode rows and records clicks in the caller's
 * ChatListActions. chat_message_list_ui walks the history once a frame, asks ChatGrouping for each
 * item's shape and passes both to the function for its kind. The member rows share one order of
 * calls: begin_row paints the highlight, lay_out_row runs the content, end_row measures and stores
 * the height, and only then are the side time and the hover buttons drawn against the finished
 * rectangle. Heights are kept in ImGui's state storage by row ID, so a row needs the same ID from
 * frame to frame.
 */
#include "room_screen/chat/chat_list.h"

#include "avatar/card_colors.h"
#include "decor/painters.h"
#include "theme/draw_list_painter.h"
#include "i18n/i18n.h"
#include "room_screen/chat/chat_author_line.h"
#include "room_screen/chat/chat_icons.h"
#include "room_screen/chat/chat_layout.h"
#include "room_screen/chat/chat_rows.h"
#include "room_screen/chat/file_cards.h"
#include "room_screen/chat/member_tags.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "theme/theme_style.h"
#include "widgets/avatars.h"
#include "widgets/interaction.h"
#include "widgets/text_links.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen::chat {

namespace {

constexpr float AVATAR_SIZE = 38;
constexpr float AVATAR_GAP = 12;
// Buttons are placed 28 px apart, so a side of 26 leaves 2 px between neighbours.
constexpr float HOVER_BUTTON = 26;

// Holds references to the caller's state and actions, so it must not outlive the
// chat_message_list_ui call that builds it. list_left and list_right are screen coordinates, not
// offsets within the window.
struct RowContext {
    RoomScreenState& state;
    std::uint16_t own_slot;
    ChatListActions& actions;
    float list_left = 0, list_right = 0;
};

// The pointer within a rectangle of the list's visible part.
bool pointer_in(ImVec2 min, ImVec2 max) {
    // The flags keep rows hoverable while another item is held down and when the pointer is over a
    // child window of the list.
    if (!ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_ChildWindows))
        return false;
    // A row may reach past the scroll area, and without the clip its hidden part would still react
    // to the pointer. A row scrolled wholly out becomes an inverted rectangle, which contains no
    // point.
    const ImRect clip(ImGui::GetCurrentWindowRead()->ClipRect);
    ImRect r(min, max);
    r.ClipWith(clip);
    return r.Contains(ImGui::GetIO().MousePos);
}

// Takes the lowest byte first: 0xFF332211 becomes {0x11, 0x22, 0x33, 0xFF}.
theme::Rgba rgba_of(std::uint32_t packed) {
    return {static_cast<std::uint8_t>(packed), static_cast<std::uint8_t>(packed >> 8),
            static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 24)};
}

// The avatar of a group's first row with its decor frame; the response of
// the avatar (a click asks for the profile card).
widgets::Response avatar_column(RowContext& row, std::uint16_t slot, std::string_view author_name) {
    const auto member = row.state.members.find(slot);
    // The author may no longer be in the member map while the message is still listed. A null view
    // then means no picture, the name stored with the message and the default card colours.
    const RoomMemberView* view = member == row.state.members.end() ? nullptr : &member->second;
    const gui::Texture* picture = view && view->avatar() ? &*view->avatar() : nullptr;
    ImGui::PushID("chat");
    const ImGuiID id = id_of(slot);
    ImGui::PopID();
    const widgets::Response r =
        widgets::avatar(id, picture, view ? std::string_view(view->name()) : author_name, AVATAR_SIZE, false, true);
    widgets::hover_text(r, tr("View profile"));
    if (r.clicked) row.actions.profile_card = ProfileCardRequest{slot, r.min, r.max};
    const wire::Decor look = member_decor(row.state, slot);
    // Frame 0 stands for no frame, and an avatar that is not visible is spared the painting.
    if (look.frame != 0 && r.visible) {
        theme::Rgba first, second;
        // Colours set in the decor win over the member's card colours. Their six bytes are two RGB
        // triples, the first colour and then the second, both made opaque here.
        if (look.colors) {
            const auto& c = *look.colors;
            first = {c[0], c[1], c[2], 255};
            second = {c[3], c[4], c[5], 255};
        } else {
            const avatar::CardColors colors = view ? view->card_colors() : avatar::DEFAULT_CARD_COLORS;
            first = rgba_of(avatar::first_card_color(colors));
            second = rgba_of(avatar::second_card_color(colors));
        }
        theme::DrawListPainter painter(ImGui::GetWindowDrawList());
        // The radius 19 is half of AVATAR_SIZE, so the two have to change together.
        decor::paint_avatar_frame(painter, look.frame, r.centre().x, r.centre().y, 19, {first, second},
                                  static_cast<float>(DECOR_STILL_TIME));
    }
    return r;
}

// Slots count from 1 at the right edge. With the row ending at x = 500, slot 1 covers 472 to 498
// and slot 2 covers 444 to 470. The button hangs from the top of the row whatever the row's
// height.
bool hover_action_button(ImVec2 row_min, ImVec2 row_max, int slot, const char* glyph, theme::Rgba own_color,
                         std::string_view hover, ImGuiID id) {
    (void)row_max;
    const float right = row_max.x;
    const ImVec2 min(right - 28.f * static_cast<float>(slot), row_min.y);
    const ImVec2 max(min.x + HOVER_BUTTON, min.y + HOVER_BUTTON);
    const widgets::Response r = widgets::interact(id, min, max, widgets::Sense::Click);
    if (!r.visible) return false;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(min, max,
                        widgets::draw_color(theme::theme_color(r.hovered ? theme::Surface3 : theme::Surface2)), 6);
    const gui::FontId font = widgets::font_for(gui::Family::Icons, 15);
    widgets::draw_text_centred(draw, font, r.centre(), r.hovered ? own_color : theme::theme_color(theme::Text2), glyph);
    widgets::hover_text(r, hover);
    return r.clicked;
}

enum class HoverAction : std::uint8_t { None, Reply, Report };

// Submits the buttons only while the pointer is in the row. Their ID strings are the same for all
// rows, so the caller must still have the row's own ID pushed, or buttons of different rows would
// share an ID.
HoverAction row_hover_actions(ImVec2 row_min, ImVec2 row_max, bool reportable) {
    if (!pointer_in(row_min, row_max)) return HoverAction::None;
    const bool reply = hover_action_button(row_min, row_max, 1, ICON_REPLY, theme::theme_color(theme::Text),
                                           tr("Reply"), ImGui::GetID("responder"));
    // When the row is not reportable the short circuit keeps the button from being drawn at all,
    // and slot 2 stays empty.
    const bool report = reportable && hover_action_button(row_min, row_max, 2, ICON_REPORT,
                                                          theme::theme_color(theme::Danger), tr("Report"),
                                                          ImGui::GetID("denunciar"));
    if (report) return HoverAction::Report;
    if (reply) return HoverAction::Reply;
    return HoverAction::None;
}

// Writes into a buffer kept between frames the text cut with "…" to fit.
void elide_into(gui::FontId font, std::string_view text, float width, std::string& out) {
    // out must not be the buffer behind text, because each trial overwrites out and then reads
    // text again.
    out.assign(text);
    if (!font.font || widgets::text_size(font, out).x <= width) return;
    // Binary search for the largest number of characters that fits together with the "…". Counting
    // characters rather than bytes keeps a cut from splitting a UTF-8 sequence. With 10 characters
    // of which 4 fit, mid goes 5 (too wide), 2, 3, 4 and the search ends with lo at 4.
    std::size_t lo = 0, hi = utf8_char_count(text);
    while (lo < hi) {
        // Rounding up is what ends the loop: with lo 3 and hi 4, rounding down would try 3 for
        // ever.
        const std::size_t mid = (lo + hi + 1) / 2;
        out.assign(text.substr(0, utf8_char_offset(text, mid))).append("…");
        if (widgets::text_size(font, out).x <= width) lo = mid;
        else hi = mid - 1;
    }
    // The last trial may have been one that was too wide, so the result is built again from lo. If
    // not even one character fits, only the "…" remains.
    out.assign(text.substr(0, utf8_char_offset(text, lo))).append("…");
}

void reply_quote_block(RowContext& row, const ChatReply& reply) {
    // The quote takes the available width up to 420 px. Of that, 10 px on the left go to the bar
    // and its gap, which is why the text is cut to width - 10.
    const float width = std::min(ImGui::GetContentRegionAvail().x, 420.f);
    const widgets::Response block =
        widgets::allocate(ImGui::GetID("cita"), ImVec2(std::max(0.f, width), 20), widgets::Sense::Hover);
    if (!block.visible) return;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(block.min.x, block.min.y + 2), ImVec2(block.min.x + 3, block.max.y - 2),
                        widgets::draw_color(theme::theme_color(theme::LineStrong)), 2);
    // Both are refilled on each call and keep only their capacity. They are two buffers because
    // elide_into reads one while writing the other.
    static thread_local std::string line, shown;  // buffers kept between frames
    if (reply.to_slot == row.own_slot) line.assign(tr("You"));
    else line = member_display_name(row.state.members, reply.to_slot);
    line.append(": ").append(reply_quote_display_text(reply.quote));
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12.5f);
    elide_into(font, line, width - 10, shown);
    widgets::draw_text(draw, font, ImVec2(block.min.x + 10, block.min.y + 2), theme::theme_color(theme::Text3), shown);
}

void message_body(RowContext& row, const ChatText& text) {
    if (text.reply) reply_quote_block(row, *text.reply);
    // actions.link is assigned only when a link was clicked, so a row without a click does not
    // wipe what an earlier row recorded in the same frame.
    if (auto url = widgets::text_with_links_ui(text.text)) row.actions.link = std::move(*url);
}

// The row's own part beside the avatar or under the indent.
template <class Content>
void lay_out_row(RowContext& row, bool starts, std::uint16_t author, std::string_view author_name,
                 std::string_view time, const Content& content) {
    // A row that continues a group has no avatar or author line, only the indent. Both branches
    // put the content in a group and end with EndGroup, so that the group is the last item when
    // end_row asks for its rectangle.
    if (!starts) {
        ImGui::Dummy(ImVec2(CONTINUED_INDENT, 0));
        ImGui::SameLine(0, 0);
        ImGui::BeginGroup();
        {
            // list_right is a fixed screen edge, so the width left depends on where the cursor
            // stands: an edge at 600 and a cursor at 150 leave 450.
            const ScopedContentWidth width(row.list_right - ImGui::GetCursorScreenPos().x);
            content();
        }
        ImGui::EndGroup();
        return;
    }
    const widgets::Response avatar = avatar_column(row, author, author_name);
    ImGui::SameLine(0, AVATAR_GAP);
    ImGui::BeginGroup();
    {
        const ScopedContentWidth width(row.list_right - ImGui::GetCursorScreenPos().x);
        // Brings the author line and the content to 1 px apart, in place of the 2 px the list uses
        // between its items.
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 1));
        chat_author_line_ui(row.state, AuthorLine{author, row.own_slot, author_name, time, avatar.min, avatar.max},
                            row.actions);
        content();
        ImGui::PopStyleVar();
    }
    ImGui::EndGroup();
}

// The highlight under a row, from the row's height of the last frame (kept
// in the toolkit's memory), so it is painted before the row's content. It
// is white at alpha 6, given premultiplied as the palette is.
constexpr theme::Rgba CHAT_ROW_HIGHLIGHT{6, 6, 6, 6};

// Until end_row runs, max.y rests on the height stored by the last frame; afterwards it is the
// row's real bottom edge.
struct RowFrame {
    ImGuiID id;
    ImVec2 min, max;
};

RowFrame begin_row(RowContext& row, ImGuiID id) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const float top = ImGui::GetCursorScreenPos().y;
    // A row drawn for the first time has no stored height and reads 0, so it gets no highlight in
    // that frame.
    const float height = storage->GetFloat(id, 0);
    RowFrame frame{id, ImVec2(row.list_left, top), ImVec2(row.list_right, top + height)};
    // The highlight reaches 6 px to the left and 3 px above and below the row. A row at y = 100
    // with height 40 is lit from 97 to 143.
    if (height > 0 && pointer_in(ImVec2(row.list_left - 6, top - 3), ImVec2(row.list_right, top + height + 3)))
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(row.list_left - 6, top - 3),
                                                  ImVec2(row.list_right, top + height + 3),
                                                  theme::to_draw_color(CHAT_ROW_HIGHLIGHT), 6);
    return frame;
}

void end_row(RowFrame& frame) {
    // Has to follow lay_out_row directly: any item submitted in between, such as a hover button,
    // would become the last item and give its own bottom edge.
    frame.max.y = ImGui::GetItemRectMax().y;
    ImGui::GetStateStorage()->SetFloat(frame.id, frame.max.y - frame.min.y);
}

// Shows the time of a row without an author line, while the pointer is in the same area that the
// highlight covers. The text ends 42 px from the list's left edge, so a time 28 px wide starts at
// 14, inside the indent.
void continued_time(const RowContext& row, const RowFrame& frame, std::string_view time) {
    if (!pointer_in(ImVec2(row.list_left - 6, frame.min.y - 3), ImVec2(row.list_right, frame.max.y + 3))) return;
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 10.5f);
    const ImVec2 size = widgets::text_size(font, time);
    widgets::draw_text(ImGui::GetWindowDrawList(), font, ImVec2(row.list_left + 42 - size.x, frame.min.y + 1),
                       theme::theme_color(theme::Text3), time);
}

void system_line(const ChatSystem& line, float gap, const RowContext& row) {
    if (gap > 0) ImGui::Dummy(ImVec2(0, gap));
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    const float width = row.list_right - row.list_left;
    // Measured with the same wrap width as the drawing below, so that the reserved height matches
    // the wrapped lines. Centring applies to the block as a whole: 200 px of text in a width of
    // 600 starts 200 px in.
    const ImVec2 size = font.font ? font.font->CalcTextSizeA(font.size, FLT_MAX, width, line.text.data(),
                                                             line.text.data() + line.text.size())
                                  : ImVec2(0, 0);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    if (font.font)
        ImGui::GetWindowDrawList()->AddText(font.font, font.size,
                                            ImVec2(std::round(row.list_left + (width - size.x) / 2), at.y),
                                            widgets::draw_color(theme::theme_color(theme::Text3)), line.text.data(),
                                            line.text.data() + line.text.size(), width);
    // Text added to the draw list does not move the cursor, so the space is reserved here. Without
    // a font the height is 0.
    ImGui::Dummy(ImVec2(width, size.y));
}

void text_row(RowContext& row, const ChatText& text, const RowShape& shape) {
    // The ID is the item's address, so the stored height belongs to that place in memory. An item
    // that moves reads whatever height is stored for its new address until end_row writes its own.
    ImGui::PushID(&text);
    RowFrame frame = begin_row(row, ImGui::GetID("fila"));
    lay_out_row(row, shape.starts_group, text.author_slot, text.author_name, text.time,
                [&] { message_body(row, text); });
    end_row(frame);
    if (!shape.starts_group) continued_time(row, frame, text.time);
    // Comes after the content so that the buttons lie on top of it, and after end_row so that the
    // hover test uses this frame's height.
    switch (row_hover_actions(frame.min, frame.max, shape.reportable)) {
    case HoverAction::Reply: row.actions.reply = ReplyTarget{text.text, text.author_slot}; break;
    case HoverAction::Report: row.actions.report = text_report(text); break;
    case HoverAction::None: break;
    }
    ImGui::PopID();
}

void picture_row(RowContext& row, const ChatImage& image, const RowShape& shape) {
    // The outer string keeps pictures and files apart, since a picture and a file with equal item
    // ids would otherwise share their row state.
    ImGui::PushID("responder-imagen");
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(image.item_id)));
    RowFrame frame = begin_row(row, ImGui::GetID("fila"));
    lay_out_row(row, shape.starts_group, image.author_slot, image.author_name, image.time, [&] {
        if (chat_picture_preview_ui(image)) row.actions.picture = image.item_id;
    });
    end_row(frame);
    if (!shape.starts_group) continued_time(row, frame, image.time);
    switch (row_hover_actions(frame.min, frame.max, shape.reportable)) {
    // This is a fixed marker, not a translated word: reply_quote_display_text compares with
    // exactly this text when the quote is shown.
    case HoverAction::Reply: row.actions.reply = ReplyTarget{"[image]", image.author_slot}; break;
    case HoverAction::Report: row.actions.report = picture_report(image); break;
    case HoverAction::None: break;
    }
    ImGui::PopID();
    ImGui::PopID();
}

void file_row(RowContext& row, const ChatFile& file, const RowShape& shape) {
    ImGui::PushID("responder-archivo");
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(file.item_id)));
    RowFrame frame = begin_row(row, ImGui::GetID("fila"));
    lay_out_row(row, shape.starts_group, file.author_slot, file.author_name, file.time, [&] {
        if (auto action = file_offer_card_ui(file)) row.actions.file_action = std::move(*action);
    });
    end_row(frame);
    if (!shape.starts_group) continued_time(row, frame, file.time);
    switch (row_hover_actions(frame.min, frame.max, shape.reportable)) {
    case HoverAction::Reply: row.actions.reply = ReplyTarget{file_quote(file.file_name), file.author_slot}; break;
    case HoverAction::Report: row.actions.report = file_report(file); break;
    case HoverAction::None: break;
    }
    ImGui::PopID();
    ImGui::PopID();
}

}  // namespace

std::string_view reply_quote_display_text(std::string_view quote) {
    // The result may point into quote, so the caller has to keep that text alive while using it.
    return quote == "[image]" ? tr("Image") : quote;
}

std::string file_quote(std::string_view file_name) {
    // Appended piece by piece: g++ 12 sees a false overlap in "[" + name.
    std::string quote;
    // The 2 is for the brackets: "nota.txt" has 8 bytes and becomes the 10 bytes of "[nota.txt]".
    quote.reserve(file_name.size() + 2);
    quote += '[';
    quote += file_name;
    quote += ']';
    return quote;
}

void chat_message_list_ui(RoomScreenState& state, std::uint16_t own_slot, ChatListActions& actions) {
    const float left = ImGui::GetCursorScreenPos().x;
    const float width = std::max(0.f, ImGui::GetContentRegionAvail().x - 12);
    RowContext row{state, own_slot, actions, left, left + width};
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 2));
    {
        const ScopedContentWidth list_width(width);
        // Grouping starts afresh each frame, and each item passes through next() once in list
        // order, system lines included, because a row's shape depends on its place in the
        // sequence.
        ChatGrouping grouping(own_slot);
        for (const ChatItem& item : state.chat) {
            const RowShape shape = grouping.next(item);
            if (const auto* line = std::get_if<ChatSystem>(&item)) {
                system_line(*line, shape.gap_before, row);
                continue;
            }
            // Submitted even for a gap of 0, so the list's item spacing still applies; system_line
            // handles its own gap and leaves out an empty one.
            ImGui::Dummy(ImVec2(0, shape.gap_before));
            if (const auto* text = std::get_if<ChatText>(&item)) text_row(row, *text, shape);
            else if (const auto* image = std::get_if<ChatImage>(&item)) picture_row(row, *image, shape);
            else if (const auto* file = std::get_if<ChatFile>(&item)) file_row(row, *file, shape);
        }
        ImGui::Dummy(ImVec2(0, LIST_END_GAP));
    }
    ImGui::PopStyleVar();
}

}  // namespace tolvenar::room_screen::chat
