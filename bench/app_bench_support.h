// Set-up shared by the benchmarks that run the application object: a home
// folder of their own, and a start-up check that answers at once.
#pragma once

#include "shell/standins.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace tolvenar::bench {

// The program makes its identity and settings at start: never in the real
// data folder of whoever runs the benchmark. Each benchmark program is one
// unit, which sets it up before main.
[[maybe_unused]] static const bool g_private_home = [] {
    std::string pattern = "/tmp/tolvenar-bench-XXXXXX";
    if (!::mkdtemp(pattern.data())) return false;
    ::setenv("HOME", pattern.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    return true;
}();

inline bool answer_at_once(std::shared_ptr<shell::UpdateOutcomeChannel> channel,
                           std::shared_ptr<shell::UpdateStatusText>) {
    std::lock_guard lock(channel->mutex);
    channel->outcome = shell::UpdateOutcome{};
    return true;
}

}  // namespace tolvenar::bench
