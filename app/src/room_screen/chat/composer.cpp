/*
 * Draws the chat composer each frame and carries out what the user asks of it. chat_composer_ui
 * handles paste and Escape first, then draws the reply bar and the box with pending pictures,
 * waiting line and input row. The row only reports wishes in RowFlags; dialogs, emoji, typing
 * notices and sending are handled once the box is drawn. An emoji is inserted before the typing
 * notices so that it counts as a change. Text, reply target, focus request and open dialogs live
 * in RoomScreenState between frames.
 */
#include "room_screen/chat/composer.h"

#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "room/clean.h"
#include "room/typing.h"
#include "room_screen/chat/emoji_picker.h"
#include "room_screen/chat/message_send.h"
#include "room_screen/chat/pacing.h"
#include "room_screen/chat/paste.h"
#include "room_screen/chat/sending.h"
#include "room_screen/chat/typing_line.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/shared_operations.h"
#include "text/text_rules.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/icons.h"
#include "widgets/interaction.h"
#include "widgets/test_marks.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::room_screen {

using chat::composer_can_send;
using chat::emoji_picker_ui;
using chat::PasteInput;
using chat::paste_clipboard_picture;
using chat::send_composed_message;
using chat::send_files_to_room;
using chat::send_images_to_room;
using chat::system_clipboard_pictures;
using chat::typing_indicator_ui;
using chat::typing_member_names;

