// "Listen together": the programs playing sound on the PC, the playing ones
// first, and the start of one program's sound as the room's music.
#include "gui/icon_table.h"
#include "i18n/i18n.h"
#include "widgets/dialog_frame.h"
#include "room_screen/dialogs/dialog_parts.h"
#include "room_screen/dialogs/listen.h"
#include "room_screen/shared_operations.h"
#include "task/named_thread.h"
#include "theme/theme_colors.h"
#include "widgets/interaction.h"

#include <imgui.h>

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tolvenar::room_screen {

// The callback holds its own copy of the repaint handle, because the scan can finish after this
// function has returned. A failed start leaves music_scan as it was.
bool start_sound_program_scan(RoomScreenState& state) {
    auto repaint = state.repaint;
    auto scan = audio::start_sound_program_scan([repaint] {
        if (repaint) repaint->request_repaint_after({});
    });
    if (!scan) return false;
    state.music_scan = MusicScan{scan.release_value(), state.now()};
    return true;
}

// While no answer has come, the scan stays and a repaint is asked for the time left: were the
// limit 5 s with 2 s gone, it would be asked for in 3 s. Without it an idle window might draw no
// frame in which to notice the limit.
void take_sound_program_scan(RoomScreenState& state) {
    if (!state.music_scan) return;
    std::optional<std::vector<audio::SoundProgram>> programs =
        audio::take_sound_programs(state.music_scan->programs, state.music_scan->started, state.now());
    if (!programs) {
        state.ask_repaint(SOUND_SCAN_LIMIT - (state.now() - state.music_scan->started));
        return;
    }
    state.music_scan.reset();
    // A list without programs still opens the dialog, since only an unset field means closed.
    state.listen_dialog = std::move(*programs);
}

// Every way to fail returns before the host is told and before the earlier share is touched, so a
// refused choice leaves the current music playing.
void share_program_sound(RoomScreenState& state, const audio::SoundProgram& program) {
    if (!state.call) return;
    const auto refuse = [&](std::string error) {
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("The music could not be shared: {error}", {{"error", error}}));
    };
    // A program that exited since the scan has nothing left to capture.
    if (::kill(static_cast<pid_t>(program.process_id), 0) != 0 && errno == ESRCH) {
        // Signal 0 delivers nothing and only tests the process id. Other errors, such as a lack of
        // permission, still mean the process exists, so only ESRCH refuses here.
        refuse(std::string(tr("the program has closed")));
        return;
    }
    // The new capture starts while an earlier one may still run; stopping that one first would
    // lose the music if this start failed.
    auto capture = audio::start_system_audio(state.call->audio_out, GAIN_MUSIC, true, program.process_id);
    if (!capture) {
        refuse(capture.error().text);
        return;
    }
    send_to_host(state, wire::guest::Music{program.name});
    // The user's own entry is updated here too, without waiting for word from the host; it is left
    // out when the user is not in the member list.
    if (auto own = state.members.find(own_slot(state)); own != state.members.end()) own->second.music = program.name;
    push_room_toast(state, widgets::ToastKind::Short, tr_format("Everyone hears {app} now", {{"app", program.name}}));
    // The earlier share stops before the new one is kept.
    state.music_share.reset();
    state.music_share = MusicShare{program.name, std::make_shared<audio::SystemAudio>(capture.release_value())};
}

