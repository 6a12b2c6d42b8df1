/*
 * Records the first crash of a run, whichever of three ways it arrives: the fatal hook, the
 * terminate handler or a signal. The first two go through write_crash_files, which may allocate;
 * the signal handler only copies texts and paths that install_crash_hook prepared beforehand. Both
 * routes claim g_written before writing, so the abort that ends a fatal error or an uncaught
 * exception does not replace its report. The sharing flag is read at crash time and decides
 * whether the marker is written too. At the next start, take_crash_text reads the text back and
 * deletes the file.
 */
#include "process/crash.h"

#include "result/result.h"
#include "process/folders.h"
#include "process/version.h"
#include "util/stamp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

namespace tolvenar::process {

namespace {

// A fixed text: nothing may build translation tables inside a crash.
constexpr std::string_view UNKNOWN_ERROR = "unknown error";
constexpr std::string_view UNKNOWN_PLACE = "unknown:0";

std::atomic<bool> g_sharing{false};
// Set by whichever route reports first and never cleared, so a process writes one report at most.
std::atomic<bool> g_written{false};
std::once_flag g_installed;

// Resolved when the hook is installed, so the signal path only copies bytes.
char g_crash_path[4096];
char g_marker_path[4096];
char g_folder_path[4096];
// Stays empty until all three paths have fitted their buffers; while it is empty,
// write_crash_files does nothing.
std::optional<std::filesystem::path> g_crash_file;

// The texts for one signal, built at install time because the handler must not allocate memory.
struct SignalText {
    int signal;
    const char* name;
    std::string crash;        // the whole of "ultimo-error.txt"
    // Begins with the newline that ends the time line, so the handler can put it straight after
    // the digits.
    std::string marker_tail;  // the marker after its first line
};
SignalText g_signal_texts[] = {
    {SIGSEGV, "SIGSEGV", {}, {}}, {SIGBUS, "SIGBUS", {}, {}}, {SIGILL, "SIGILL", {}, {}},
    {SIGFPE, "SIGFPE", {}, {}},   {SIGABRT, "SIGABRT", {}, {}},
};
// The handlers run on this stack, because a SIGSEGV from an exhausted stack leaves no room on the
// normal one.
alignas(16) unsigned char g_alt_stack[64 * 1024];

bool ascii_equal_nocase(char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

// Uses only system calls, since the signal handler calls it as well. The old content is truncated,
// a new file is readable by its owner only, and failures end the write silently because there is
// nobody to tell during a crash.
void write_whole(const char* path, const char* data, std::size_t size) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A write interrupted before it moved any bytes is tried again; a partial write goes on
        // from where it stopped.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Async-signal-safe: makes the folder and every missing parent, each 0700,
// as create_private_dir does outside a signal.
void make_private_folders(const char* path) {
    char prefix[sizeof g_folder_path];
    std::size_t n = 0;
    for (; path[n] != '\0' && n + 1 < sizeof prefix; ++n) {
        // Makes each parent as its closing slash is reached, so "/a/b" makes "/a" here and "/a/b"
        // after the loop. The n > 0 test skips the root slash. Results are ignored, as a folder
        // that already exists is the usual case.
        if (path[n] == '/' && n > 0) {
            prefix[n] = '\0';
            ::mkdir(prefix, 0700);
        }
        prefix[n] = path[n];
    }
    prefix[n] = '\0';
    ::mkdir(prefix, 0700);
}

// Async-signal-safe decimal of the current Unix time.
std::size_t format_now(char* out) {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::uint64_t v = ts.tv_sec > 0 ? static_cast<std::uint64_t>(ts.tv_sec) : 0;
    char digits[24];
    std::size_t n = 0;
    // Digits come out lowest first, so 17 is stored as 7 then 1 and reversed below. The do loop
    // makes zero print as "0". No terminator is written; the caller uses the returned length.
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (std::size_t i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
    return n;
}

// May interrupt code that holds the heap lock, so it neither allocates nor formats with the
// library. The signal is blocked while its own handler runs, so the one raised at the end is
// delivered on return and then takes the default action.
void on_signal(int signal) {
    if (!g_written.exchange(true)) {
        for (const SignalText& t : g_signal_texts) {
            if (t.signal != signal) continue;
            make_private_folders(g_folder_path);
            if (g_sharing.load()) {
                char buffer[2048];
                std::size_t n = format_now(buffer);
                // Cuts the tail to the space left: a ten-digit time leaves 2038 of the 2048 bytes.
                const std::size_t tail = std::min(t.marker_tail.size(), sizeof buffer - n);
                std::memcpy(buffer + n, t.marker_tail.data(), tail);
                write_whole(g_marker_path, buffer, n + tail);
            }
            write_whole(g_crash_path, t.crash.data(), t.crash.size());
        }
    }
    // The default action follows: the platform's own report, a core file.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void on_fatal(const char* message, SourceLocation where) {
    std::string place = where.file_name();
    place += ':';
    place += std::to_string(where.line());
    write_crash_files(message ? std::string_view(message) : UNKNOWN_ERROR, place);
}

void on_terminate() {
    std::string message(UNKNOWN_ERROR);
    // Null when terminate was called without an exception in flight; the fixed text is then kept,
    // as it is for exceptions not derived from std::exception.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            if (e.what()) message = e.what();
        } catch (...) {
        }
    }
    write_crash_files(message, UNKNOWN_PLACE);
    // Raises SIGABRT, whose handler finds g_written already set and goes straight to the default
    // action.
    std::abort();
}

bool copy_path(char* out, std::size_t size, const std::filesystem::path& path) {
    const std::string& text = path.native();
    // The terminator needs a byte as well, so a 4096-byte buffer takes at most 4095 characters. A
    // longer path is refused rather than cut, since a cut one would name another file.
    if (text.size() >= size) return false;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

void set_crash_sharing_on(bool on) { g_sharing.store(on); }
bool crash_sharing_on() { return g_sharing.load(); }

std::optional<std::filesystem::path> crash_file_path() { return g_crash_file; }

std::vector<std::string> user_folder_values() {
    std::vector<std::string> values;
    // The home folder comes before the folders inside it, so that a path
    // below it is blanked once as a whole.
    for (const char* name : {"USERPROFILE", "HOME", "APPDATA", "LOCALAPPDATA", "XDG_CONFIG_HOME",
                             "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        if (const char* value = std::getenv(name)) values.emplace_back(value);
    }
    return values;
}

// Works in two passes: quoted spans are blanked first, then each folder is replaced in the result
// of the one before. With "/home/ana" ahead of "/home/ana/.config", the path "/home/ana/.config/x"
// becomes "~/.config/x" and the second folder no longer matches.
std::string redact_user_folders(std::string_view text, const std::vector<std::string>& folders) {
    std::string out;
    std::size_t piece = 0;
    std::size_t start = 0;
    for (;;) {
        const auto tick = text.find('`', start);
        const auto part = text.substr(start, tick == std::string_view::npos ? std::string_view::npos
                                                                            : tick - start);
        if (piece == 0) {
            out += part;
        } else {
            out += '`';
            // Odd pieces lie after an opening backtick. "a `b` c `d e" splits into four pieces, of
            // which 1 and 3 are blanked, so an unclosed quote hides the rest of the text.
            if (piece % 2 == 1) out += "…";
            else out += part;
        }
        if (tick == std::string_view::npos) break;
        start = tick + 1;
        ++piece;
    }
    for (const std::string& folder : folders) {
        // A very short value, such as a bare drive root, would match in too many places; this also
        // skips variables that are set but empty.
        if (folder.size() < 4) continue;
        std::string next;
        std::size_t i = 0;
        while (i < out.size()) {
            bool match = i + folder.size() <= out.size();
            for (std::size_t k = 0; match && k < folder.size(); ++k)
                match = ascii_equal_nocase(out[i + k], folder[k]);
            if (match) {
                next += '~';
                i += folder.size();
            } else {
                next += out[i++];
            }
        }
        out = std::move(next);
    }
    return out;
}

std::string crash_text(std::string_view message, std::string_view place) {
    std::string text(message);
    text += " (";
    text += place;
    text += ')';
    return text;
}

std::string crash_marker_text(std::uint64_t unix_seconds, std::string_view version,
                              std::string_view place, std::string_view message,
                              const std::vector<std::string>& folders) {
    std::string one_line;
    for (char c : redact_user_folders(message, folders)) {
        // Keeps the marker at four lines. CR and LF are replaced separately, so a CR LF pair gives
        // two separators.
        if (c == '\r' || c == '\n') one_line += " · ";
        else one_line += c;
    }
    std::string text = std::to_string(unix_seconds);
    text += '\n';
    text += version;
    text += '\n';
    text += redact_user_folders(place, folders);
    text += '\n';
    text += one_line;
    return text;
}

void write_crash_files(std::string_view message, std::string_view place) {
    if (!g_crash_file) return;
    // The first crash of a run wins; the abort that follows a fatal() must
    // not overwrite its report with a bare signal name.
    if (g_written.exchange(true)) return;
    try {
        // A folder that cannot be made leaves the writes below to fail.
        (void)platform::create_private_dir(g_crash_file->parent_path());
        if (g_sharing.load()) {
            const auto marker = crash_marker_text(util::unix_seconds_now(), program_version(), place, message,
                                                  user_folder_values());
            write_whole(g_marker_path, marker.data(), marker.size());
        }
        // The local text keeps the message and place as they are; only the marker goes through
        // redaction.
        const auto text = crash_text(message, place);
        write_whole(g_crash_path, text.data(), text.size());
    } catch (...) {
        // Out of memory inside a crash: the platform's report still follows.
    }
}

void install_crash_hook(const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return;
    // Later calls change nothing, even with another folder or after a first call that gave up on a
    // path too long.
    std::call_once(g_installed, [&] {
        const auto crash = *data_dir / CRASH_FILE_NAME;
        if (!copy_path(g_crash_path, sizeof g_crash_path, crash) ||
            !copy_path(g_marker_path, sizeof g_marker_path, *data_dir / CRASH_MARKER_NAME) ||
            !copy_path(g_folder_path, sizeof g_folder_path, *data_dir))
            return;
        g_crash_file = crash;
        const auto folders = user_folder_values();
        // The texts must be complete before the handlers are registered below, as a signal may
        // arrive straight afterwards.
        for (SignalText& t : g_signal_texts) {
            const std::string message = std::string("the program crashed with ") + t.name;
            t.crash = crash_text(message, UNKNOWN_PLACE);
            // The marker's first line is the time of the crash, filled in then.
            const auto marker = crash_marker_text(0, program_version(), UNKNOWN_PLACE, message, folders);
            // Drops the placeholder "0" but keeps the newline after it, ready for the real time.
            t.marker_tail = marker.substr(marker.find('\n'));
        }
        set_fatal_hook(on_fatal);
        std::set_terminate(on_terminate);
        stack_t stack{};
        stack.ss_sp = g_alt_stack;
        stack.ss_size = sizeof g_alt_stack;
        ::sigaltstack(&stack, nullptr);
        for (const SignalText& t : g_signal_texts) {
            struct sigaction action {};
            action.sa_handler = on_signal;
            action.sa_flags = SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(t.signal, &action, nullptr);
        }
    });
}

std::optional<std::string> take_crash_text(const std::optional<std::filesystem::path>& crash_file) {
    if (!crash_file) return std::nullopt;
    std::ifstream in(*crash_file, std::ios::binary);
    if (!in) return std::nullopt;
    // Only the start of a long text is shown; the error line is one line.
    std::string text(CRASH_TEXT_SHOWN_MAX + 1, '\0');
    // Asks for one byte more than is shown, which is how a text over the limit is told from one
    // that exactly fits.
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    in.close();
    std::error_code ec;
    std::filesystem::remove(*crash_file, ec);
    if (text.size() > CRASH_TEXT_SHOWN_MAX) {
        // Steps back over UTF-8 continuation bytes so that no character is split: if a two-byte
        // letter fills bytes 1999 and 2000, the cut moves from 2000 to 1999.
        std::size_t cut = CRASH_TEXT_SHOWN_MAX;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "…";
    }
    return text;
}

}  // namespace tolvenar::process
