/*
 * Starts the executable again as a separate process with a filtered copy of the current options.
 * relaunch_self gets its list from restart_arguments, which first strips the old restart flags
 * through skip_restart_flags and then adds fresh ones, so they do not pile up over repeated
 * restarts.
 */
#include "updates/relaunch.h"

#include "platform/spawn.h"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>  // environ

#include <cstring>

namespace tolvenar::updates {

std::vector<std::string> skip_restart_flags(const std::vector<std::string>& args) {
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg.compare(0, 2, "--") != 0 || arg == "--bandeja" || arg == "--reinicio") continue;
        kept.push_back(arg);
        // The text is taken together with its flag, whatever it looks like, and ++i keeps the loop
        // from testing it as an option. So --bandeja --unirse sala foo gives --unirse sala.
        if (arg == "--unirse" && i + 1 < args.size()) kept.push_back(args[++i]);
    }
    return kept;
}

std::vector<std::string> restart_arguments(const std::vector<std::string>& args, bool hidden) {
    std::vector<std::string> out = skip_restart_flags(args);
    if (hidden) out.emplace_back("--bandeja");
    out.emplace_back("--reinicio");
    return out;
}

std::optional<std::string> relaunch_self(const std::filesystem::path& executable,
                                         const std::vector<std::string>& args, bool hidden, pid_t* spawned) {
    std::vector<std::string> owned = restart_arguments(args, hidden);
    owned.insert(owned.begin(), executable.string());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    // argv points into the strings of owned, so owned must not change from here until the spawn
    // returns.
    for (std::string& arg : owned) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    const platform::SpawnAttributes attributes;
    // posix_spawn returns the error number itself instead of setting errno, and takes the path as
    // given with no PATH search.
    const int error = ::posix_spawn(&child, owned.front().c_str(), nullptr, attributes.get(), argv.data(), environ);
    if (error != 0) return std::string(std::strerror(error));
    if (spawned) *spawned = child;
    return std::nullopt;
}

}  // namespace tolvenar::updates