namespace dialogs {

namespace {

using theme::theme_color;

constexpr const char* ICON_PLAYING = tolvenar::icons::MUSIC_NOTES;
constexpr const char* ICON_SILENT = tolvenar::icons::MUSIC_NOTE;
constexpr const char* ICON_REFRESH = tolvenar::icons::ARROW_CLOCKWISE;

// One 40 px row; true on its "Share".
bool sound_program_row_ui(const audio::SoundProgram& program, std::size_t index) {
    const float width = ImGui::GetContentRegionAvail().x;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const gui::FontId icon = widgets::font_for(gui::Family::Icons, 20);
    widgets::draw_text_centred(draw, icon, ImVec2(at.x + 12, at.y + 20),
                               theme_color(program.active ? theme::Accent : theme::Text3),
                               program.active ? ICON_PLAYING : ICON_SILENT);
    const gui::FontId name_font = widgets::font_for(gui::Family::Medium, 14);
    const gui::FontId state_font = widgets::font_for(gui::Family::Proportional, 12);
    const float text_x = at.x + 32;
    const std::string_view state_text = program.active ? tr("Playing now") : tr("Silent right now");
    const float name_height = widgets::text_size(name_font, "Ag").y;
    const float block = name_height + 1 + widgets::text_size(state_font, "Ag").y;
    // Centres the two text lines as one block: heights of 17 and 14 with the 1 px gap make 32, so
    // the text starts 4 below the row's top.
    const float top = at.y + (40 - block) / 2;
    widgets::draw_text(draw, name_font, ImVec2(text_x, top), theme_color(theme::Text),
                       widgets::elide_to_width(name_font, program.name, std::max(width - 32 - 100, 20.f)));
    widgets::draw_text(draw, state_font, ImVec2(text_x, top + name_height + 1),
                       theme_color(program.active ? theme::Accent : theme::Text3), state_text);
    widgets::TextButton share;
    share.text = std::string(tr("Share"));
    share.height = 30;
    share.kind = 1;
    const float button_width = widgets::text_size(name_font, share.text).x + 2 * widgets::text_button_padding(30);
    ImGui::SetCursorScreenPos(ImVec2(at.x + width - button_width, at.y + 5));
    // All rows use the same mark and label, so the index is what gives their buttons different
    // ImGui ids.
    ImGui::PushID(static_cast<int>(index));
    const bool clicked = dialog_button("escuchar-compartir", share);
    ImGui::PopID();
    // The button left the cursor at its own position; this puts it at the row's bottom, from which
    // the list's spacing leads to the next row.
    ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + 40));
    ImGui::Dummy(ImVec2(width, 0));
    return clicked;
}

}  // namespace

bool listen_dialog_open(const RoomScreenState& state) { return state.listen_dialog.has_value(); }

// Must be called only while listen_dialog holds a list, because it is dereferenced without a
// check. Clicks are gathered while drawing and acted on after the layer has ended, since resetting
// the list earlier would leave `programs` dangling.
void listen_dialog_ui(RoomScreenState& state, gui::GuiContext& context, bool topmost) {
    (void)context;
    widgets::DialogLayer layer = widgets::begin_dialog("##escuchar-juntos", 460, topmost);
    bool close = widgets::dialog_title_bar_tight(tr("Listen together"));
    space(4);
    wrapped_text(tr("Choose a program: the room hears its sound as a separate track, each one at the volume they "
                    "like. Not your voice or your notifications."),
                 gui::Family::Proportional, 13, theme_color(theme::Text2));
    space(12);
    const std::vector<audio::SoundProgram>& programs = *state.listen_dialog;
    if (programs.empty())
        wrapped_text(tr("No program has sound right now. Play something and refresh."), gui::Family::Proportional, 13,
                     theme_color(theme::Text3));
    // Rows are 40 high with gaps of 4: three take 3 * 40 + 2 * 4 = 128, six take exactly the 260
    // cap, and a seventh makes the list scroll. The empty case is kept apart because size() - 1
    // would wrap around.
    const float content = programs.empty() ? 0.f : programs.size() * 40.f + (programs.size() - 1) * 4.f;
    // Holds a copy, so the choice outlives the list it came from when the dialog is reset.
    std::optional<audio::SoundProgram> chosen;
    ImGui::BeginChild("##programas", ImVec2(layer.width, std::min(content, 260.f)), false,
                      ImGuiWindowFlags_NoBackground);
    // This spacing of 4 is the gap counted in the content height above; the two must change
    // together.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
    for (std::size_t i = 0; i < programs.size(); ++i)
        if (sound_program_row_ui(programs[i], i)) chosen = programs[i];
    ImGui::PopStyleVar();
    ImGui::EndChild();
    space(12);
    widgets::TextButton refresh;
    refresh.text = std::string(tr("Refresh"));
    refresh.icon = ICON_REFRESH;
    refresh.height = 32;
    refresh.kind = 2;
    refresh.busy = state.music_scan.has_value();
    const bool refresh_asked = dialog_button("escuchar-actualizar", refresh);
    if (widgets::end_dialog(layer)) close = true;

    // The scan runs on its own thread; the list follows when it answers.
    // A refresh in the frame that closes would only reopen the dialog.
    if (refresh_asked && !close && !chosen && !state.music_scan) start_sound_program_scan(state);
    // A refresh still running belongs to the dialog that closes: its answer
    // must not open it again.
    if (chosen || close) state.music_scan.reset();
    // A choice counts before a close in the same frame. The dialog is closed even if sharing then
    // fails, and the error appears as a toast.
    if (chosen) {
        state.listen_dialog.reset();
        share_program_sound(state, *chosen);
    } else if (close) {
        state.listen_dialog.reset();
    }
}

}  // namespace dialogs
}  // namespace tolvenar::room_screen
