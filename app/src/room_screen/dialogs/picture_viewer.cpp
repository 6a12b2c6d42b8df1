// A chat picture shown large with its author, "Save" and "Report". The
// save dialog is a program of its own; its answer is picked up by a later
// frame and the picture's bytes are written unchanged.
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/picture_viewer.h"
#include "room_screen/dialogs/report.h"
#include "room_screen/people_icons.h"
#include "room_screen/shared_operations.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tolvenar::room_screen {

// The broken-down time goes into a local struct through localtime_r, so no shared static buffer is
// involved. strftime returns the length without the terminator, here 9 + 8 + 1 + 6 + 4 = 28
// characters, well inside the 64. Two saves within the same second are offered the same name.
std::string saved_picture_name(task::WallTime now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "Tolvenar-%Y%m%d-%H%M%S.jpg", &local);
    return std::string(text, n);
}

// A 1808 × 640 picture on a 1000 × 800 screen has 904 × 640 to fill: the ratios are 0.5 and 1, so
// it shows at 904 × 320 in a window 904 wide. A 100 × 50 picture keeps scale 1 and its window
// stays at 260.
PictureFit fit_viewer_picture(float screen_width, float screen_height, float picture_width, float picture_height) {
    const float available_width = std::max(screen_width - 96, 120.f);
    const float available_height = std::max(screen_height - 160, 120.f);
    PictureFit fit;
    // Keeps the divisions below away from zero; the caller gets the defaults, a picture of no size
    // in a window 260 wide.
    if (picture_width <= 0 || picture_height <= 0) return fit;
    fit.scale = std::min({available_width / picture_width, available_height / picture_height, 1.f});
    fit.width = picture_width * fit.scale;
    fit.height = picture_height * fit.scale;
    fit.window_width = std::max(fit.width, 260.f);
    return fit;
}

std::optional<std::string> write_picture_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Plain read-write permissions: a saved picture is never a program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return std::string(std::strerror(errno));
    std::size_t written = 0;
    // One write may take fewer bytes than it was given, so the loop goes on from what has been
    // written. Empty input skips the loop and leaves an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // Interrupted by a signal before anything was written: the same range is tried again.
            if (errno == EINTR) continue;
            // The text is made before close, which may set errno itself.
            const std::string error = std::strerror(errno);
            ::close(fd);
            return error;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only on closing, so an error here counts as a failed
    // save too.
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

void take_picture_save(RoomScreenState& state) {
    if (!state.picture_save) return;
    // The answer has two layers: an empty outer one means the dialog is still open and a later
    // frame must ask again, an empty inner one means the user chose no path.
    auto answer = state.picture_save->dialog->take();
    if (!answer) return;
    // The bytes are moved out first because the reset destroys the record that holds them.
    // Emptying picture_save also lets the next click on "Save" start a dialog, even when this
    // write fails.
    const SharedBytes bytes = std::move(state.picture_save->bytes);
    state.picture_save.reset();
    if (!*answer || !bytes) return;  // cancelled
    if (auto error = write_picture_file(**answer, *bytes))
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("The image could not be saved: {error}", {{"error", *error}}));
}

