/*
 * Checks the extension rule and the preview sizes as plain functions, and the card's outer width
 * by laying it out in headless frames inside a column of known width.
 */
#include "room_screen/chat/file_cards.h"

#include "widgets/headless_gui.h"

#include <gtest/gtest.h>

#include <imgui_internal.h>

namespace tolvenar::room_screen::chat {
namespace {

TEST(FileCards, RunnableNames) {
    struct Row {
        const char* name;
        bool runnable;
    };
    // Covers mixed case, a missing dot, an empty extension, an extension hidden before the last
    // dot, and a letter outside ASCII that must not be folded to E.
    const Row rows[] = {
        {"setup.EXE", true},        {"Setup.MSI", true},     {"archive.tar.gz", false}, {"ends-in-a-dot.", false},
        {"no extension", false},    {"install.sh", true},    {"tool.AppImage", true},   {"app.desktop", true},
        {"pkg.deb", true},          {"pkg.rpm", true},       {"run.py", true},          {"x.pl", true},
        {"a.bash", true},           {"b.run", true},         {"c.bin", true},           {"photo.jpg", false},
        {"exe", false},             {"x.library-ms", true},  {"x.exe.txt", false},      {"x.ÉXE", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_runnable_file_name(row.name), row.runnable);
    }
    // Catches an entry written with a capital letter or a leading dot, as neither could ever
    // match.
    for (std::string_view extension : RUNNABLE_FILE_EXTENSIONS) {
        SCOPED_TRACE(std::string(extension));
        EXPECT_TRUE(is_runnable_file_name("file." + std::string(extension)));
    }
}

TEST(FileCards, PreviewFitsWithoutEnlarging) {
    EXPECT_EQ(picture_preview_size(100, 50), (PreviewSize{100, 50}));
    // Here the width is the tighter limit, 260 / 2000 = 0.13 against 200 / 1000 = 0.2; in the next
    // case it is the height, 200 / 2000 = 0.1.
    EXPECT_EQ(picture_preview_size(2000, 1000), (PreviewSize{260, 130}));
    EXPECT_EQ(picture_preview_size(500, 2000), (PreviewSize{50, 200}));
    EXPECT_EQ(picture_preview_size(0, 10), (PreviewSize{}));
}

class FileCardFrames : public widgets::testing::HeadlessGui {
protected:
    // The card's outer width in a column of the given width, and whether a
    // download button (or any other clickable widget) was laid out.
    float card_width(const ChatFile& file, float column) {
        float width = 0;
        frame([&] {
            // A child without a border has no window padding, so the card is offered the full
            // column; without a scrollbar nothing is taken off it either.
            ImGui::BeginChild("columna", ImVec2(column, 600), false, ImGuiWindowFlags_NoScrollbar);
            ImGui::SetCursorPos(ImVec2(0, 0));
            (void)file_offer_card_ui(file);
            // The card ends with a spacer of its outer width, which is the last item at this
            // point. It must be read before EndChild.
            width = ImGui::GetItemRectSize().x;
            ImGui::EndChild();
        });
        return width;
    }
};

TEST_F(FileCardFrames, CardIs320WideInAWidePanelAndNarrowerInANarrowOne) {
    ChatFile file;
    file.file_name = "holiday-photos-2024-summer.zip";
    file.size = 5'500'000;
    file.download = FileDownloadState{DownloadStage::Offered, {}};
    // The content stops at 320 and the 12 px padding on both sides adds 24. In the narrow column
    // the content shrinks to 176 instead.
    EXPECT_FLOAT_EQ(card_width(file, 600), 320 + 24);
    EXPECT_FLOAT_EQ(card_width(file, 200), 200);
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
