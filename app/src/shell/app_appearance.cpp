// Appearance in the App: the hours in calls that unlock the accent colour
// and the theme file, what the settings page says of "tema.css", and
// opening the file with the desktop's program (the user's editor only in a
// terminal) and its folder in the file manager.
#include "shell/app.h"

#include "i18n/i18n.h"
#include "platform/spawn.h"
#include "theme/theme_template.h"
#include "util/stamp.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace tolvenar::shell {

namespace {

bool owns_theme_reward(const std::optional<documents::StatusDocument>& own_status) {
    if (!own_status) return false;
    const std::vector<std::string> rewards = documents::owned_reward_ids(*own_status, util::unix_seconds_now());
    return std::find(rewards.begin(), rewards.end(), "app:tema") != rewards.end();
}

// The usage time's whole hours, or the level record's while levels are on
// unless the usage time knows more; none when neither counts.
std::optional<std::uint64_t> counted_hours(const Stored& saved, std::optional<std::uint64_t> presence_seconds) {
    std::optional<std::uint64_t> hours;
    if (presence_seconds) hours = *presence_seconds / 3600;
    if (saved.levels && !saved.levels_off && !(hours && *hours > saved.levels->call_hours))
        hours = saved.levels->call_hours;
    return hours;
}

// The words of a variable, split at blanks with no shell: "code --wait"
// runs code with one argument of its own, and the path is always one more.
std::vector<std::string> editor_words(const char* variable) {
    std::vector<std::string> words;
    const char* value = std::getenv(variable);
    if (!value) return words;
    std::string word;
    for (const char* c = value;; ++c) {
        if (*c == ' ' || *c == '\t' || *c == '\n' || *c == '\0') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
            if (*c == '\0') break;
        } else {
            word += *c;
        }
    }
    return words;
}

bool css_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.size() <= 4) return false;
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension == ".css";
}

std::string theme_problem_line(const theme::ThemeDiagnostic& problem) {
    const std::string_view placeholder = theme::diagnostic_placeholder(problem.kind);
    const std::string what = placeholder.empty()
                                 ? std::string(tr(theme::diagnostic_message(problem.kind)))
                                 : tr_format(theme::diagnostic_message(problem.kind), {{placeholder, problem.text}});
    return tr_format("Line {line}: {what}", {{"line", problem.line}, {"what", what}});
}

}  // namespace

App::AppearanceUnlocks App::appearance_unlocks() const {
    AppearanceUnlocks unlocks;
    unlocks.hours = m_test_hours ? m_test_hours : counted_hours(m_store.saved, presence_seconds());
    const bool reward = owns_theme_reward(m_signed_lists.own_status);
    unlocks.accent = reward || unlocks.hours.value_or(0) >= 48;
    unlocks.css = reward || unlocks.hours.value_or(0) >= 100;
    return unlocks;
}

settings_screen::ThemeReport App::theme_report(bool css_unlocked) const {
    using settings_screen::ThemeReport;
    ThemeReport report;
    if (!css_unlocked || !m_store.current.appearance.css) return report;
    if (!m_theme.held && m_theme.cleared) {
        report.kind = ThemeReport::Kind::Missing;
        return report;
    }
    if (m_theme.error) {
        report.kind = ThemeReport::Kind::ReadError;
        report.error = *m_theme.error;
        return report;
    }
    report.kind = ThemeReport::Kind::Report;
    if (!m_theme.held) {
        report.pictures_loading = true;
        return report;
    }
    const theme::ThemeSheet& sheet = m_theme.held->sheet;
    report.colors = sheet.colors.size();
    report.sets_accent = std::any_of(sheet.colors.begin(), sheet.colors.end(),
                                     [](const auto& color) { return color.first == theme::Accent; });
    for (const theme::ThemeDiagnostic& problem : sheet.messages) report.lines.push_back(theme_problem_line(problem));
    for (const theme::ResolvedLayer& layer : m_theme.held->pictures) {
        if (const auto* refused = std::get_if<std::string>(&layer.picture)) {
            report.lines.push_back(*refused);
            continue;
        }
        const auto& key = std::get<theme::ThemePictureKey>(layer.picture);
        const auto entry =
            std::find_if(m_theme.textures.begin(), m_theme.textures.end(),
                         [&](const theme::PictureCacheEntry& e) { return theme_picture_key_eq(e.key, key); });
        if (entry == m_theme.textures.end() || entry->kind == theme::PictureCacheKind::Loading)
            report.pictures_loading = true;
        else if (entry->kind == theme::PictureCacheKind::Loaded) ++report.pictures;
        else report.lines.push_back(entry->error);
    }
    return report;
}

Result<std::filesystem::path> App::open_theme_file() {
    Result<std::filesystem::path> path =
        theme::ensure_theme_css_file(m_options.data_dir, m_store.current.appearance.accent);
    if (!path) return path;
    if (!css_file_name(*path)) return fail(Error{std::string(tr("that file cannot be opened"))});
    // The desktop's program for the file first. The user's editor only when
    // there is a terminal for it: started from the desktop's menu, a
    // terminal editor would run with nothing to show in.
    std::vector<std::vector<std::string>> openers{{"xdg-open"}};
    const bool terminal = m_options.has_terminal ? m_options.has_terminal()
                                                 : ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    if (terminal)
        for (const char* variable : {"VISUAL", "EDITOR"})
            if (std::vector<std::string> words = editor_words(variable); !words.empty())
                openers.push_back(std::move(words));
    Error last{std::string(tr("that file cannot be opened"))};
    for (std::vector<std::string>& argv : openers) {
        argv.push_back(path->string());
        Result<void> started = platform::start_program(argv);
        if (started) return path;
        last = started.error();
    }
    return fail(std::move(last));
}

Result<void> App::open_theme_folder() {
    Result<std::filesystem::path> path =
        theme::ensure_theme_css_file(m_options.data_dir, m_store.current.appearance.accent);
    if (!path) return fail(path.error());
    open_folder(*path);
    return {};
}

}  // namespace tolvenar::shell