namespace {

constexpr const char* COMPOSER_FIELD = "##mensaje";

using namespace widgets;
namespace slot = theme;

constexpr const char* ICON_EMOJI = tolvenar::icons::SMILEY;
constexpr const char* ICON_ATTACH = tolvenar::icons::PAPERCLIP;
constexpr const char* ICON_SEND = tolvenar::icons::PAPER_PLANE_RIGHT;
constexpr const char* ICON_REPLY = tolvenar::icons::ARROW_BEND_UP_LEFT;
constexpr float BUTTON = 30;
constexpr float ROW_HEIGHT = 34;
constexpr float TILE = 64;
constexpr int MAX_FIELD_ROWS = 6;

// Plain Enter sends and Shift+Enter breaks the line: the field drops the
// line feed of a plain Enter.
int composer_filter(ImGuiInputTextCallbackData* data) {
    if (data->EventFlag == ImGuiInputTextFlags_CallbackCharFilter) {
        // A return of 1 makes the toolkit drop the character, so the plain Enter that sends leaves
        // no line feed in the text.
        if (data->EventChar == '\n' && !ImGui::GetIO().KeyShift) return 1;
        return 0;
    }
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        // The string takes the length the toolkit asks for. That may move its storage, so Buf has
        // to be pointed at the new address.
        text->resize(static_cast<std::size_t>(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// Searches this frame's events for a press of the key. With repeats set, a held key counts too; a
// release does not.
bool key_pressed(const std::vector<gui::InputEvent>& events, int key, bool repeats) {
    for (const gui::InputEvent& event : events)
        if (const auto* k = std::get_if<gui::KeyEvent>(&event);
            k && k->key == key && (k->action == GLFW_PRESS || (repeats && k->action == GLFW_REPEAT)))
            return true;
    return false;
}

// The hint cut to the width: the longest prefix that fits with "…", its
// trailing white space dropped.
std::string fitted_hint(gui::FontId font, std::string_view hint, float width) {
    if (text_size(font, hint).x <= width) return std::string(hint);
    // Working on decoded characters keeps the cut from splitting a UTF-8 sequence.
    const std::u32string chars = text::decode_chars(hint);
    std::size_t low = 0, high = chars.size();
    auto with_ellipsis = [&](std::size_t count) {
        std::u32string cut = chars.substr(0, count);
        while (!cut.empty() && text::is_white_space(cut.back())) cut.pop_back();
        return text::encode_chars(cut) + "\u2026";
    };
    // Binary search in which low is a count known to fit, or 0. Rounding mid up is what ends it:
    // with low 3 and high 4, mid is 4, while rounding down would give 3 again and loop forever. If
    // nothing fits, the ellipsis alone is returned.
    while (low < high) {
        const std::size_t mid = (low + high + 1) / 2;
        if (text_size(font, with_ellipsis(mid)).x <= width) low = mid;
        else high = mid - 1;
    }
    return with_ellipsis(low);
}

// The limit counts characters, not bytes, so accented letters and emoji cost no more than plain
// ones.
void cut_to_chars(std::string& text, std::size_t limit) {
    if (text::count_chars(text) > limit) text = text::cut_chars(text, limit);
}

// What the input row asked for in one frame. emoji holds the picked character as UTF-8, and
// changed means that the text differs from what it was before the field ran.
struct RowFlags {
    bool changed = false;
    bool send = false;
    bool image = false;
    bool file = false;
    std::optional<std::string> emoji;
};

// Draws the hint, the field and the four buttons, and returns the wishes without acting on them.
// has_focus and enter come from the caller, which read them before the field could change the
// active item.
RowFlags input_row_ui(RoomScreenState& state, float row_width, bool has_focus, bool enter) {
    RowFlags flags;
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 0));
    // The field gets what four 30-wide buttons, three gaps of 2 between them and one of 2 before
    // them leave: a row of 400 gives 400 - 128 = 272. It never goes below 40.
    const float width = std::max(row_width - 4 * BUTTON - 3 * 2 - 2, 40.f);
    const gui::FontId font = font_for(gui::Family::Proportional, 14);
    const float line = font.size;
    // Only typed line breaks count as lines. The field grows by one line height for each, up to 6;
    // with 9 lines it stays 6 high.
    const int lines = 1 + static_cast<int>(std::count(state.composer_text.begin(), state.composer_text.end(), '\n'));
    const float field_height = std::min(lines, MAX_FIELD_ROWS) * line + 4;
    const float row_height = std::max(ROW_HEIGHT, field_height);
    const ImVec2 row = ImGui::GetCursorScreenPos();

    // The field sits on the row's bottom edge, as the buttons do.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row_height - field_height - (ROW_HEIGHT - line - 4) / 2));
    // The hint is drawn before the field and shows through it, because the field's background is
    // made transparent below.
    if (state.composer_text.empty()) {
        draw_text(ImGui::GetWindowDrawList(), font, ImVec2(ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y + 2),
                  theme::theme_color(slot::Text3), fitted_hint(font, tr("Write a message"), width));
    }
    // The request is cleared as it is read, so focus is asked for once. The call applies to the
    // next item, so nothing may be submitted between it and the field.
    if (std::exchange(state.composer_focus_request, false)) ImGui::SetKeyboardFocusHere();
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 2));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    const std::size_t before = state.composer_text.size();
    // The field edits the string in place, so a copy is needed to notice an edit that leaves the
    // length the same.
    const std::string kept = state.composer_text;
    // The size passed includes the terminator, hence capacity() + 1. When the text needs more, the
    // resize callback grows the string handed over as user data.
    ImGui::InputTextMultiline(COMPOSER_FIELD, state.composer_text.data(), state.composer_text.capacity() + 1,
                              ImVec2(width, field_height),
                              ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter,
                              composer_filter, &state.composer_text);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // The field itself knows no character limit. Cutting here, before the comparison and
    // composer_can_send, lets both see the text as it will stay.
    cut_to_chars(state.composer_text, room::CHAT_TEXT_CHARS);
    widgets::mark_item("mensaje", state.composer_text);
    flags.changed = state.composer_text.size() != before || state.composer_text != kept;
    // After the field: a key typed in the frame of its Enter is in the line.
    const bool can_send = composer_can_send(state);

