// The community dialogs' frame and rows on a window-less toolkit, the
// sections' tables, and a chosen picture file made into the community's.
#include "community_editor/dialog_rows.h"
#include "community_editor/editor_sections.h"
#include "community_editor/editor_window.h"
#include "communities/editor/community_editing.h"
#include "communities/editor/community_picture.h"
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "platform/temp_home_for_tests.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "widgets/headless_gui.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <random>

namespace tolvenar::community_editor {
namespace {

// An index into ImGui's KeysDown array. SetUp maps ImGuiKey_Escape to it, so a test presses Escape
// by setting that entry.
constexpr int ESCAPE_KEY = 256;

// Draws dialogs frame by frame and reads back what the drawing recorded: buttons by their mark,
// and the rectangle of the last dialog window. Both records outlast a frame, so SetUp clears them
// to keep one test from reading what another drew.
class CommunityDialogFrame : public widgets::testing::HeadlessGui {
protected:
    void SetUp() override {
        HeadlessGui::SetUp();
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = ESCAPE_KEY;
        room_screen::dialogs::forget_drawn_buttons();
        forget_community_dialog_window();
    }
    // One call is one frame. The dialog keeps no answer between calls, so after a cancel the next
    // call simply draws it open again.
    std::uint8_t draw_confirm() {
        std::uint8_t result = CONFIRM_OPEN;
        frame([&] { result = confirm_dialog("salir-comunidad", "Leave Amigos?", "You'll stop seeing it.", "Leave"); });
        return result;
    }
    // Three idle frames let the layout come to rest before positions are read, and show that the
    // dialog does not answer itself.
    void settle() {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(draw_confirm(), CONFIRM_OPEN);
    }
    ImVec2 button(std::string_view mark) {
        const auto drawn = room_screen::dialogs::drawn_button(mark);
        EXPECT_TRUE(drawn) << mark;
        // A missing button has already failed the expectation; the origin is returned so that the
        // empty optional is not dereferenced.
        return drawn ? drawn->centre() : ImVec2(0, 0);
    }
};

TEST_F(CommunityDialogFrame, ConfirmationWidthFollowsTheWindow) {
    struct Row {
        float screen, width;
    };
    // A narrow, a wide and a middling screen. With the margins, the windows measure 288, 488 and
    // 384 px.
    for (const Row row : {Row{300, 240}, Row{2000, 440}, Row{400, 336}}) {
        SCOPED_TRACE(row.screen);
        ImGui::GetIO().DisplaySize = ImVec2(row.screen, 700);
        settle();
        const auto& drawn = last_community_dialog_window();
        ASSERT_TRUE(drawn);
        // The content width plus the 24 px margins.
        EXPECT_FLOAT_EQ(drawn->max_x - drawn->min_x, row.width + 48);
    }
}

TEST_F(CommunityDialogFrame, EscapeAndOutsideClicksCancelUnlessAButtonWasChosen) {
    settle();
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = true;
    EXPECT_EQ(draw_confirm(), CONFIRM_CANCELLED);
    // Escape is released and the dialog settles again, so the key cannot be what cancels the
    // outside click below.
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = false;
    settle();

    // A click on the dimmed area.
    pointer(ImVec2(5, 5), false);
    EXPECT_EQ(draw_confirm(), CONFIRM_OPEN);
    pointer(ImVec2(5, 5), true);
    std::uint8_t outside = draw_confirm();
    pointer(ImVec2(5, 5), false);
    // The cancel may come with the press or with the release; the second frame is drawn only if
    // the press left the dialog open.
    if (outside == CONFIRM_OPEN) outside = draw_confirm();
    EXPECT_EQ(outside, CONFIRM_CANCELLED);
    settle();

    // Confirm and Escape in one frame: the button wins.
    const ImVec2 confirm = button("confirmar");
    pointer(confirm, false);
    EXPECT_EQ(draw_confirm(), CONFIRM_OPEN);
    pointer(confirm, true);
    std::uint8_t both = draw_confirm();
    // When the press alone does not confirm, the button answers on release, so Escape goes down in
    // the very frame of the release and both reach the dialog together.
    if (both == CONFIRM_OPEN) {
        pointer(confirm, false);
        ImGui::GetIO().KeysDown[ESCAPE_KEY] = true;
        both = draw_confirm();
    }
    ImGui::GetIO().KeysDown[ESCAPE_KEY] = false;
    EXPECT_EQ(both, CONFIRM_CONFIRMED);
}

TEST_F(CommunityDialogFrame, ContinueNeedsMoreThanWhiteSpace) {
    struct Row {
        const char* text;
        bool enabled;
    };
    // The last row has white space around a letter: what is left after trimming decides, not the
    // raw length.
    for (const Row row : {Row{"", false}, Row{" \n\t ", false}, Row{" x ", true}}) {
        SCOPED_TRACE(row.text);
        bool submit = false, open = true;
        frame([&] { continue_buttons(row.text, submit, open); });
        const auto drawn = room_screen::dialogs::drawn_button("unirse-continuar");
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->enabled, row.enabled);
        EXPECT_GE(drawn->max.x - drawn->min.x, WIDE_BUTTON_MIN);
        EXPECT_FLOAT_EQ(drawn->max.y - drawn->min.y, ROW_HEIGHT);
    }
}

TEST_F(CommunityDialogFrame, OwnerKeyRowCopiesAndFlips) {
    bool open = true, shown = false, copied = false;
    // A click may draw several frames, so `copied` gathers their results. The call stands left of
    // the || because on the right it would be skipped, and the row not drawn, once `copied` is
    // true.
    const auto draw = [&] { frame([&] { copied = owner_key_buttons(open, shown) || copied; }); };
    draw();
    click(button("llave-mostrar"), draw);
    EXPECT_TRUE(shown);
    // The button is looked up again for each click: its label has changed from Show to Hide, which
    // can shift the right-aligned row.
    click(button("llave-mostrar"), draw);
    EXPECT_FALSE(shown);
    EXPECT_TRUE(open);
    EXPECT_FALSE(copied);
    const auto copy = room_screen::dialogs::drawn_button("llave-copiar");
    ASSERT_TRUE(copy);
    EXPECT_GE(copy->max.x - copy->min.x, WIDE_BUTTON_MIN);
    click(copy->centre(), draw);
    EXPECT_TRUE(copied);
    EXPECT_FALSE(open);
}

// Compares the height taken by the channel list on a tall and on a short screen. Rows that are out
// of view must still take up exactly their own height, or the content below them would jump while
// scrolling.
TEST_F(CommunityDialogFrame, ListRowsOutOfViewKeepTheirSpace) {
    communities::CommunityDraft draft = communities::new_community_draft();
    draft.name = "Amigos";
    draft.is_owner = true;
    for (int i = 0; i < 10; ++i) {
        communities::add_draft_channel(draft);
        draft.channels.back().name = "canal " + std::to_string(i);
        // Rows of both heights: voice rows have no retention line.
        draft.channels.back().kind = static_cast<std::uint8_t>(i % 2 == 0 ? 2 : 0);
    }
    for (int i = 0; i < 6; ++i) communities::add_draft_role(draft);
    // From the button above the channels to the one below them, on a screen
    // that shows every row and on one that shows few, after a few frames.
    const auto channels_span = [&](float screen_height) {
        ImGui::GetIO().DisplaySize = ImVec2(1000, screen_height);
        float span = 0;
        for (int i = 0; i < 4; ++i) {
            // Without this, a button recorded in an earlier frame could pass for one drawn in this
            // frame.
            room_screen::dialogs::forget_drawn_buttons();
            frame([&] { EXPECT_EQ(community_editor_window(draft, EditorMode::Edit), EDITOR_OPEN); });
            const auto above = room_screen::dialogs::drawn_button("anadir-canal");
            const auto below = room_screen::dialogs::drawn_button("anadir-rol");
            EXPECT_TRUE(above && below);
            // Each pass overwrites the span, so the fourth frame is the one that counts.
            if (above && below) span = below->min.y - above->min.y;
        }
        return span;
    };
    const float whole = channels_span(4000);
    // Ten rows of more than 36 px on average: the reference span must really contain the rows
    // before other spans are compared with it.
    EXPECT_GT(whole, 10 * 36.f);
    EXPECT_EQ(channels_span(600), whole);
    // A row drawn again after its text changed takes its place again.
    draft.channels.back().name = "otro";
    EXPECT_EQ(channels_span(600), whole);
}

TEST(CommunityEditorSections, RetentionLabelsAndNotes) {
    struct Row {
        std::uint32_t hours;
        const char* label;
        const char* note;
    };
    // 168 hours are 7 days and 720 are 30. Zero means nothing is stored and the largest 32-bit
    // value means no end, while 5 stands for a number without a label of its own, which gets the
    // vague wording.
    const Row rows[] = {
        {0, "Live only", "Live: messages are not stored anywhere. You only see them while you're in the community."},
        {1, "1 hour", "Messages are kept on the members' PCs, encrypted, for 1 hour, and then they are deleted."},
        {24, "1 day", "Messages are kept on the members' PCs, encrypted, for 1 day, and then they are deleted."},
        {168, "1 week", "Messages are kept on the members' PCs, encrypted, for 1 week, and then they are deleted."},
        {720, "1 month", "Messages are kept on the members' PCs, encrypted, for 1 month, and then they are deleted."},
        {0xFFFF'FFFF, "Always", "Messages are kept on the members' PCs, encrypted, until someone deletes them."},
        {5, "A while", "Messages are kept on the members' PCs, encrypted, for a while, and then they are deleted."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hours);
        EXPECT_EQ(retention_label(row.hours), row.label);
        EXPECT_EQ(retention_note(row.hours), row.note);
    }
}

TEST(CommunityEditorSections, PermissionChipsTablesAndColours) {
    std::uint32_t all = 0;
    std::uint32_t previous = 0;
    for (const PermissionChip& chip : PERMISSION_CHIPS) {
        // Starting from 0, a strict rise also rules out an empty or repeated bit.
        EXPECT_GT(chip.bit, previous);  // in bit order
        previous = chip.bit;
        all |= chip.bit;
    }
    // Together the chips must cover the full set of permissions, so a permission added without a
    // chip fails here.
    EXPECT_EQ(all, communities::ALL_PERMISSIONS);
    EXPECT_STREQ(PERMISSION_CHIPS[0].label, "Manage channels");
    EXPECT_STREQ(PERMISSION_CHIPS[3].label, "Edit the board");
    // Out-of-range indexes show the first entry.
    EXPECT_EQ(community_colour(9).r, community_colour(0).r);
    EXPECT_EQ(community_colour(1).r, 0x5C);
    EXPECT_STREQ(community_icon_glyph(200), community_icon_glyph(0));
    EXPECT_STREQ(role_icon_glyph(16), role_icon_glyph(0));
}

class CommunityPictureFiles : public tolvenar::testing::TempHome {
protected:
    // Makes a picture with ImageMagick's convert, which must be installed. The arguments reach the
    // shell as they are, so they may hold several words; the path is put in single quotes and must
    // not contain one.
    std::filesystem::path made(const std::string& name, const std::string& convert_args) {
        const std::filesystem::path path = root() / name;
        const std::string command = "convert " + convert_args + " '" + path.string() + "' 2>/dev/null";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    communities::CommunityDraft draft_with_old_picture() {
        communities::CommunityDraft draft;
        // Just the first bytes of a JPEG: the tests only compare them with what the draft holds
        // afterwards.
        draft.picture = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0x01};
        return draft;
    }
};

TEST_F(CommunityPictureFiles, ChosenFilesBecomeASmallJpegOrKeepTheOldPicture) {
    const std::filesystem::path photo = made("foto.jpg", "-size 4000x3000 plasma:red-blue");
    // Random noise compresses badly, so even at 96 by 96 its JPEG stays over the limit.
    const std::filesystem::path noise = made("ruido.png", "-size 96x96 xc:gray +noise Random");
    const std::filesystem::path text = root() / "nota.png";
    write_bytes(text, "esto no es una imagen");
    const std::filesystem::path fifo = root() / "tuberia.png";
    // Opening a FIFO to read normally waits for a writer, so code that opened it like a regular
    // file would hang here instead of reporting an error.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::filesystem::path huge = root() / "enorme.png";
    {
        // The enclosing braces close the stream, so the byte is written out before the file is
        // used.
        std::ofstream out(huge, std::ios::binary);
        out.seekp(static_cast<std::streamoff>(communities::MAX_COMMUNITY_PICTURE_FILE));
        out.put('\0');  // one byte over, sparse
    }

    {
        communities::CommunityDraft draft = draft_with_old_picture();
        // An error left from an earlier choice has to vanish once a picture is accepted.
        draft.error = "Old";
        apply_picture_file(draft, photo);
        ASSERT_TRUE(draft.picture);
        EXPECT_FALSE(draft.error);
        EXPECT_LE(draft.picture->size(), communities::MAX_COMMUNITY_JPEG);
        ASSERT_GE(draft.picture->size(), 3u);
        EXPECT_EQ((*draft.picture)[0], 0xFF);
        EXPECT_EQ((*draft.picture)[1], 0xD8);
        EXPECT_EQ((*draft.picture)[2], 0xFF);
        auto decoded = pictures::decode_picture(*draft.picture, pictures::DecodeLimits{});
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 96);
        EXPECT_EQ(decoded->height, 96);
    }
    struct Row {
        const char* name;
        std::filesystem::path path;
        const char* error;
    };
    const Row rows[] = {
        {"not an image", text, "The image could not be read"},
        {"noise", noise, "The image is too big"},
        {"fifo", fifo, "The image could not be read"},
        {"over 32 MiB", huge, "The image is too large (32 MB maximum)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        communities::CommunityDraft draft = draft_with_old_picture();
        const auto old = draft.picture;
        apply_picture_file(draft, row.path);
        EXPECT_EQ(draft.picture, old);
        ASSERT_TRUE(draft.error);
        EXPECT_EQ(*draft.error, row.error);
    }
}

}  // namespace
}  // namespace tolvenar::community_editor
