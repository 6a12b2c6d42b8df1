// The web update through the real program on its own X server: an installed
// copy learns of a new version from the loopback download page, downloads
// and checks it, counts down and restarts; the restarted copy installs it
// and restarts again into the new file, the options kept at each step.
#include "shell/two_copies_support.h"

#include "documents/test_signing.h"
#include "update/release_signing.h"
#include "web/testing/maker_service_stub.h"

#include <csignal>

namespace tolvenar::shell::two_copies {
namespace {

// The test maker key's ID text; the copy checks releases against it.
constexpr std::string_view TEST_KEY_TEXT = "qiqr3qjfp1uh5tfc9zdc95s4o1ebx3p39few7ge3dxm8hnapej5y";

// The new version's program: it writes its arguments, one a line, beside
// itself and ends before the release's trailer is read.
const std::string RECORDER =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$dir/argv.tmp\"\n"
    "mv \"$dir/argv.tmp\" \"$dir/argv\"\n"
    "exit 0\n";

std::string release_of(const std::string& content, util::Version version) {
    const auto bytes = update::make_release_bytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), version,
        documents::testing::test_maker_key_pair());
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> command_line_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
    return args;
}

// Another process than `not_this` whose first argument is `program`.
std::optional<pid_t> find_process(const fs::path& program, pid_t not_this) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == not_this) continue;
        const auto args = command_line_of(pid);
        if (!args.empty() && args.front() == program.string()) return pid;
    }
    return std::nullopt;
}

// Gone, or ended and waiting for its parent.
bool ended(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

TEST(UpdateRestartWindow, AnInstalledCopyDownloadsRestartsAndRestartsAgainIntoTheNewVersion) {
    testing::TempDir root;
    const fs::path home = root.path() / "ana";
    const fs::path folder = home / "data" / "Tolvenar";
    const fs::path installed = folder / "tolvenar";
    const std::string installer = std::string(TOLVENAR_SOURCE_DIR) + "/scripts/install-user.sh";
    // Through env: a shell takes the last of two entries of one name, and
    // the test's own come after a spawn's extra ones.
    auto install = netlab::run_command({"env", "HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                        "bash", installer, TOLVENAR_PATH});
    ASSERT_TRUE(install) << install.error().text;
    ASSERT_TRUE(fs::exists(installed));
    // As the program reads its own path, and so hands it on.
    const fs::path program = fs::canonical(installed);

    web::testing::MakerServiceStub stub;
    stub.answer_path("/descargas/version.json", 200,
                     R"({"version":"0.6.9","linux":{"file":"Tolvenar-0.6.9.bin"}})");
    stub.answer_path("/descargas/Tolvenar-0.6.9.bin", 200, release_of(RECORDER, {0, 6, 9}));

    Copy copy(root.path(), "ana", installed.string());
    copy.add_variable("TOLVENAR_TEST_MAKER_KEY=" + std::string(TEST_KEY_TEXT));
    // The copies' exit statuses are what is checked here. At exit the leak
    // check can find a few bytes of a library the program loaded and let go
    // of again (its frames are gone by then, nothing of the program's own),
    // and would turn a clean exit into a failed one.
    copy.add_variable("LSAN_OPTIONS=detect_leaks=0");
    ASSERT_TRUE(copy.prepare("", stub.base_url() + "descargas/"));
    auto first = copy.start({"--unirse", "no es un enlace"});
    ASSERT_TRUE(first);
    ASSERT_TRUE(copy.wait_for(home_screen, "the home screen"));

    // The download is offered and, with the window focused, counted down.
    ASSERT_TRUE(copy.wait_for(
        [](const std::vector<Mark>& marks) { return find_mark(marks, "button", "reiniciar-ahora") != nullptr; },
        "the ready update's banner"));
    EXPECT_EQ(stub.log_of("/descargas/Tolvenar-0.6.9.bin").size(), 1u);
    if (!find_mark(copy.marks(), "button", "mas-tarde")) {
        const auto window = copy.on_display({"xdotool", "search", "--pid", std::to_string(first->pid())});
        ASSERT_TRUE(window && !window->empty());
        ASSERT_TRUE(copy.on_display({"xdotool", "windowfocus", "--sync", window->substr(0, window->find('\n'))}));
    }
    ASSERT_TRUE(copy.wait_for(
        [](const std::vector<Mark>& marks) { return find_mark(marks, "button", "mas-tarde") != nullptr; },
        "the countdown"));

    // The restarted copy: the same program, the options kept, "--reinicio"
    // last; it waits for the first copy, installs the download and starts
    // the new version.
    std::optional<pid_t> second;
    std::vector<std::string> second_args;
    ASSERT_TRUE(until([&] {
        if (!second) second = find_process(program, first->pid());
        if (second && second_args.empty()) second_args = command_line_of(*second);
        return fs::exists(folder / "argv");
    })) << "the new version never started";
    const auto status = first->wait(GUARD);
    ASSERT_TRUE(status) << "the first copy did not close";
    EXPECT_EQ(*status, 0);
    ASSERT_TRUE(second) << "the restarted copy was not seen";
    EXPECT_EQ(second_args,
              (std::vector<std::string>{program.string(), "--unirse", "no es un enlace", "--reinicio"}));
    EXPECT_EQ(lines_of(folder / "argv"), (std::vector<std::string>{"--unirse", "no es un enlace", "--reinicio"}));
    const bool second_closed = until([&] { return ended(*second); });
    if (!second_closed) ::kill(*second, SIGTERM);
    EXPECT_TRUE(second_closed) << "the restarted copy did not close after starting the new version";

    // The download took the program's place; the old one was set aside.
    const auto check = update::verify_release_file(installed, documents::testing::test_maker_key());
    ASSERT_TRUE(std::holds_alternative<update::ReleaseValid>(check));
    EXPECT_EQ(std::get<update::ReleaseValid>(check).trailer.version, (util::Version{0, 6, 9}));
    EXPECT_TRUE(fs::exists(folder / "tolvenar.exe.old"));
    EXPECT_FALSE(fs::exists(folder / "actualizaciones" / "Tolvenar-0.6.9.exe"));
    EXPECT_EQ(stub.log_of("/descargas/Tolvenar-0.6.9.bin").size(), 1u) << "a copy on its way out downloads nothing";
}

}  // namespace
}  // namespace tolvenar::shell::two_copies