    // The four buttons, bottom-aligned at the row's right.
    ImGui::SetCursorScreenPos(ImVec2(row.x + width + 2, row.y + row_height - BUTTON - (ROW_HEIGHT - BUTTON) / 2));
    const Response emoji = styled_button("emoji", ICON_EMOJI, tr("Emoji"), 1, BUTTON);
    flags.emoji = emoji_picker_ui(emoji);
    ImGui::SameLine();
    const Response image = styled_button("imagen", ICON_PICTURE, tr("Send an image  ·  you can also paste or drop it"), 1, BUTTON);
    dialogs::note_drawn_button("chat-imagen", {image.min, image.max, true});
    flags.image = image.clicked;
    ImGui::SameLine();
    flags.file = styled_button("archivo", ICON_ATTACH, tr("Send a file, up to 100 MB  ·  you can also drop it"), 1, BUTTON).clicked;
    ImGui::SameLine();
    ImGui::BeginDisabled(!can_send);
    flags.send = styled_button("enviar", ICON_SEND, tr("Send  ·  Enter"), can_send ? 3 : 1, BUTTON).clicked && can_send;
    ImGui::EndDisabled();
    // Enter counts only if the field was active at the start of the frame, so an Enter meant for
    // another item sends nothing.
    if (has_focus && enter && can_send) flags.send = true;
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + row_height));
    // Moving the cursor alone does not enlarge the group around the row; an empty item at the
    // bottom edge does, and the box is sized from that group.
    ImGui::Dummy(ImVec2(0, 0));
    ImGui::PopStyleVar();
    return flags;
}

// Draws one tile per picture and returns the id of the one whose remove button was clicked. The
// list is left alone here because the loop is still walking it; the caller erases.
std::optional<std::uint64_t> pending_pictures_ui(const std::vector<PendingPicture>& pictures, float width) {
    std::optional<std::uint64_t> removed;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImGuiID strip = ImGui::GetID("adjuntos");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const PendingPicture& picture = pictures[i];
        // Tiles wrap to a new row where the box ends.
        const std::size_t per_row = std::max<std::size_t>(1, static_cast<std::size_t>((width + 8) / (TILE + 8)));
        // A row of n tiles is 72n - 8 wide, which is why 8 is added before dividing: a width of
        // 280 gives 288 / 72 = 4, so tiles 0, 4 and 8 begin rows. At least one tile goes in each
        // row.
        if (i % per_row != 0) ImGui::SameLine(0, 8);
        else if (i > 0) ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
        // The item id comes from the picture's own id, not its index, so removing one tile does
        // not hand its hover or click state to the next.
        const Response tile = allocate(ImHashData(&picture.id, sizeof picture.id, strip), ImVec2(TILE, TILE), Sense::Hover);
        // A picture without a preview yet shows a spinner, and can be removed all the same.
        if (picture.preview) {
            draw->AddImageRounded(picture.preview->id(), tile.min, tile.max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 10);
        } else {
            draw->AddRectFilled(tile.min, tile.max, draw_color(theme::theme_color(slot::Surface2)), 10);
            paint_spinner(draw, tile.centre(), theme::theme_color(slot::Text3), 9);
        }
        if (!tile.hovered) continue;
        const ImVec2 centre(tile.max.x - 11, tile.min.y + 11);
        // The extra "quitar" seed keeps the button's id apart from the tile's, which hashes the
        // same picture id.
        const ImGuiID remove_id = ImHashData(&picture.id, sizeof picture.id, ImHashStr("quitar", 0, strip));
        const Response button = interact(remove_id, ImVec2(centre.x - 10, centre.y - 10), ImVec2(centre.x + 10, centre.y + 10), Sense::Click);
        draw->AddCircleFilled(centre, 10, draw_color(theme::theme_color(slot::Background)), 20);
        draw_text_centred(draw, font_for(gui::Family::Icons, 12), centre,
                          theme::theme_color(button.hovered ? slot::Text : slot::Text2), ICON_CLOSE);
        hover_text(button, tr("Remove"));
        if (button.clicked) removed = picture.id;
    }
    return removed;
}

