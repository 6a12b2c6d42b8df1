/*
 * Finds the programs with sound open on the default output and gives each a readable name. A scan
 * asks the sound server for the default sink's name, then that sink's index, then the list of
 * sink-inputs; each callback fills one ProgramListing, and each answer decides whether the next
 * question is asked. The facts then pass through a filter that merges streams by process and picks
 * a name from desktop entries, the stream or the executable. The scan blocks, so a detached thread
 * runs it and hands the list over a one-shot channel, which the caller polls and which is sorted
 * only on arrival.
 */
#include "audio/sound_programs.h"

#include <pulse/pulseaudio.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "audio/pulse_client.h"
#include "audio/sink_inputs.h"
#include "task/named_thread.h"
#include "text/text_rules.h"

namespace tolvenar::audio {

namespace {

// Counted in decoded characters, not bytes: 48 times "é" is kept whole although it takes 96 bytes.
constexpr std::size_t NAME_CHARACTERS = 48;

// Works on decoded characters, so "Ä" becomes "ä", which a bytewise conversion would miss. The
// mapping is one to one and keeps the number of characters.
std::string lower_case(std::string_view text) {
    std::u32string chars = text::decode_chars(text);
    for (char32_t& c : chars) c = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
    return text::encode_chars(chars);
}

std::optional<std::string> process_image_path(pid_t pid) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    std::string path(4096, '\0');
    const ssize_t n = readlink(link, path.data(), path.size());
    // readlink writes no terminator and cuts a long target silently. A result that fills the
    // buffer may be cut, so it counts as unreadable, like an error.
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::nullopt;
    path.resize(static_cast<std::size_t>(n));
    return path;
}

// Copies the value, since the string belongs to the property list. A null list and a missing key
// both give the empty string.
std::string property(const pa_proplist* properties, const char* key) {
    const char* value = properties ? pa_proplist_gets(properties, key) : nullptr;
    return value ? value : "";
}

// What the server's callbacks fill, under the loop's lock.
struct ProgramListing {
    // Lets a callback, which gets only this struct as its userdata, wake the waiting scan.
    PulseClient* client = nullptr;
    std::optional<std::string> default_sink_name;
    // Stays unset when the server names no default sink or the lookup by name fails; the scan then
    // ends with an empty list.
    std::optional<std::uint32_t> default_sink;
    std::vector<SinkInputFacts> inputs;
};

}  // namespace

std::string exe_base_name(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.size() >= 4) {
        const std::string_view tail = name.substr(name.size() - 4);
        // Setting bit 0x20 folds ASCII upper case to lower: 'E' is 0x45 and becomes 0x65, 'e'. The
        // dot is compared as it is.
        const bool exe = tail[0] == '.' && (tail[1] | 0x20) == 'e' && (tail[2] | 0x20) == 'x' && (tail[3] | 0x20) == 'e';
        // A name that is nothing but the extension becomes empty here.
        if (exe) name.remove_suffix(4);
    }
    return lower_case(name);
}

namespace {

// The program an Exec or TryExec value starts: its first word, unquoted,
// after any "env NAME=value" in front.
std::string exec_program(std::string_view value) {
    std::vector<std::string> words;
    std::string word;
    // `any` tells that a word has begun even if it has no characters yet, so an empty pair of
    // quotes still counts as a word.
    bool quoted = false, any = false;
    for (char c : value) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            // The exchange leaves `word` empty for the next one. A run of blanks adds nothing,
            // because `any` is already false at the second blank.
            if (any) words.push_back(std::exchange(word, {}));
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    std::size_t i = 0;
    // For example, env LANG=C "/opt/my app/run" %U splits into four words; "env" and the
    // assignment are passed over and /opt/my app/run is the program.
    if (i < words.size() && words[i] == "env") {
        ++i;
        while (i < words.size() && words[i].find('=') != std::string::npos) ++i;
    }
    return i < words.size() ? words[i] : std::string();
}

// A program with a slash must equal the whole path as written, with no link followed; a bare name
// is compared with the file name only. The empty string that exec_program gives for a blank value
// matches nothing.
bool starts(const std::string& program, const std::filesystem::path& exe) {
    if (program.empty()) return false;
    if (program.find('/') != std::string::npos) return std::filesystem::path(program) == exe;
    return program == exe.filename().string();
}

// What one desktop entry says: the programs its Exec and TryExec start, and
// its name, trimmed.
struct DesktopEntry {
    std::vector<std::string> programs;
    std::string name;
};

// The entries with a name, in `application_dirs` order, then by file name.
std::vector<DesktopEntry> read_desktop_entries(const std::vector<std::filesystem::path>& application_dirs) {
    std::vector<DesktopEntry> found;
    for (const std::filesystem::path& dir : application_dirs) {
        std::vector<std::filesystem::path> files;
        // Stepped with an error code: an unreadable folder below ends the
        // walk of this one quietly instead of throwing.
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->path().extension() == ".desktop") files.push_back(it->path());
        // Directory iteration has no fixed order. Sorting the paths makes the first match the same
        // on every run.
        std::sort(files.begin(), files.end());
        for (const std::filesystem::path& path : files) {
            std::ifstream in(path);
            std::string line, group;
            DesktopEntry entry;
            while (std::getline(in, line)) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (line.starts_with("[")) {
                    group = line;
                    continue;
                }
                // Other groups, such as those for extra actions, carry Name and Exec keys of their
                // own, which must not replace the main ones.
                if (group != "[Desktop Entry]") continue;
                if (line.starts_with("Name=")) entry.name = text::trim_white_space(std::string_view(line).substr(5));
                if (line.starts_with("Exec=")) entry.programs.push_back(exec_program(line.substr(5)));
                if (line.starts_with("TryExec=")) entry.programs.push_back(exec_program(line.substr(8)));
            }
            // An entry with a blank name is dropped here, so that it can't hide a later entry or
            // the stream's own name.
            if (!entry.name.empty() && !entry.programs.empty()) found.push_back(std::move(entry));
        }
    }
    return found;
}

