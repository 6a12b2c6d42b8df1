/*
 * Single-line text entry on a caller's std::string, with a limit counted in characters and not
 * bytes. text_field paints the box and its border, places line_edit inside the margins and then
 * claims the whole box in the layout. line_edit runs the toolkit's input, whose edit_callback
 * resizes the string and cuts each edit to the limit. keep_text_on_escape stands apart: it changes
 * what the toolkit restores on Escape, so it has to run before the field is drawn in that frame.
 */
#include "widgets/text_field.h"

#include "theme/theme_style.h"
#include "widgets/dialog_frame.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>

namespace tolvenar::widgets {

namespace {

constexpr float FIELD_RADIUS = 10;
constexpr float FIELD_MARGIN_X = 12, FIELD_MARGIN_Y = 11;

// Reaches edit_callback through UserData. It lives on line_edit's stack, and `text` must be the
// same string whose buffer the input was given.
struct EditLimit {
    std::string* text;
    std::size_t max_characters;
};

// In UTF-8 the bytes after a character's first have the form 10xxxxxx.
bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset of the character at `limit`, or the length when there are fewer.
int limit_offset(const char* text, int length, std::size_t limit) {
    std::size_t characters = 0;
    for (int i = 0; i < length; ++i) {
        if (continuation_byte(text[i])) continue;
        // The count is compared before it grows, so this stops at the first byte of the character
        // after the last one kept and never splits one. "año" is the bytes 61 C3 B1 6F: with a
        // limit of 2, B1 is skipped and 6F answers offset 3, which keeps "añ".
        if (characters++ == limit) return i;
    }
    return length;
}

int edit_callback(ImGuiInputTextCallbackData* data) {
    auto* limit = static_cast<EditLimit*>(data->UserData);
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        limit->text->resize(static_cast<std::size_t>(data->BufTextLen));
        // The resize may have moved the string's storage, so the toolkit needs the new address
        // before it copies the text in.
        data->Buf = limit->text->data();
    } else if (data->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
        // Cut inside the edit, so the toolkit's own copy of the text is cut
        // too and the cursor stays where the kept text ends.
        const int keep = limit_offset(data->Buf, data->BufTextLen, limit->max_characters);
        // The cut is at the end of the text, not at the cursor: with a limit of 5, typing x before
        // "abcde" leaves "xabcd".
        if (keep < data->BufTextLen) data->DeleteChars(keep, data->BufTextLen - keep);
    }
    return 0;
}

// The toolkit draws a label beside an edit unless it is hidden behind "##".
std::string hidden_label(std::string_view id) {
    // Names with and without the prefix give the same label, so "nombre" and "##nombre" are one id
    // within a window.
    if (id.starts_with("##")) return std::string(id);
    std::string label = "##";
    label += id;
    return label;
}

}  // namespace

void cut_to_characters(std::string& text, std::size_t limit) {
    text.resize(static_cast<std::size_t>(limit_offset(text.data(), static_cast<int>(text.size()), limit)));
}

TextEditResponse line_edit(std::string_view id, std::string& text, std::string_view hint, float width, float height,
                           gui::FontId font, std::size_t max_characters, LongText long_text) {
    // A text set from outside (a pasted invite handed over) obeys the limit too.
    if (long_text == LongText::Cut) cut_to_characters(text, max_characters);
    // The toolkit wants null-terminated strings, which a string_view does not promise.
    const std::string id_text = hidden_label(id), hint_text(hint);
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    // Centres the line in the height: 36 with a font of 14 pads 11 above and below. text_field
    // passes the font's own size, which pads nothing.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, std::max(0.f, (height - font.size) / 2)));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0);
    if (font.font) ImGui::PushFont(font.font);
    ImGui::SetNextItemWidth(width);
    // The limit holds for edits whatever `long_text` says: a longer text left uncut above stays
    // whole until the first edit, which cuts it.
    EditLimit limit{&text, max_characters};
    TextEditResponse out;
    // With EnterReturnsTrue the result reports Enter and not a change, so changes are read from
    // IsItemEdited below.
    out.entered = ImGui::InputTextWithHint(
        id_text.c_str(), hint_text.c_str(), text.data(), text.capacity() + 1,
        ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackEdit | ImGuiInputTextFlags_EnterReturnsTrue,
        edit_callback, &limit);
    if (font.font) ImGui::PopFont();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    // These queries describe the last item submitted, so no other item may come between the input
    // and here.
    out.changed = ImGui::IsItemEdited();
    out.has_focus = ImGui::IsItemActive();
    out.gained_focus = ImGui::IsItemActivated();
    out.lost_focus = ImGui::IsItemDeactivated();
    out.response.id = ImGui::GetItemID();
    out.response.min = ImGui::GetItemRectMin();
    out.response.max = ImGui::GetItemRectMax();
    out.response.visible = ImGui::IsItemVisible();
    out.response.hovered = ImGui::IsItemHovered();
    out.response.changed = out.changed;
    return out;
}

TextEditResponse text_field(std::string_view id_salt, std::string& text, std::string_view hint,
                            std::size_t max_characters, LongText long_text) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const ImVec2 at = window->DC.CursorPos;
    // At least 25, so that 1 is left for the edit after both margins; the toolkit would read a
    // negative item width as a distance from the right edge.
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2 * FIELD_MARGIN_X + 1);
    const gui::FontId font = font_for(gui::Family::Proportional, 14);
    const float line_height = font.size;
    const ImVec2 end(at.x + width, at.y + line_height + 2 * FIELD_MARGIN_Y);
    // The border follows the focus the field had when the frame began: the
    // frame goes under the edit, and the card it may sit in has already
    // split the draw list.
    const ImGuiID id = window->GetID(hidden_label(id_salt).c_str());
    // The edit does not exist yet in this frame; the ids match because line_edit passes the same
    // hidden label under the same id stack.
    const bool focused = ImGui::GetActiveID() == id;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, end, draw_color(theme::Field), FIELD_RADIUS);
    draw->AddRect(at, end, draw_color(focused ? theme::LineStrong : theme::Line), FIELD_RADIUS, 0, 1);
    ImGui::SetCursorScreenPos(ImVec2(at.x + FIELD_MARGIN_X, at.y + FIELD_MARGIN_Y));
    // The toolkit draws the hint in its disabled text colour.
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, draw_color(theme::Text3));
    TextEditResponse out =
        line_edit(id_salt, text, hint, width - 2 * FIELD_MARGIN_X, line_height, font, max_characters, long_text);
    ImGui::PopStyleColor();
    ImGui::SetCursorScreenPos(at);
    // Reserves the whole box, margins included, so the next widget starts below it. It also
    // becomes the last item, so a caller's item queries afterwards see the box and not the edit.
    ImGui::Dummy(ImVec2(width, end.y - at.y));
    out.response.min = at;
    out.response.max = end;
    return out;
}

// On Escape the toolkit puts back the text the field had when it gained focus. Overwriting that
// saved copy with the current text makes the restore change nothing.
void keep_text_on_escape() {
    if (!escape_pressed()) return;
    ImGuiInputTextState* field = ImGui::GetInputTextState(ImGui::GetActiveID());
    if (!field || field->TextW.Size == 0) return;
    const ImWchar* begin = field->TextW.Data;
    const ImWchar* end = begin + field->CurLenW;
    const int bytes = ImTextCountUtf8BytesFromStr(begin, end);
    // One byte more for the terminator; an emptied field saves just that, so it stays empty.
    field->InitialTextA.resize(bytes + 1);
    ImTextStrToUtf8(field->InitialTextA.Data, bytes + 1, begin, end);
}

}  // namespace tolvenar::widgets
