// The program's entry: command line, uninstall branch, single instance and
// hand-off, the tray thread, the crash hook, then the window.
#pragma once

#include "gui/gui_shell.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::process {

// What the process has settled by the time the window's application is made.
struct ProgramStart {
    std::vector<std::string> args;  // without the program path
    std::optional<std::filesystem::path> data_dir;
    // Read once at start: after an update's swap the link names the old file.
    std::optional<std::filesystem::path> executable;
    // Hidden behind the tray icon: from "--bandeja", the setting and whether a tray answers.
    bool start_hidden = false;
    // A test build's release key as its ID text; none otherwise.
    std::optional<std::string> maker_key_text;
    // A test build's lowered idle time-out; none otherwise.
    std::optional<std::chrono::milliseconds> idle_timeout;
};

// The application comes from the folder above this one, so that the process
// pieces stay below the App that uses them.
using MakeApplication = std::function<std::unique_ptr<gui::ShellApp>(const gui::CreationContext&, ProgramStart)>;

int run_main(int argc, char** argv, const MakeApplication& make_application);

}  // namespace tolvenar::process
