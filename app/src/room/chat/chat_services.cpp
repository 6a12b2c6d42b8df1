/*
 * Gives the chat its desktop services: a save dialog run as a zenity process, the link opener and
 * the folder view. Saving builds the argument list, runs it and turns exit code and output into a
 * path.
 */
#include "room/chat/chat_services.h"

#include "platform/file_dialogs.h"
#include "platform/open_link.h"
#include "platform/show_in_folder.h"
#include "platform/spawn.h"

namespace tolvenar::room::chat {

std::vector<std::string> save_dialog_argv(std::string_view title, std::string_view proposed_name) {
    // A peer's file name may start with "-" or hold quotes: it stays inside
    // the one "--filename=" argument.
    return {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + std::string(title),
            "--filename=" + std::string(proposed_name)};
}

std::optional<std::filesystem::path> ZenityFileDialogs::save_file(std::string_view title, std::string_view proposed_name) {
    auto answer = platform::run_program(save_dialog_argv(title, proposed_name));
    if (!answer) return std::nullopt;
    return platform::picked_path(answer->exit_code, answer->output);
}

// Built at the first call and shared after it; a change made through the reference reaches later
// callers.
ChatServices& chat_services() {
    static ChatServices services{std::make_shared<ZenityFileDialogs>(), platform::open_link, platform::show_in_folder};
    return services;
}

}  // namespace tolvenar::room::chat
