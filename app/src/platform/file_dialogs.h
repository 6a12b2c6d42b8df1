// The file dialogs: zenity's file selection started by argv, to open a
// picture (the "Images" filter) or to save a file under a proposed name.
// The dialog is a program of its own, so it runs on a thread of its own:
// the window keeps drawing while it is open and the choice is picked up by
// a later frame.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <thread>

namespace tolvenar::platform {

// The arguments for the dialog (the title and the filter, each one argument).
std::vector<std::string> image_dialog_argv(const std::string& title, const std::string& filter_name);
// The arguments for a plain file-open dialog: the title only, no filter.
std::vector<std::string> file_dialog_argv(const std::string& title);
// The save dialog's: the title, the proposed name and, when extensions are
// given, one filter of them ("jpg" gives "*.jpg"); it asks before replacing
// a file. The proposed name may be a peer's: whatever it holds (a leading
// "-", quotes, line breaks) stays inside its one "--filename=" argument.
std::vector<std::string> save_dialog_argv(const std::string& title, const std::string& proposed_name,
                                          const std::string& filter_name = {},
                                          const std::vector<std::string>& extensions = {});
// zenity's answer: the path on its first line, none when cancelled.
std::optional<std::filesystem::path> picked_path(int exit_code, const std::string& output);

class FileDialog {
public:
    // Starts the dialog; the thread asks for a repaint when the user is done.
    explicit FileDialog(std::vector<std::string> argv);
    ~FileDialog();
    FileDialog(const FileDialog&) = delete;
    FileDialog& operator=(const FileDialog&) = delete;

    // Once the dialog closed: the chosen file, or none when cancelled (or
    // when the dialog could not start).
    std::optional<std::optional<std::filesystem::path>> take();
    // Waits for the dialog to close (tests); the answer stays for take().
    void wait();

private:
    // Shared with the thread, which may outlive the picker when the program
    // ends while the dialog is open.
    struct Outcome {
        std::mutex mutex;
        std::optional<std::optional<std::filesystem::path>> result;
    };
    std::shared_ptr<Outcome> m_outcome = std::make_shared<Outcome>();
    std::thread m_thread;
};

class ImagePicker : public FileDialog {
public:
    ImagePicker(std::string title, std::string filter_name) : FileDialog(image_dialog_argv(title, filter_name)) {}
    // Any file-selection dialog, by its arguments.
    explicit ImagePicker(std::vector<std::string> argv) : FileDialog(std::move(argv)) {}
};

}  // namespace tolvenar::platform
