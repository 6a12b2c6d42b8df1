/*
 * Lays out file cards and picture previews in immediate mode: each call draws the current frame
 * and returns what was clicked in it, without acting on it. The card draws its content first,
 * measures it, and then paints the frame in a lower draw channel. Its body follows the download
 * stage, and a runnable file name adds a warning above the download button. A preview is a scaled
 * picture once one is decoded, and until then a fixed box with a spinner or an error text.
 */
#include "room_screen/chat/file_cards.h"

#include "i18n/i18n.h"
#include "room_screen/chat/chat_icons.h"
#include "room_screen/chat/chat_layout.h"
#include "room_screen/chat/file_heading.h"
#include "theme/theme_colors.h"
#include "widgets/buttons.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace tolvenar::room_screen::chat {

// Entries are lower case and carry no dot, because only the file name's side is lowered when
// comparing. The count must match the list: a spare slot would be an empty entry, and that would
// match a name ending in a dot.
const std::array<std::string_view, 52> RUNNABLE_FILE_EXTENSIONS{
    "exe", "com", "scr", "pif", "bat", "cmd", "ps1", "psm1", "vbs", "vbe", "js", "jse", "wsf",
    "wsh", "hta", "msi", "msp", "msix", "appx", "appinstaller", "jar", "lnk", "url", "reg", "cpl", "msc",
    "inf", "gadget", "application", "scf", "library-ms", "settingcontent-ms", "chm", "iso", "img", "vhd", "vhdx",
    "xll", "docm", "xlsm", "dll", "apk",
    // What runs on a Linux desktop: scripts, installers, images and launchers.
    "sh", "bash", "run", "bin", "appimage", "desktop", "deb", "rpm", "py", "pl"};

bool is_runnable_file_name(std::string_view name) {
    // Only the last dot counts: "x.exe.txt" has the extension "txt" and is not runnable. A name
    // ending in a dot has an empty extension, which matches no entry.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view extension = name.substr(dot + 1);
    return std::any_of(RUNNABLE_FILE_EXTENSIONS.begin(), RUNNABLE_FILE_EXTENSIONS.end(), [&](std::string_view known) {
        if (known.size() != extension.size()) return false;
        for (std::size_t i = 0; i < known.size(); ++i) {
            char c = extension[i];
            // Lowered by hand so that the locale plays no part. Bytes outside A to Z are compared
            // as they are.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != known[i]) return false;
        }
        return true;
    });
}

namespace {

constexpr float CARD_RADIUS = 10;
const ImVec2 CARD_PADDING(12, 10);

// A 12 px note wrapped at the available width, laid out straight from the
// text so that a steady frame allocates nothing.
void wrapped_note_label(std::string_view text, theme::Rgba color) {
    const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
    // At least 1, since ImGui takes a wrap width of 0 as no wrapping at all.
    const float width = std::max(1.f, ImGui::GetContentRegionAvail().x);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const char* end = text.data() + text.size();
    ImVec2 size = font.font ? font.font->CalcTextSizeA(font.size, FLT_MAX, width, text.data(), end) : ImVec2(0, 0);
    if (font.font)
        ImGui::GetWindowDrawList()->AddText(font.font, font.size, at, widgets::draw_color(color), text.data(), end, width);
    // Drawing into the draw list does not move the layout cursor; this reserves the measured
    // height so that the next item starts below the note.
    ImGui::Dummy(ImVec2(width, size.y));
}

std::optional<FileCardAction> download_button(const ChatFile& file) {
    widgets::TextButton button;
    button.text = std::string(tr("Download"));
    button.icon = ICON_DOWNLOAD;
    button.height = 30;
    button.kind = 1;
    if (widgets::text_button(button).clicked) return DownloadFile{file.item_id};
    return std::nullopt;
}

std::optional<FileCardAction> card_body(const ChatFile& file) {
    const bool runnable = is_runnable_file_name(file.file_name);
    // Shared by the offered and failed stages, so a retry shows the warning again.
    auto offered = [&]() -> std::optional<FileCardAction> {
        if (runnable) {
            wrapped_note_label(tr("It can run things on your PC. Open it only if you trust who sent it."),
                               theme::theme_color(theme::Warning));
            ImGui::Dummy(ImVec2(0, 4));
        }
        return download_button(file);
    };
    switch (file.download.stage) {
    case DownloadStage::OwnOffer:
        wrapped_note_label(tr("They can download it from your PC while you're in the room."),
                           theme::theme_color(theme::Text3));
        return std::nullopt;
    case DownloadStage::Failed:
        // The meaning of `detail` depends on the stage: the error text here, the path handed to
        // ShowFileInFolder once saved.
        wrapped_note_label(tr_format("Not downloaded: {error}", {{"error", file.download.detail}}),
                           theme::theme_color(theme::Danger));
        ImGui::Dummy(ImVec2(0, 4));
        return offered();
    case DownloadStage::Offered: return offered();
    case DownloadStage::Downloading: {
        widgets::TextButton button;
        button.text = std::string(tr("Downloading…"));
        button.height = 30;
        button.kind = 1;
        // Disabled, and its response is discarded, so the card cannot ask for a second download
        // while one is running.
        button.enabled = false;
        button.busy = true;
        (void)widgets::text_button(button);
        return std::nullopt;
    }
    case DownloadStage::Saved: {
        widgets::TextButton button;
        button.text = std::string(tr("Show in folder"));
        button.icon = ICON_FOLDER;
        button.height = 30;
        button.kind = 2;
        if (widgets::text_button(button).clicked) return ShowFileInFolder{file.download.detail};
        return std::nullopt;
    }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileCardAction> file_offer_card_ui(const ChatFile& file) {
    // The item's id keeps the equal widgets of two cards apart. PushID takes no 64-bit integer,
    // hence the detour through a pointer that is never read.
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(file.item_id)));
    ImGui::Dummy(ImVec2(0, 4));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    // The width inside the padding. A column of 600 gives 320 and a card 344 wide, a column of 200
    // gives 176 and a card that fills it, and one narrower than the padding gives 0.
    const float content =
        std::max(0.f, std::min(ImGui::GetContentRegionAvail().x - 2 * CARD_PADDING.x, FILE_CARD_WIDTH));
    // The frame goes under the content once its height is known.
    draw->ChannelsSplit(2);
    // Content goes to channel 1 and the frame to channel 0, which the merge puts underneath.
    // Channels do not nest, so nothing drawn in between may split this draw list again.
    draw->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(top_left.x + CARD_PADDING.x, top_left.y + CARD_PADDING.y));
    ImGui::BeginGroup();
    std::optional<FileCardAction> action;
    {
        const ScopedContentWidth width(content);
        file_card_heading_ui(file);
        ImGui::Dummy(ImVec2(0, 8));
        action = card_body(file);
    }
    ImGui::EndGroup();
    // EndGroup has just made the group the last item, so its rectangle gives the bottom of the
    // content. Any item added in between would change what is read here.
    const ImVec2 bottom_right(top_left.x + content + 2 * CARD_PADDING.x, ImGui::GetItemRectMax().y + CARD_PADDING.y);
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(top_left, bottom_right, widgets::draw_color(theme::theme_color(theme::Surface2)), CARD_RADIUS);
    draw->AddRect(top_left, bottom_right, widgets::draw_color(theme::theme_color(theme::Line)), CARD_RADIUS, 0, 1);
    draw->ChannelsMerge();
    ImGui::SetCursorScreenPos(ImVec2(top_left.x, bottom_right.y));
    // Leaves a gap below the card and, being as wide as the frame, also makes the last item's
    // width the card's outer width.
    ImGui::Dummy(ImVec2(bottom_right.x - top_left.x, 4));
    ImGui::PopID();
    return action;
}

