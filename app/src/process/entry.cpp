#include "process/entry.h"

#include "desktop/tray.h"
#include "gui/window_icon.h"
#include "i18n/i18n.h"
#include "platform/spawn.h"
#include "process/command_line.h"
#include "process/crash.h"
#include "process/folders.h"
#include "process/single_instance.h"
#include "process/test_servers.h"
#include "settings_store/settings_file.h"
#include "updates/uninstall.h"
#include "updates/update_paths.h"
#include "widgets/test_marks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace tolvenar::process {

namespace {

// The settings value ("en", "es", …); anything else is English.
Language language_from_setting(std::string_view code) {
    if (code == "es") return Language::Es;
    if (code == "fr") return Language::Fr;
    if (code == "de") return Language::De;
    if (code == "pt") return Language::Pt;
    if (code == "it") return Language::It;
    return Language::En;
}

// The user's interface language from LANGUAGE, LC_ALL, LC_MESSAGES, LANG.
Language language_from_environment() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        const std::string_view code = std::string_view(value).substr(0, 2);
        return language_from_setting(code);
    }
    return Language::En;
}

bool silent_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--silencioso") == 0) return true;
    return false;
}

enum class MessageKind { Question, Information };

// A box through zenity, started with an argument array; without zenity, or
// when asked to be silent, the text goes to standard error. Answers whether
// the user said yes (always true for an information).
bool show_message(const std::string& text, MessageKind kind, bool silent) {
    if (silent) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return true;
    }
    const char* mode = kind == MessageKind::Question ? "--question" : "--info";
    auto answer = platform::run_program({"zenity", mode, "--title=Tolvenar", "--text=" + text});
    if (!answer) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return kind == MessageKind::Information;
    }
    return answer->exit_code == 0;
}

// Removes what the install and the first start put in place; the data
// folder with the settings stays.
void uninstall(bool silent, const std::optional<std::filesystem::path>& executable) {
    i18n::set_current_language(settings_store::settings_file_exists() ? settings_store::peek_settings().language
                                                               : language_from_environment());
    if (!silent &&
        !show_message(std::string(tr("Do you want to uninstall Tolvenar? Your settings are kept in case you install it again.")),
                      MessageKind::Question, false))
        return;
    updates::uninstall_everything(executable, data_dir());
    show_message(std::string(tr("Tolvenar was uninstalled.")), MessageKind::Information, silent);
}

}  // namespace

int run_main(int argc, char** argv, const MakeApplication& make_application) {
    // Before any thread starts, so that the window's loop alone takes them.
    gui::block_quit_signals();
    // Read once: after an update's swap the link names the old file.
    const auto executable = updates::running_executable_path();
    if (argc > 1 && std::strcmp(argv[1], "--desinstalar") == 0) {
        uninstall(silent_requested(argc, argv), executable);
        return 0;
    }
    const auto args = collect_args(argc, argv);
    const auto run_dir = runtime_dir();
    StartCheck check = check_single_instance(args, run_dir);
    if (check.decision != StartDecision::RunFull) return 0;

    const auto data = data_dir();
    // Started into the tray: hidden behind the tray icon, or, with no tray
    // to bring it back from, minimised.
    const bool into_tray = has_arg(args, "--bandeja") && settings_store::peek_settings().close_to_tray;

    // The tray thread with its icon, and its receiving end of the hand-off.
    desktop::start_tray_thread();
    std::unique_ptr<HandOffServer> hand_off;
    if (check.lock.held() && run_dir)
        hand_off = HandOffServer::start(*run_dir / HANDOFF_SOCKET_NAME, [](std::vector<std::string> handed) {
            desktop::push_tray_action({desktop::TrayAction::Kind::Args, std::move(handed)});
        });
    install_crash_hook(data);
    use_test_servers();

    gui::WindowOptions options;
    options.fit_to_screen = true;
    const bool tray_host = into_tray && desktop::wait_for_tray_host(std::chrono::seconds(1));
    options.visible = !(into_tray && tray_host);
    options.minimized = into_tray && !tray_host;
    options.icon = gui::window_icon(gui::ICON_START_COLOR[0], gui::ICON_START_COLOR[1], gui::ICON_START_COLOR[2]);
    std::vector<std::string> process_args;
    for (int i = 1; i < argc; ++i) process_args.emplace_back(argv[i]);
    auto result = gui::run_gui_shell(options, [&](const gui::CreationContext& context) {
        ProgramStart start;
        start.args = process_args;
        start.data_dir = data;
        start.executable = executable;
        start.start_hidden = !options.visible;
        start.maker_key_text = test_maker_key_text();
        start.idle_timeout = test_idle_timeout();
        return make_application(context, std::move(start));
    }, widgets::test_marks_observer());
    if (result.is_error()) {
        std::fprintf(stderr, "%s\n", result.error().text.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tolvenar::process
