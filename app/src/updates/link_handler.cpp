#include "updates/link_handler.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/data_folder.h"
#include "platform/spawn.h"
#include "updates/update_paths.h"

namespace tolvenar::updates {

namespace fs = std::filesystem;

namespace {

// A relative or empty XDG_CONFIG_HOME counts as unset, as the XDG base directory rules ask, and
// HOME is tried next.
std::optional<fs::path> xdg_config_home() {
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') return fs::path(config);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return fs::path(home) / ".config";
    return std::nullopt;
}

std::string link_entry_text(const fs::path& executable) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tolvenar\n"
           "Icon=tolvenar\n"
           "Exec=" +
           desktop_exec_argument(executable.string()) +
           " %u\n"
           "MimeType=x-scheme-handler/tolvenar;\n"
           "NoDisplay=true\n"
           "Terminal=false\n";
}

bool write_text_file(const fs::path& path, const std::string& text) {
    std::error_code ec;
    // The error is not looked at here: the result of the write below is what the caller gets.
    fs::create_directories(path.parent_path(), ec);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return !platform::write_file_atomic(path, bytes).is_error();
}

// Drops the scheme's line from every section of mimeapps.list, and a
// section it leaves with no entry: an empty "[Default Applications]" is
// what the install would otherwise leave behind.
void drop_scheme_default(const fs::path& list) {
    std::ifstream in(list);
    if (!in) return;
    const std::string prefix = std::string(LINK_SCHEME_TYPE) + "=";
    struct Section {
        std::vector<std::string> lines;  // the header first, when there is one
        bool had_ours = false, has_entries = false;
    };
    // The first section has no header and takes the lines before any "[", so sections.back() is
    // valid from the first line on.
    std::vector<Section> sections(1);
    bool changed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('[')) sections.emplace_back();
        // Taken after emplace_back, which may move the sections and would leave an earlier
        // reference dangling.
        Section& section = sections.back();
        if (line.rfind(prefix, 0) == 0) {
            changed = section.had_ours = true;
            continue;
        }
        // Blank lines and # comments are kept but are no entries, so a section left with only
        // those is dropped along with them.
        if (!line.starts_with('[') && line.find_first_not_of(" \t") != std::string::npos && !line.starts_with('#'))
            section.has_entries = true;
        section.lines.push_back(std::move(line));
    }
    in.close();
    if (!changed) return;
    std::string kept;
    bool dropped = false;
    // Take "[A]", "k=v", a blank line, "[Default Applications]" and the scheme's line: the last
    // section goes, kept becomes "[A]\nk=v\n\n", and the trim below leaves "[A]\nk=v\n". A section
    // that was empty beforehand has had_ours false and stays.
    for (const Section& section : sections) {
        if (section.had_ours && !section.has_entries) {
            dropped = true;
            continue;
        }
        for (const std::string& line : section.lines) kept += line + "\n";
    }
    // The blank line that set the dropped section apart goes with it.
    if (dropped)
        while (kept.ends_with("\n\n")) kept.pop_back();
    // Only white space is left, so the list is deleted rather than written back empty.
    if (kept.find_first_not_of(" \t\n") == std::string::npos) {
        std::error_code ec;
        fs::remove(list, ec);
        return;
    }
    write_text_file(list, kept);
}

}  // namespace

std::string quoted_path(const fs::path& path) {
    std::string text(1, '"');
    text += path.string();
    text += '"';
    return text;
}

// Registering stores this text and both directions compare against it, so after a change in its
// form, registrations already stored no longer match.
std::string link_command_text(const fs::path& executable) { return quoted_path(executable) + " \"%1\""; }

std::string desktop_exec_argument(std::string_view argument) {
    // Inside the quotes, ", `, $ and \ take a backslash; then the entry's
    // own string rule doubles every backslash, and % is doubled for Exec.
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += "\\\\";
        if (c == '%') quoted += '%';
        // A backslash comes out as four, two from the escape above and two from here; a$b becomes
        // a\\$b and 50% becomes 50%%.
        quoted += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    return quoted + "\"";
}

void register_link_handler(const RegistryStore& store, const fs::path& executable) {
    const std::string command = link_command_text(executable);
    if (store.read_string(LINK_COMMAND_KEY, std::nullopt) == command) return;
    const std::string icon = quoted_path(executable) + ",0";
    if (!store.write_string(LINK_CLASS_KEY, "URL Protocol", "")) return;
    if (!store.write_string(LINK_CLASS_KEY, std::nullopt, "URL:Invitación de Tolvenar")) return;
    if (!store.write_string(LINK_ICON_KEY, std::nullopt, icon)) return;
    const auto data = xdg_data_home();
    if (!data) return;
    if (!write_text_file(*data / "applications" / LINK_DESKTOP_FILE, link_entry_text(executable))) return;
    // xdg-mime gets the entry by its file name alone, so the file has to be in the applications
    // folder before this runs.
    auto set_default = platform::run_program(
        {"xdg-mime", "default", std::string(LINK_DESKTOP_FILE), std::string(LINK_SCHEME_TYPE)});
    if (!set_default || set_default.value().exit_code != 0) return;
    store.write_string(LINK_COMMAND_KEY, std::nullopt, command);
}

void unregister_link_handler(const RegistryStore& store, const fs::path& executable) {
    if (store.read_string(LINK_COMMAND_KEY, std::nullopt) != link_command_text(executable)) return;
    std::error_code ec;
    if (const auto data = xdg_data_home()) fs::remove(*data / "applications" / LINK_DESKTOP_FILE, ec);
    if (const auto config = xdg_config_home()) drop_scheme_default(*config / "mimeapps.list");
    // The class goes last because its command value is the proof of ownership tested at the top.
    store.delete_tree(LINK_CLASS_KEY);
}

}  // namespace tolvenar::updates