PreviewSize picture_preview_size(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    // The tightest of the three limits wins, and the 1 forbids enlarging. A picture of 1000 by 400
    // gives 0.26, 0.5 and 1, so it is shown at 260 by 104.
    const float k = std::min({260.f / static_cast<float>(width), 200.f / static_cast<float>(height), 1.f});
    return {std::round(static_cast<float>(width) * k), std::round(static_cast<float>(height) * k)};
}

bool chat_picture_preview_ui(const ChatImage& image) {
    ImGui::Dummy(ImVec2(0, 4));
    bool clicked = false;
    ImGui::PushID(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(image.item_id)));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    if (image.picture && *image.picture) {
        const PreviewSize size = picture_preview_size(image.picture->width(), image.picture->height());
        const widgets::Response r =
            widgets::allocate(ImGui::GetID("imagen"), ImVec2(size.width, size.height), widgets::Sense::Click);
        // The space is allocated whether or not it is visible; only the painting is skipped, so
        // the list keeps its height while scrolling.
        if (r.visible)
            draw->AddImageRounded(image.picture->id(), r.min, r.max, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 10);
        if (r.hovered) {
            // The toolkit has no magnifier cursor; the hand says it opens.
            widgets::pointing_hand(r);
            widgets::hover_text(r, tr("Click to see it whole"));
        }
        clicked = r.clicked;
    } else {
        // Loading and failure share one size, so a failure does not shift the list. The box senses
        // hovering only, and `clicked` stays false.
        const widgets::Response r = widgets::allocate(ImGui::GetID("imagen"), ImVec2(180, 110), widgets::Sense::Hover);
        if (r.visible) {
            draw->AddRectFilled(r.min, r.max, widgets::draw_color(theme::theme_color(theme::Surface2)), 10);
            const theme::Rgba color = theme::theme_color(theme::Text3);
            if (image.failed) {
                const gui::FontId font = widgets::font_for(gui::Family::Proportional, 12);
                const std::string_view text = tr("The image could not be opened");
                if (font.font) {
                    // Leaves 8 px free on either side of the text.
                    const float wrap = r.width() - 16;
                    const char* end = text.data() + text.size();
                    const ImVec2 size = font.font->CalcTextSizeA(font.size, FLT_MAX, wrap, text.data(), end);
                    const ImVec2 at(std::round(r.centre().x - size.x / 2), std::round(r.centre().y - size.y / 2));
                    draw->AddText(font.font, font.size, at, widgets::draw_color(color), text.data(), end, wrap);
                }
            } else {
                widgets::paint_spinner(draw, r.centre(), color, 9);
            }
        }
    }
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0, 4));
    return clicked;
}

}  // namespace tolvenar::room_screen::chat