namespace dialogs {

namespace {

using theme::theme_color;

constexpr const char* ICON_CLOSE_GLYPH = tolvenar::icons::X;
constexpr const char* ICON_DOWNLOAD = tolvenar::icons::DOWNLOAD_SIMPLE;

// The returned pointer leads into state.chat and holds only until that list changes, so the viewer
// keeps the item's id and searches anew on each call.
const ChatImage* find_picture(const RoomScreenState& state, std::uint64_t id) {
    for (const ChatItem& item : state.chat)
        if (const auto* image = std::get_if<ChatImage>(&item); image && image->item_id == id) return image;
    return nullptr;
}

// Clicks are only noted while the row is drawn; picture_viewer_ui acts on them once the dialog has
// been ended.
struct ViewerRequests {
    bool close = false;
    bool save = false;
    bool report = false;
};

void picture_viewer_buttons_ui(std::string_view author, bool reportable, ViewerRequests& requests) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const gui::FontId name_font = widgets::font_for(gui::Family::Medium, 14);
    const ImVec2 name_size = widgets::text_size(name_font, author);
    // Centres the name in the 32-high row: text 18 high starts 7 below the top.
    widgets::draw_text(ImGui::GetWindowDrawList(), name_font, ImVec2(at.x, at.y + (32 - name_size.y) / 2),
                       theme_color(theme::Text), author);
    // The buttons from the right edge leftwards.
    widgets::TextButton save;
    save.text = std::string(tr("Save"));
    save.icon = ICON_DOWNLOAD;
    save.height = 32;
    save.kind = 1;
    widgets::TextButton report;
    report.text = std::string(tr("Report"));
    report.icon = ICON_REPORT;
    report.height = 32;
    report.kind = 2;
    const gui::FontId button_font = widgets::font_for(gui::Family::Medium, 14);
    // A button's width has to be known before it is drawn, since the row is placed from its right
    // edge. The font must be the one the button draws with, or the gaps come out wrong.
    const auto button_width = [&](const widgets::TextButton& b) {
        return widgets::text_size(button_font, b.text).x + 22 + 2 * widgets::text_button_padding(32);
    };
    // x is the left edge of what has been placed so far: each button takes off its width, then a
    // gap of 8. Without "Report", "Save" moves to the right edge.
    float x = at.x + width;
    if (reportable) {
        x -= button_width(report);
        ImGui::SetCursorScreenPos(ImVec2(x, at.y));
        if (dialog_button("visor-denunciar", report)) requests.report = true;
        x -= 8;
    }
    x -= button_width(save);
    ImGui::SetCursorScreenPos(ImVec2(x, at.y));
    if (dialog_button("visor-guardar", save)) requests.save = true;
    x -= 8 + 32;
    ImGui::SetCursorScreenPos(ImVec2(x, at.y));
    if (widgets::styled_button("visor-cerrar", ICON_CLOSE_GLYPH, tr("Close  ·  Esc"), 1, 32).clicked)
        requests.close = true;
    // The buttons were placed by hand, so the cursor goes back to the left edge below them, and
    // the empty item makes the layout count the row's full width.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 32));
    ImGui::Dummy(ImVec2(width, 0));
}

}  // namespace

bool picture_viewer_open(const RoomScreenState& state) { return state.viewer_picture.has_value(); }

// Call it only while picture_viewer_open is true, as viewer_picture is read without a test.
void picture_viewer_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    (void)context;
    const ChatImage* image = find_picture(state, *state.viewer_picture);
    // The picture has left the chat, so the viewer closes.
    if (!image) {
        state.viewer_picture.reset();
        return;
    }
    // Without a texture nothing is drawn, but the viewer stays open and looks again on the next
    // call.
    if (!image->picture) return;
    const std::string author = image->author_name;
    const std::uint16_t author_slot = image->author_slot;
    const SharedBytes bytes = image->bytes;
    std::optional<ReportTarget> target;
    // One's own picture gets no target, which also leaves "Report" out of the row.
    if (author_slot != own_slot(state)) target = image_report_target(*image);
    const gui::Texture& texture = *image->picture;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const PictureFit fit = fit_viewer_picture(viewport->WorkSize.x, viewport->WorkSize.y,
                                              static_cast<float>(texture.width()), static_cast<float>(texture.height()));

    widgets::DialogLayer layer = widgets::begin_dialog("##visor-imagen", fit.window_width, topmost);
    ViewerRequests requests;
    picture_viewer_buttons_ui(author, target.has_value(), requests);
    space(8);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // A picture narrower than the window is centred: 100 wide in a layer of 260 starts 80 in.
    const float left = at.x + std::max(0.f, (layer.width - fit.width) / 2);
    ImGui::GetWindowDrawList()->AddImage(texture.id(), ImVec2(left, at.y), ImVec2(left + fit.width, at.y + fit.height));
    // AddImage only paints; this item reserves the space so that the window grows around the
    // picture.
    ImGui::Dummy(ImVec2(layer.width, fit.height));
    const bool frame_close = widgets::end_dialog(layer);

    // A click is ignored while another save dialog is unanswered or when there are no bytes. The
    // record holds the bytes itself, so the viewer may close before the answer comes.
    if (requests.save && !state.picture_save && bytes) {
        auto argv = platform::save_dialog_argv(std::string(tr("Save image")), saved_picture_name(state.wall_now()),
                                               "JPEG", {"jpg", "jpeg"});
        state.picture_save = PictureSave{std::make_unique<platform::FileDialog>(std::move(argv)), bytes};
    }
    // A report closes the viewer first; the author, slot and target passed on below are locals and
    // do not depend on viewer_picture.
    if (requests.close || requests.report || frame_close) state.viewer_picture.reset();
    if (requests.report && target) open_report_dialog(state, author_slot, author, std::move(*target));
}

}  // namespace dialogs
}  // namespace tolvenar::room_screen