// The toolkit's active field edits a buffer of its own and copies it over
// the composer's text every frame: a sent line leaves that buffer too, or it
// comes back. Its undo steps and the text Esc restores go with it, since
// they would point into text that is gone.
void empty_active_field(ImGuiID field_id) {
    // If another item is active, such as a clicked button, this field has no live buffer that
    // would be copied back.
    if (ImGui::GetActiveID() != field_id) return;
    ImGuiInputTextState* field = ImGui::GetInputTextState(field_id);
    if (!field) return;
    // The toolkit keeps the text twice, wide and as UTF-8; both lengths and both terminators must
    // go to zero together.
    field->CurLenW = field->CurLenA = 0;
    if (!field->TextW.empty()) field->TextW[0] = 0;
    if (!field->TextA.empty()) field->TextA[0] = 0;
    // One element is left for the terminator, so Esc restores an empty text.
    field->InitialTextA.resize(1);
    field->InitialTextA[0] = 0;
    // Needs the lengths already at zero: it pulls cursor and selection back into the text that is
    // left.
    field->CursorClamp();
    field->ScrollX = 0;
    ImStb::StbUndoState& undo = field->Stb.undostate;
    // Undo records fill their array from the front and redo records from the back, so 0 and the
    // full counts mean that both are empty.
    undo.undo_point = 0;
    undo.undo_char_point = 0;
    undo.redo_point = STB_TEXTEDIT_UNDOSTATECOUNT;
    undo.redo_char_point = STB_TEXTEDIT_UNDOCHARCOUNT;
}

// Sent items the host's allowance still holds back: what was written is
// not lost, only on its way.
void waiting_line_ui(std::size_t waiting, float width) {
    if (waiting == 0) return;
    const gui::FontId font = font_for(gui::Family::Proportional, 12);
    const std::string line =
        elide_to_width(font, tr_format("{count} waiting to send", {{"count", std::to_string(waiting)}}), width);
    draw_text(ImGui::GetWindowDrawList(), font, ImGui::GetCursorScreenPos(), theme::theme_color(slot::Text3), line);
    ImGui::Dummy(ImVec2(width, font.size + 2));
    widgets::mark_item("en-espera", line);
}

// Draws the reply line with its close button and returns whether that was clicked. The caller
// drops the reply target, since name and quote are still in use here.
bool reply_bar_ui(const std::string& name, const std::string& quote, float width) {
    const gui::FontId font = font_for(gui::Family::Proportional, 13);
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float height = ImGui::GetFrameHeight();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw_text(draw, font_for(gui::Family::Icons, 15), ImVec2(start.x, start.y + (height - 15) / 2),
              theme::theme_color(slot::Accent), ICON_REPLY);
    const float right = start.x + width;
    ImGui::SetCursorScreenPos(ImVec2(right - 26, start.y + (height - 26) / 2));
    const bool dismissed = styled_button("no-responder", ICON_CLOSE, tr("Don't reply  ·  Esc"), 1, 26).clicked;
    // The icon takes 22 on the left, the button 26 and a gap 6 on the right: a width of 300 leaves
    // 246 for the text.
    const float text_left = start.x + 22, text_width = right - 26 - 6 - text_left;
    // The quote of a picture message is the fixed text "[image]", swapped for a translated word
    // before display.
    const std::string shown = quote == "[image]" ? std::string(tr("Image")) : quote;
    std::string line = tr_format("Replying to {name}: {quote}", {{"name", name}, {"quote", shown}});
    // Breaks in the name or quote become spaces before the text is shortened, so the bar stays one
    // line high.
    line = text::replace_line_breaks(line, " ");
    draw_text(draw, font, ImVec2(text_left, start.y + (height - 18) / 2 + 1), theme::theme_color(slot::Text2),
              elide_to_width(font, line, std::max(text_width, 0.f)));
    ImGui::SetCursorScreenPos(ImVec2(start.x, start.y + height));
    ImGui::Dummy(ImVec2(0, 0));
    return dismissed;
}

}  // namespace

