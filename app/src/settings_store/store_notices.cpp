#include "settings_store/store_notices.h"

#include <mutex>

#include "i18n/i18n.h"

namespace tolvenar::settings_store {
namespace {

struct Pending {
    SetAsideKind kind;
    std::filesystem::path kept_as;
};

std::mutex g_mutex;
std::vector<Pending> g_pending;

}  // namespace

void record_set_aside(SetAsideKind kind, const std::filesystem::path& kept_as) {
    std::lock_guard lock(g_mutex);
    g_pending.push_back(Pending{kind, kept_as});
}

std::vector<std::string> take_store_notices() {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(g_mutex);
        pending.swap(g_pending);
    }
    std::vector<std::string> notes;
    for (const Pending& each : pending) {
        const char* text =
            each.kind == SetAsideKind::Settings
                ? "Your settings could not be read. They were kept in {name} and Tolvenar started with its defaults."
                : "Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.";
        notes.push_back(tr_format(text, {{"name", each.kept_as.string()}}));
    }
    return notes;
}

}  // namespace tolvenar::settings_store
