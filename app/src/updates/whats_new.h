// The change notes built into the program and the what's-new dialog that
// shows, once after an update, the notes of the versions not seen yet.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/formats.h"

namespace tolvenar::updates {

// "## x.y.z" sections of "- " lines, each optionally "[xx] " with a
// two-byte language code ("es" when none), in the file's order.
struct NotesSection {
    util::Version version;
    std::map<std::string, std::vector<std::string>> notes;  // by language code
};
std::vector<NotesSection> parse_change_notes(std::string_view text);

struct WhatsNewEntry {
    util::Version version;
    std::vector<std::string> notes;
    bool operator==(const WhatsNewEntry&) const = default;
};

// The sections after `seen` up to `running` (only `running` when nothing
// was seen), in `language`, else "en", else "es"; newest first.
std::vector<WhatsNewEntry> select_whats_new(const std::vector<NotesSection>& sections, util::Version running,
                                            std::optional<util::Version> seen, std::string_view language);

// The notes built into the program.
std::string_view change_notes();

// At start: moves `seen_version` up to the running version and gives what
// to show; nothing on a first start (no settings file) or when up to date.
std::vector<WhatsNewEntry> prepare_whats_new(std::string& seen_version, std::string_view running, bool first_start,
                                             std::string_view language, std::string_view notes = change_notes());

// The dialog over the whole window; true when it asks to close (a click
// outside it, Esc, its close button or "Got it").
bool whats_new_dialog(const std::vector<WhatsNewEntry>& entries);

}  // namespace tolvenar::updates
