// What the chat panel asks of the desktop: the save dialog for a
// downloaded file, opening a link and showing a file in its folder. The
// program uses zenity, xdg-open and the file manager; tests put fakes in.
#pragma once

#include "result/result.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvenar::room_screen::chat {

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The path the user chose to save under, none when cancelled. Modal:
    // the frame waits for the answer.
    virtual std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view proposed_name) = 0;
};

// zenity's save dialog (platform::save_dialog_argv), without a filter.
class ZenityFileDialogs final : public FileDialogs {
public:
    std::optional<std::filesystem::path> save_file(std::string_view title, std::string_view proposed_name) override;
};

struct ChatServices {
    std::shared_ptr<FileDialogs> dialogs = std::make_shared<ZenityFileDialogs>();
    std::function<Result<void>(std::string_view)> open_link;
    std::function<Result<void>(const std::filesystem::path&)> open_folder;
};
// The process's services; tests replace what they watch.
ChatServices& chat_services();

}  // namespace tolvenar::room_screen::chat