// Works in characters and turns the position into a byte offset only for the insertion. An
// insertion that does not fit whole is refused, so an emoji is never half added.
bool insert_into_composer(ImGuiID field_id, std::string& text, std::string_view insertion, std::size_t limit) {
    const std::size_t length = text::count_chars(text);
    if (length + text::count_chars(insertion) > limit) return false;
    ImGuiInputTextState* field = ImGui::GetInputTextState(field_id);
    // The kept cursor may lie beyond a text that has become shorter since, so it is held to the
    // current length.
    const std::size_t at = field ? std::min<std::size_t>(static_cast<std::size_t>(field->Stb.cursor), length) : length;
    std::size_t byte = 0;
    for (std::size_t chars = 0; byte < text.size(); ++byte) {
        // Continuation bytes have the form 10xxxxxx and start no character. In "éa" with at = 1
        // the walk counts é at byte 0, skips byte 1 and stops at byte 2. With at equal to the
        // length it ends at text.size(), which appends.
        if ((static_cast<unsigned char>(text[byte]) & 0xC0) == 0x80) continue;
        if (chars++ == at) break;
    }
    text.insert(byte, insertion);
    if (field) {
        const int cursor = static_cast<int>(at + text::count_chars(insertion));
        // Setting both selection ends to the cursor leaves nothing selected, so the next key does
        // not replace the insertion.
        field->Stb.cursor = field->Stb.select_start = field->Stb.select_end = cursor;
    }
    return true;
}

