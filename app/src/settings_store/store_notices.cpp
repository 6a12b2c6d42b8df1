/*
 * Keeps a process-wide list of data files that could not be used and turns it into sentences for
 * the user. The recording functions store bare facts under a mutex; the wording is made when
 * take_store_notices empties the list, so a load that runs before the language is set still gets
 * its note in the right one.
 */
#include "settings_store/store_notices.h"

#include <mutex>

#include "i18n/i18n.h"

namespace tolvenar::settings_store {
namespace {

struct Pending {
    SetAsideKind kind;
    std::filesystem::path file;  // where it was kept, or where it stays
    bool kept = true, empty = false, from_previous = false;
};

std::mutex g_mutex;
std::vector<Pending> g_pending;

void record(Pending pending) {
    std::lock_guard lock(g_mutex);
    g_pending.push_back(std::move(pending));
}

// The order of the tests matters: an empty settings file is recorded with kept false as well, so
// p.empty must be asked before !p.kept, or the user would read that the file could not be moved.
std::string note_of(const Pending& p) {
    const std::string name = p.file.string();
    if (p.kind == SetAsideKind::IdentityKey)
        return tr_format("Your identity key could not be read. It was kept in {name} and a new Tolvenar ID was made.", {{"name", name}});
    if (p.empty)
        return std::string(p.from_previous
                               ? tr("Your settings file was empty. Tolvenar started with the copy it kept at the save before.")
                               : tr("Your settings file was empty. Tolvenar started with its defaults."));
    if (!p.kept)
        return tr_format("Your settings could not be read or moved aside. Tolvenar saves no settings until {name} can be "
                         "moved.",
                         {{"name", name}});
    return p.from_previous ? tr_format("Your settings could not be read. They were kept in {name} and Tolvenar started "
                                       "with the copy it kept at the save before.",
                                       {{"name", name}})
                           : tr_format("Your settings could not be read. They were kept in {name} and Tolvenar started "
                                       "with its defaults.",
                                       {{"name", name}});
}

}  // namespace

void record_set_aside(SetAsideKind kind, const std::filesystem::path& kept_as) { record(Pending{kind, kept_as}); }

void record_unreadable_settings(const std::filesystem::path& file, const std::optional<std::filesystem::path>& kept_as,
                                bool empty, bool from_previous) {
    // With no kept_as, the name falls back to the file itself and kept becomes false. A path in
    // kept_as overrides the empty flag, so the note then names where the content went.
    record(Pending{SetAsideKind::Settings, kept_as.value_or(file), kept_as.has_value(), empty && !kept_as, from_previous});
}

std::vector<std::string> take_store_notices() {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(g_mutex);
        // The swap empties the shared list, so no note is given twice, and the formatting runs
        // without the lock.
        pending.swap(g_pending);
    }
    std::vector<std::string> notes;
    notes.reserve(pending.size());
    for (const Pending& each : pending) notes.push_back(note_of(each));
    return notes;
}

}  // namespace tolvenar::settings_store
