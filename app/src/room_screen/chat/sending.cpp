/*
 * Starts the sending of pictures and files from the room screen. Both entry points refuse early
 * with a toast, first for the user's own restrictions, then for a missing session or an older
 * host, then for a limit. What passes is handed to a background job that reports through
 * job_results_tx and is given the repaint handle. A picture also gets a pending tile at once,
 * while a file leaves no entry here.
 */
#include "room_screen/chat/sending.h"

#include "i18n/i18n.h"
#include "room_screen/shared_operations.h"
#include "text/text_rules.h"
#include "transfer/file_name.h"

#include <system_error>

namespace tolvenar::room_screen::chat {

namespace {

void warn(RoomScreenState& state, std::string_view text) {
    push_room_toast(state, widgets::ToastKind::Warning, std::string(tr(text)));
}

// The host's relay must know the message kind; a host never refuses itself.
enum class Needs : std::uint8_t { Pictures, Files };
// Reads the session without a check unless the user is hosting, so callers test connected first;
// the order in their conditions matters.
bool host_can_take(const RoomScreenState& state, Needs needs) {
    if (hosting(state)) return true;
    const auto& session = *state.call->session;
    return needs == Needs::Pictures ? session.host_minor_ge_2() : session.host_minor_ge_6();
}

bool connected(const RoomScreenState& state) { return state.call && state.call->session; }

}  // namespace

void send_images_to_room(RoomScreenState& state, PictureSource source) {
    if (state.own_restriction_flags.images) return warn(state, "You can't send images right now.");
    // Without a session nothing tells what the host takes: it reads as a
    // host too old to take it.
    if (!connected(state) || !host_can_take(state, Needs::Pictures))
        return warn(state, "The host's Tolvenar is older and can't receive images yet.");
    // Counts tiles whose preparation is still running too, since each is added before its job
    // starts.
    if (state.pending_pictures.size() >= MAX_PENDING_PICTURES) {
        push_room_toast(state, widgets::ToastKind::Warning,
                        tr_format("Send these images first: up to {count} at a time.",
                                  {{"count", std::to_string(MAX_PENDING_PICTURES)}}));
        return;
    }
    // The id goes to both the tile and the job, so the result can be matched to its tile even if
    // others finish first.
    const std::uint64_t id = state.next_attachment_id++;
    state.pending_pictures.push_back(PendingPicture{id, std::nullopt, std::nullopt});
    if (!spawn_prepare_chat_picture(id, std::move(source), state.job_results_tx, state.repaint)) {
        // No thread, no preparation: the tile would wait for ever.
        state.pending_pictures.pop_back();
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("The image could not be sent: {error}",
                                  {{"error", std::string(tr("the system could not start another task right now"))}}));
        return;
    }
    state.composer_focus_request = true;
}

void send_files_to_room(RoomScreenState& state, std::filesystem::path path, std::optional<std::string> display_name) {
    if (state.own_restriction_flags.files) return warn(state, "You can't send files right now.");
    if (!connected(state) || !host_can_take(state, Needs::Files))
        return warn(state, "The host's Tolvenar is older and can't share files yet.");
    // Only a size known to be too large is refused here; the worker's
    // bounded read reports every other problem.
    std::error_code error;
    // The error_code form doesn't throw for a missing or unreadable path. After an error the size
    // means nothing, hence the test of error before the comparison.
    const auto size = std::filesystem::file_size(path, error);
    if (!error && size > OFFERED_FILE_LIMIT) return warn(state, "Files can be up to 100 MB.");
    // A given display name wins over the path's own. The name must be taken before path is moved
    // into the job below.
    const std::string raw_name = display_name ? std::move(*display_name)
                                              : text::encode_chars(text::decode_chars(path.filename().native()));
    std::string name = transfer::sanitize_file_name(raw_name);
    if (!spawn_read_file_job(std::move(path), std::move(name), state.job_results_tx, state.repaint)) {
        push_room_toast(state, widgets::ToastKind::Error,
                        tr_format("The file could not be sent: {error}",
                                  {{"error", std::string(tr("the system could not start another task right now"))}}));
        return;
    }
    state.composer_focus_request = true;
}

}  // namespace tolvenar::room_screen::chat
