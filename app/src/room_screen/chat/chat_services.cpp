/*
 * Runs the save dialog as a separate program and hands out one set of desktop services for the
 * process, built on first use.
 */
#include "room_screen/chat/chat_services.h"

#include "platform/file_dialogs.h"
#include "platform/open_link.h"
#include "platform/show_in_folder.h"
#include "platform/spawn.h"

namespace tolvenar::room_screen::chat {

std::optional<std::filesystem::path> ZenityFileDialogs::save_file(std::string_view title, std::string_view proposed_name) {
    auto answer = platform::run_program(platform::save_dialog_argv(std::string(title), std::string(proposed_name)));
    // A run that gives no answer ends like a cancelled dialog: no path.
    if (!answer) return std::nullopt;
    return platform::picked_path(answer->exit_code, answer->output);
}

// Returned by reference, so what a test assigns holds for later callers until it is put back.
ChatServices& chat_services() {
    static ChatServices services{std::make_shared<ZenityFileDialogs>(), platform::open_link, platform::show_in_folder};
    return services;
}

}  // namespace tolvenar::room_screen::chat
