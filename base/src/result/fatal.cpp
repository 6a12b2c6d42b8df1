/*
 * Ends the process: the hook, if set, runs first, and if it returns, the message still goes to
 * stderr before abort().
 */
#include "result/result.h"

#include <atomic>
#include <cstdio>

namespace tolvenar {

namespace {
std::atomic<FatalHook> g_fatal_hook{nullptr};
}

void set_fatal_hook(FatalHook hook) { g_fatal_hook.store(hook); }

void fatal(const char* message, SourceLocation where) {
    if (auto hook = g_fatal_hook.load()) hook(message, where);
    std::fprintf(stderr, "fatal: %s (%s:%u)\n", message, where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::abort();
}

}  // namespace tolvenar
