/*
 * Turns the requests that a frame of the chat list collected into changes of the room's state,
 * calls to the chat services and downloads. Reports are built from chat entries when asked for and
 * travel in the same request set. Refusals by the link or folder opener become toasts, while a
 * download's outcome comes back later as a job result. Requests run on the calling thread; just
 * the transfer itself runs as a coroutine on `state.runtime`.
 */
#include "room_screen/chat/chat_actions.h"

#include "errors/core_error.h"
#include "i18n/i18n.h"
#include "result/overloaded.h"
#include "room_screen/chat/chat_services.h"
#include "room_screen/shared_operations.h"
#include "transfer/download.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

namespace tolvenar::room_screen::chat {

namespace {

// Items of other kinds are skipped. The pointer leads into the history itself, so it holds only
// until the history changes.
ChatFile* find_file(ChatHistory& chat, std::uint64_t file_id) {
    for (ChatItem& item : chat)
        if (auto* file = std::get_if<ChatFile>(&item); file && file->item_id == file_id) return file;
    return nullptr;
}

// A core error is turned into translated text; a system failure already carries its text, which is
// passed on as it is.
std::string download_failure_text(const transfer::DownloadFailure& failure) {
    return std::visit(Overloaded{[](const CoreError& error) { return tr_message(to_text(error)); },
                                 [](const transfer::SystemFailure& system) { return system.text; }},
                      failure);
}

// Copied field by field because the room key is duplicated through an explicit `clone()`. An entry
// without a key gives a copy without one.
ProofCheck copy_proof(const ProofCheck& check) {
    ProofCheck copy;
    copy.proof = check.proof;
    copy.content_hash = check.content_hash;
    if (check.room_key) copy.room_key = check.room_key->clone();
    return copy;
}

}  // namespace

ReportRequest text_report(const ChatText& text) {
    return {text.author_name, text.author_slot, ReportText{text.text, copy_proof(text.proof)}};
}

ReportRequest picture_report(const ChatImage& image) {
    return {image.author_name, image.author_slot, ReportImage{image.bytes, copy_proof(image.proof), image.item_id}};
}

ReportRequest file_report(const ChatFile& file) {
    return {file.author_name, file.author_slot, ReportFile{file.file_name, copy_proof(file.proof)}};
}

void start_file_download(RoomScreenState& state, std::uint64_t file_id) {
    if (!state.call || !state.call->session || !state.runtime) return;
    net::NetEndpoint endpoint;
    // A room hosted here uses the host's endpoint; otherwise the one of the call's handle is
    // taken.
    if (auto hosted = state.call->session->hosted_room()) endpoint = hosted->endpoint;
    else endpoint = state.call->handle.endpoint;
    if (!endpoint) return;
    ChatFile* file = find_file(state.chat, file_id);
    if (!file || !file->sender_addr) return;
    const std::optional<std::filesystem::path> path = chat_services().dialogs->save_file(tr("Save file"), file->file_name);
    if (!path) return;
    // The modal dialog ran on this thread: the history is as it was.
    file->download = FileDownloadState{DownloadStage::Downloading, {}};
    transfer::DownloadRequest request{endpoint, *file->sender_addr, file->token, file->size, file_id, *path, {}};
    // The callback captures the result sender and the repaint handle, not the state or the entry:
    // it may run long after this call, when either could be gone. The item id in the outcome tells
    // the receiver which file is meant.
    request.report = [results = state.job_results_tx, repaint = state.repaint](transfer::DownloadOutcome outcome) mutable {
        FileDownloaded done{outcome.item, false, {}};
        if (outcome.saved) {
            done.saved = true;
            done.detail = outcome.saved.value().string();
        } else {
            done.detail = download_failure_text(outcome.saved.error());
        }
        (void)results.try_send(RoomJobResult{std::move(done)});
        // A zero delay asks for a frame right away, so that the result does not wait for the next
        // input.
        if (repaint) repaint->request_repaint_after({});
    };
    asio::co_spawn(state.runtime, transfer::download_file_task(std::move(request)), asio::detached);
}

void carry_out_chat_actions(RoomScreenState& state, ChatListActions& actions) {
    if (actions.picture) state.viewer_picture = *actions.picture;
    if (actions.reply) {
        // Replaces a reply already being composed and moves the focus to the composer.
        state.reply_target = std::move(*actions.reply);
        state.composer_focus_request = true;
    }
    if (actions.report) open_report_dialog(state, actions.report->author_slot, actions.report->author_name,
                                           std::move(actions.report->target));
    if (actions.link) {
        auto opened = chat_services().open_link(*actions.link);
        if (!opened)
            push_room_toast(state, widgets::ToastKind::Error,
                            tr_format("The link could not be opened: {error}", {{"error", opened.error().text}}));
    }
    if (actions.profile_card)
        state.member_card = MemberCardRequest{actions.profile_card->min.x, actions.profile_card->min.y,
                                              actions.profile_card->max.x, actions.profile_card->max.y,
                                              static_cast<std::uint64_t>(ImGui::GetFrameCount()),
                                              actions.profile_card->slot};
    if (actions.file_action) {
        std::visit(Overloaded{[&](const DownloadFile& download) { start_file_download(state, download.file_id); },
                              [&](const ShowFileInFolder& show) {
                                  auto shown = chat_services().open_folder(show.path);
                                  if (!shown)
                                      push_room_toast(state, widgets::ToastKind::Error,
                                                      tr_format("The folder could not be opened: {error}",
                                                                {{"error", shown.error().text}}));
                              }},
                   *actions.file_action);
    }
    // Needed even for requests whose content was moved out: an optional stays set after a move
    // from its value, so without this the same requests would run again next frame.
    actions = ChatListActions{};
}

}  // namespace tolvenar::room_screen::chat