// Entries form the outer loop, so the order of the entries decides between two that start the same
// executable.
std::optional<std::string> product_name_in(const std::vector<DesktopEntry>& entries, const std::filesystem::path& exe) {
    for (const DesktopEntry& entry : entries)
        for (const std::string& program : entry.programs)
            if (starts(program, exe)) return entry.name;
    return std::nullopt;
}

}  // namespace

// Reads all the folders anew on each call. programs_from_sink_inputs uses the two steps separately
// to read them once for many programs.
std::optional<std::string> exe_product_name(const std::filesystem::path& exe,
                                            const std::vector<std::filesystem::path>& application_dirs) {
    return product_name_in(read_desktop_entries(application_dirs), exe);
}

std::vector<std::filesystem::path> application_dirs() {
    std::vector<std::filesystem::path> dirs;
    // A relative value counts as unset, and the folder under HOME is used instead. The user's
    // folder goes in first, so its entries win over the system's.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
        dirs.push_back(std::filesystem::path(data) / "applications");
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        dirs.push_back(std::filesystem::path(home) / ".local/share/applications");
    const char* system = std::getenv("XDG_DATA_DIRS");
    // An empty variable is treated like an unset one. Of "/a::b" only /a/applications is added:
    // the empty part and the relative one are skipped.
    std::istringstream list(system && *system ? system : "/usr/local/share:/usr/share");
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && dir[0] == '/') dirs.push_back(std::filesystem::path(dir) / "applications");
    return dirs;
}

std::optional<std::string> clean_app_name(std::string_view text) {
    std::u32string kept;
    bool space = false;
    for (char32_t c : text::decode_chars(text)) {
        if (c == 0xA9 || c == 0xAE || c == 0x2122) continue;
        if (text::is_white_space(c)) {
            // White space is only remembered here and written before the next kept character.
            // Leading white space is forgotten as `kept` is empty, and trailing white space is
            // never written.
            space = !kept.empty();
            continue;
        }
        // Tested after white space, so that a tab or line break separates words instead of
        // vanishing.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
        if (space) kept.push_back(U' ');
        space = false;
        if (kept.size() < NAME_CHARACTERS) kept.push_back(c);
        if (kept.size() >= NAME_CHARACTERS) break;
    }
    if (kept.empty()) return std::nullopt;
    return text::encode_chars(kept);
}

void sort_sound_programs(std::vector<SoundProgram>& programs) {
    std::vector<std::pair<std::string, SoundProgram>> keyed;
    keyed.reserve(programs.size());
    // The lower-cased key is made once per program rather than in every comparison.
    for (SoundProgram& p : programs) keyed.emplace_back(lower_case(p.name), std::move(p));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // The two differ here, so `a` goes first exactly when it is the active one.
        if (a.second.active != b.second.active) return a.second.active;
        return a.first < b.first;  // bytes compared unsigned; a common prefix puts the shorter first
    });
    programs.clear();
    for (auto& [key, p] : keyed) programs.push_back(std::move(p));
}

