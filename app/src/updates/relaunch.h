// Starting the program's own executable again for an update: its options
// carried over, then "--bandeja" when hidden and "--reinicio" last, so that
// the new copy waits for this one to let go of the single-instance lock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvenar::updates {

// The options kept across a restart, in order: each argument beginning with
// "--" but "--bandeja" and "--reinicio"; "--unirse" keeps the text after it,
// which start-up reads as the room to join. Other bare arguments are dropped.
std::vector<std::string> skip_restart_flags(const std::vector<std::string>& args);

// The new copy's arguments: the kept options, "--bandeja" when `hidden`,
// then "--reinicio".
std::vector<std::string> restart_arguments(const std::vector<std::string>& args, bool hidden);

// Spawns `executable` with those arguments (no shell, the standard handles
// inherited) and returns at once; the system's error text on failure. The
// new process's id goes to `spawned`, for a caller that outlives it.
std::optional<std::string> relaunch_self(const std::filesystem::path& executable,
                                         const std::vector<std::string>& args, bool hidden,
                                         pid_t* spawned = nullptr);

}  // namespace tolvenar::updates