void chat_composer_ui(RoomScreenState& state, gui::GuiFrame& frame) {
    ImGui::PushID("redactor");
    typing_indicator_ui(typing_member_names(state));
    // Must be computed at the same level of the id stack as the field itself. A PushID added
    // around input_row_ui would break the focus test, the emoji insertion and the clearing after a
    // send.
    const ImGuiID field_id = ImGui::GetID(COMPOSER_FIELD);
    // Read before the field is drawn, because the field may give up focus on the very Escape or
    // click handled in this frame.
    const bool has_focus = ImGui::GetActiveID() == field_id;
    const bool enter = (key_pressed(frame.events, GLFW_KEY_ENTER, true) || key_pressed(frame.events, GLFW_KEY_KP_ENTER, true)) &&
                       !ImGui::GetIO().KeyShift;
    const ImGuiID active = ImGui::GetActiveID();
    // The last value tells the paste code that some other item is active, as opposed to none at
    // all.
    paste_clipboard_picture(state, PasteInput{frame.events, frame.focused, has_focus, active != 0 && !has_focus},
                            system_clipboard_pictures());
    // Done before the bar is drawn, so the reply disappears in the same frame.
    if (has_focus && state.reply_target && key_pressed(frame.events, GLFW_KEY_ESCAPE, false)) state.reply_target.reset();

    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (state.reply_target) {
        const std::string name = state.reply_target->slot == own_slot(state)
                                     ? std::string(tr("You"))
                                     : member_display_name(state.members, state.reply_target->slot);
        const ImVec2 top = ImGui::GetCursorScreenPos();
        const float width = ImGui::GetContentRegionAvail().x;
        // The background's height is known only after the content is laid out. The content goes
        // into channel 1, the fill afterwards into channel 0, and the merge puts the fill
        // underneath. Splits of one draw list cannot nest, so this one must be merged before the
        // composer box makes its own.
        draw->ChannelsSplit(2);
        draw->ChannelsSetCurrent(1);
        ImGui::SetCursorScreenPos(ImVec2(top.x + 10, top.y + 4));
        ImGui::BeginGroup();
        const bool dismissed = reply_bar_ui(name, state.reply_target->quote, width - 14);
        ImGui::EndGroup();
        const float bottom = ImGui::GetItemRectMax().y + 4;
        draw->ChannelsSetCurrent(0);
        draw->AddRectFilled(top, ImVec2(top.x + width, bottom), draw_color(theme::theme_color(slot::Surface2)), 10);
        draw->ChannelsMerge();
        ImGui::SetCursorScreenPos(ImVec2(top.x, bottom + 4));
        if (dismissed) state.reply_target.reset();
    }

    // The composer box, its fill drawn under what it holds.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    const float width = ImGui::GetContentRegionAvail().x;
    // 14 of padding on the left, where the content starts, and 6 on the right.
    const float inner = width - 14 - 6;
    draw->ChannelsSplit(2);
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top.x + 14, top.y + 6));
    ImGui::BeginGroup();
    if (!state.pending_pictures.empty()) {
        // The drawing loop is over by now, so erasing from the list is harmless to it.
        if (auto removed = pending_pictures_ui(state.pending_pictures, inner)) {
            auto& p = state.pending_pictures;
            p.erase(std::remove_if(p.begin(), p.end(), [&](const PendingPicture& x) { return x.id == *removed; }), p.end());
        }
        ImGui::Dummy(ImVec2(0, 4));
    }
    waiting_line_ui(chat::waiting_chat_items(state), inner);
    RowFlags flags = input_row_ui(state, inner, has_focus, enter);
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + 6;
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top, ImVec2(top.x + width, bottom), draw_color(theme::theme_color(slot::Surface)), 14);
    draw->AddRect(top, ImVec2(top.x + width, bottom),
                  draw_color(theme::theme_color(has_focus ? slot::LineStrong : slot::Line)), 14, 0, 1);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
    ImGui::Dummy(ImVec2(width, 0));

    // The dialogs run beside the frame; their answer comes on a later one.
    if (flags.image && !state.picture_dialog)
        state.picture_dialog = std::make_unique<platform::ImagePicker>(std::string(tr("Choose your profile picture")), std::string(tr("Images")));
    // While a dialog is open, further clicks on its button open no second one.
    if (flags.file && !state.file_dialog)
        state.file_dialog = std::make_unique<platform::ImagePicker>(platform::file_dialog_argv(std::string(tr("Send a file"))));
    // Polled each frame. An answer closes the dialog and frees the button; files are sent only if
    // the answer holds a value, so an empty one just ends it.
    if (state.picture_dialog)
        if (auto answer = state.picture_dialog->take()) {
            state.picture_dialog.reset();
            if (*answer) send_images_to_room(state, std::move(**answer));
        }
    if (state.file_dialog)
        if (auto answer = state.file_dialog->take()) {
            state.file_dialog.reset();
            if (*answer) send_files_to_room(state, std::move(**answer));
        }
    // On success the text has changed outside the field, so changed is set by hand for the typing
    // notices below.
    if (flags.emoji && insert_into_composer(field_id, state.composer_text, *flags.emoji, room::CHAT_TEXT_CHARS)) {
        state.composer_focus_request = true;
        flags.changed = true;
    } else if (flags.emoji) {
        // No room within the limit: the text stays as it is, but typing still goes back to the
        // field.
        state.composer_focus_request = true;
    }
    if (flags.changed) {
        // Text of white space alone counts as empty for the typing notices.
        const bool empty = text::trim_white_space(state.composer_text).empty();
        for (const room::TypingNotice& notice : typing_notice_step(state.typing_out, std::nullopt, empty, state.now()))
            send_to_host(state, wire::guest::Typing{notice.channel, notice.active});
    }
    if (flags.send) {
        send_composed_message(state);
        // Has to follow the send. On the Enter path the field is still active, and its own buffer
        // would bring the line back on the next frame.
        empty_active_field(field_id);
        // A click on the send button takes focus from the field; this returns it on the next
        // frame.
        state.composer_focus_request = true;
    }
    ImGui::PopID();
}

}  // namespace tolvenar::room_screen