std::vector<SoundProgram> programs_from_sink_inputs(
    const std::vector<SinkInputFacts>& inputs, std::uint32_t sink, pid_t own_process,
    const std::function<std::optional<std::string>(pid_t)>& image_path,
    const std::vector<std::filesystem::path>& application_dirs) {
    std::vector<SoundProgram> out;
    // Read once, when the first program needs a name.
    std::optional<std::vector<DesktopEntry>> entries;
    for (const SinkInputFacts& input : inputs) {
        // Event sounds stand for the system's own sounds.
        if (input.sink != sink || input.role == "event") continue;
        if (!input.process_id || *input.process_id == own_process) continue;
        const auto pid = static_cast<std::uint32_t>(*input.process_id);
        const bool active = !input.corked;
        // A process with several streams gets one entry, placed where its first usable stream
        // stood.
        auto known = std::find_if(out.begin(), out.end(), [&](const SoundProgram& p) { return p.process_id == pid; });
        if (known != out.end()) {
            // One playing stream is enough: a paused stream followed by a playing one makes the
            // program active, and a later paused one doesn't undo it.
            known->active = known->active || active;
            continue;
        }
        const std::optional<std::string> path = image_path(*input.process_id);
        if (!path) continue;
        // The program's own name from its desktop entry, else what its
        // stream calls it, else its file's name.
        std::string raw;
        // The optional is set even when no entry is found, so the folders are read at most once
        // per call.
        if (!entries) entries = read_desktop_entries(application_dirs);
        if (auto product = product_name_in(*entries, *path)) raw = std::move(*product);
        else if (const std::string_view given = text::trim_white_space(input.application_name); !given.empty())
            raw = given;
        else raw = exe_base_name(*path);
        std::optional<std::string> name = clean_app_name(raw);
        // The source of the name is chosen before the clean-up. A stream name of only "™"
        // therefore leaves the program out instead of falling back to its file name.
        if (!name) continue;
        out.push_back({std::move(*name), pid, active});
    }
    return out;
}

std::vector<SoundProgram> scan_audio_sessions() {
    PulseClient client;
    if (!client.connect("Tolvenar sound programs")) return {};
    ProgramListing listing;
    listing.client = &client;
    pa_context* c = client.context();
    // Each request is awaited before the next is made, because the name leads to the index and the
    // index selects the streams.
    client.await(pa_context_get_server_info(
        c,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            auto& l = *static_cast<ProgramListing*>(userdata);
            // The info is valid only during the callback, so the name is copied into the listing.
            if (info && info->default_sink_name && *info->default_sink_name)
                l.default_sink_name = info->default_sink_name;
            l.client->signal();
        },
        &listing));
    if (listing.default_sink_name) {
        client.await(pa_context_get_sink_info_by_name(
            c, listing.default_sink_name->c_str(),
            [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
                auto& l = *static_cast<ProgramListing*>(userdata);
                // An item arrives with eol 0; the end of the list or an error comes with another
                // value and no item.
                if (eol == 0 && info) l.default_sink = info->index;
                l.client->signal();
            },
            &listing));
    }
    if (listing.default_sink) {
        // Asks for the streams of all sinks; those on other outputs are sorted out later by index.
        client.await(pa_context_get_sink_input_info_list(
            c,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* userdata) {
                auto& l = *static_cast<ProgramListing*>(userdata);
                if (eol == 0 && info)
                    l.inputs.push_back({sink_input_process_id(info->proplist), info->sink, info->corked != 0,
                                        property(info->proplist, PA_PROP_APPLICATION_NAME),
                                        property(info->proplist, PA_PROP_MEDIA_ROLE)});
                l.client->signal();
            },
            &listing));
    }
    // The listing is complete by now, so the connection isn't held open while files under /proc
    // and the desktop entries are read.
    client.close();
    if (!listing.default_sink) return {};
    return programs_from_sink_inputs(listing.inputs, *listing.default_sink, getpid(), process_image_path,
                                     application_dirs());
}

Result<task::OneShotReceiver<std::vector<SoundProgram>>> start_sound_program_scan(std::function<void()> done) {
    auto [tx, rx] = task::make_oneshot<std::vector<SoundProgram>>();
    auto thread = task::start_thread("lista-sonidos", task::DEFAULT_THREAD_STACK_BYTES,
                                     [tx = std::move(tx), done = std::move(done)]() mutable {
                                         // The result is sent before `done` runs, so a repaint
                                         // that `done` asks for already finds it.
                                         tx.send(scan_audio_sessions());
                                         if (done) done();
                                     });
    if (!thread) return fail(thread.release_error());
    // The thread owns the sender and `done`, so it may outlive the caller. Whatever `done` refers
    // to must live as long.
    thread->detach();
    return std::move(rx);
}

std::optional<std::vector<SoundProgram>> take_sound_programs(task::OneShotReceiver<std::vector<SoundProgram>>& programs,
                                                             task::SteadyTime started, task::SteadyTime now) {
    auto got = programs.try_recv();
    // Looked at before the limit, so a result that is in by this call is used even if it came
    // late.
    if (got) {
        sort_sound_programs(*got);
        return std::move(*got);
    }
    if (got.error() == task::RecvError::Closed || now - started >= SOUND_PROGRAM_SCAN_LIMIT) {
        programs.reset();
        // An empty list is a final answer; only nullopt tells the caller to ask again.
        return std::vector<SoundProgram>{};
    }
    return std::nullopt;
}

}  // namespace tolvenar::audio
