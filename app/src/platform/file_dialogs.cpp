/*
 * Builds zenity command lines and runs one on a background thread. The worker turns the exit code
 * and output into a path, stores it under the mutex in a record shared with the FileDialog, and
 * then asks for a repaint; take() collects it from there without waiting for the dialog.
 */
#include "platform/file_dialogs.h"

#include "gui/gui_context.h"
#include "platform/spawn.h"

namespace tolvenar::platform {

std::vector<std::string> image_dialog_argv(const std::string& title, const std::string& filter_name) {
    return {"zenity", "--file-selection", "--title=" + title,
            "--file-filter=" + filter_name + " | *.png *.jpg *.jpeg *.webp *.gif *.bmp"};
}

std::vector<std::string> file_dialog_argv(const std::string& title) {
    return {"zenity", "--file-selection", "--title=" + title};
}

std::vector<std::string> save_dialog_argv(const std::string& title, const std::string& proposed_name,
                                          const std::string& filter_name, const std::vector<std::string>& extensions) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--save", "--confirm-overwrite", "--title=" + title,
                                     "--filename=" + proposed_name};
    if (extensions.empty()) return argv;
    std::string filter = filter_name + " |";
    // "Images" with png and jpg becomes "Images | *.png *.jpg".
    for (const std::string& extension : extensions) filter += " *." + extension;
    argv.push_back("--file-filter=" + filter);
    return argv;
}

std::optional<std::filesystem::path> picked_path(int exit_code, const std::string& output) {
    if (exit_code != 0) return std::nullopt;
    const std::string line = output.substr(0, output.find('\n'));
    if (line.empty()) return std::nullopt;
    return std::filesystem::path(line);
}

FileDialog::FileDialog(std::vector<std::string> argv) {
    // Captures the shared record and not `this`, since the thread may still run after the
    // FileDialog is gone.
    m_thread = std::thread([outcome = m_outcome, argv = std::move(argv)] {
        auto answer = run_program(argv);
        std::optional<std::filesystem::path> path;
        if (answer) path = picked_path(answer->exit_code, answer->output);
        {
            std::lock_guard lock(outcome->mutex);
            // Fills the outer optional even when the path is empty, so a cancelled dialog counts
            // as finished.
            outcome->result = std::move(path);
        }
        gui::request_repaint();
    });
}

FileDialog::~FileDialog() {
    // The dialog is the user's to close; an answer nobody waits for any more
    // lands in the shared record and is dropped with it.
    if (m_thread.joinable()) m_thread.detach();
}

std::optional<std::optional<std::filesystem::path>> FileDialog::take() {
    std::lock_guard lock(m_outcome->mutex);
    // Empties the record as it reads, so an answer is handed out once; later calls look the same
    // as a dialog still open.
    return std::exchange(m_outcome->result, std::nullopt);
}

void FileDialog::wait() {
    if (m_thread.joinable()) m_thread.join();
}

}  // namespace tolvenar::platform
