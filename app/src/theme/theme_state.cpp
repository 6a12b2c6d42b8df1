/*
 * Keeps the theme file and its pictures up to date without blocking the interface. A refresh looks
 * at the file at most once a second, parses it when it or a picture has changed, and starts a load
 * for each picture key not yet in the cache. Loader threads put results in the inbox and ask for a
 * repaint; draining then turns them into textures, and choosing picks a layer whose picture is
 * loaded. Only the inbox has a lock, so everything else in the state must stay on one thread.
 */
#include "theme/theme_state.h"

#include "gui/gui_context.h"
#include "task/named_thread.h"

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace tolvenar::theme {

namespace {

// Any failure of stat gives no stamp, not just a missing file. Seconds and nanoseconds are joined
// in one number, so two edits within a second can still differ.
std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_size)};
}

// Loads still running are not stopped. Their results find no entry when drained and are discarded.
void drop_sheet(ThemeState& state) {
    state.held.reset();
    state.textures.clear();
}

bool pictures_changed(const std::vector<ResolvedLayer>& pictures) {
    for (const ResolvedLayer& r : pictures) {
        const auto* key = std::get_if<ThemePictureKey>(&r.picture);
        if (!key) continue;  // refused pictures are not watched
        const auto now = stamp_of(key->path);
        // A picture that has vanished counts as changed too, so the caller resolves the layers
        // again and gets a message in place of the key.
        if (!now || now->modified_ns != key->modified_ns || now->size != key->size) return true;
    }
    return false;
}

// Reads the whole file, at most the limit; longer files give the parser a
// text one byte over the limit, so it reports the size.
struct ReadText {
    std::string text;
    std::optional<std::string> error;
};
ReadText read_theme_text(const std::filesystem::path& path, std::uint64_t size) {
    if (size > THEME_FILE_MAX_BYTES) return {std::string(THEME_FILE_MAX_BYTES + 1, ' '), std::nullopt};
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {{}, std::string(std::strerror(errno))};
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Taken before close, which may overwrite errno.
            const std::string why = std::strerror(errno);
            ::close(fd);
            return {{}, why};
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
        // The file may have grown since its size was taken, so the limit is checked again while
        // reading. The text can exceed it by up to one buffer.
        if (text.size() > THEME_FILE_MAX_BYTES) break;
    }
    ::close(fd);
    return {std::move(text), std::nullopt};
}

// Invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size();) {
        const auto b = static_cast<unsigned char>(in[i]);
        // Length 0 marks bytes that can't start a sequence: continuation bytes, C0 and C1, which
        // would only begin overlong forms, and F5 upwards.
        int len = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= in.size();
        for (int k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(in[i + k]) & 0xC0) == 0x80;
        if (ok && len == 3) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            // E0 followed by less than A0 is overlong; ED followed by A0 or more would encode a
            // surrogate.
            ok = !(b == 0xE0 && b1 < 0xA0) && !(b == 0xED && b1 >= 0xA0);
        }
        if (ok && len == 4) {
            const auto b1 = static_cast<unsigned char>(in[i + 1]);
            // F0 followed by less than 90 is overlong; F4 followed by 90 or more lies above
            // U+10FFFF.
            ok = !(b == 0xF0 && b1 < 0x90) && !(b == 0xF4 && b1 >= 0x90);
        }
        if (!ok) {
            out += "\xEF\xBF\xBD";
            // Moves on by one byte only, so a valid character right after a broken sequence
            // survives: E2 82 61 becomes two replacement characters and "a".
            ++i;
            continue;
        }
        out.append(in, i, static_cast<size_t>(len));
        i += static_cast<std::size_t>(len);
    }
    return out;
}

}  // namespace

ThemeState default_theme_state() { return ThemeState{}; }

void start_loader_thread(const ThemePictureKey& key, std::shared_ptr<PictureInbox> inbox) {
    try {
        // The thread owns a copy of the key and a share of the inbox, so it may outlive the state
        // that started it. Decoding happens outside the lock, which is held just for the push.
        std::thread thread([key, inbox = std::move(inbox)] {
            task::name_this_thread("fondo-del-tema");
            auto result = load_theme_picture(key);
            {
                std::lock_guard lock(inbox->mutex);
                inbox->results.push_back(std::move(result));
            }
            // Comes after the push, so the pass it triggers finds the result.
            gui::request_repaint();
        });
        thread.detach();
    } catch (...) {
        // A thread that cannot start leaves its entry loading.
    }
}

bool refresh_theme_file(ThemeState& state, bool use_theme_file,
                        const std::optional<std::filesystem::path>& css_path, ThemeState::Clock::time_point now,
                        const StartLoader& start_loader) {
    if (!use_theme_file) {
        // checked_at needs no test here: every check leaves a sheet, an error or the cleared mark
        // behind. Resetting it makes the next switch-on look at the file at once.
        if (state.held || state.cleared || state.error || !state.textures.empty()) {
            drop_sheet(state);
            state.cleared = false;
            state.error.reset();
            state.checked_at.reset();
        }
        return false;
    }
    if (state.checked_at && (now < *state.checked_at || now - *state.checked_at < std::chrono::seconds(1)))
        return false;
    state.checked_at = now;
    const auto stamp = css_path ? stamp_of(*css_path) : std::nullopt;
    if (!stamp) {
        // True on the first check that finds no file, false on later ones, because cleared then
        // stays set.
        const bool repaint = state.held.has_value() || !state.cleared;
        drop_sheet(state);
        state.cleared = true;
        state.error.reset();
        return repaint;
    }
    state.cleared = false;
    if (state.held && state.held->stamp == *stamp && !pictures_changed(state.held->pictures)) return false;

    auto read = read_theme_text(*css_path, stamp->size);
    if (read.error) {
        // Without a held sheet the next check reads again even if the stamp is the same. The
        // textures stay, so a later success can reuse them.
        state.held.reset();
        state.error = read.error;
        return true;
    }
    ThemeSheet sheet = parse_theme_css(valid_utf8(read.text));
    state.error.reset();
    auto pictures = check_theme_picture(sheet.layers, css_path->parent_path());

    // These point into pictures, which must not be changed until the last use of keys below.
    std::vector<const ThemePictureKey*> keys;
    for (const auto& r : pictures)
        if (const auto* key = std::get_if<ThemePictureKey>(&r.picture)) keys.push_back(key);
    std::erase_if(state.textures, [&](const PictureCacheEntry& e) {
        return std::none_of(keys.begin(), keys.end(), [&](const ThemePictureKey* k) { return theme_picture_key_eq(*k, e.key); });
    });
    for (const ThemePictureKey* key : keys) {
        const bool known = std::any_of(state.textures.begin(), state.textures.end(),
                                       [&](const PictureCacheEntry& e) { return theme_picture_key_eq(e.key, *key); });
        // Two layers with the same key share one entry and one load. A failed entry also counts as
        // known, so it isn't tried again until its key changes.
        if (known) continue;
        state.textures.push_back(PictureCacheEntry{*key, PictureCacheKind::Loading, {}, {}});
        start_loader(*key, state.inbox);
    }
    state.held = ThemeState::Held{std::move(sheet), std::move(pictures), *stamp};
    return true;
}

bool drain_theme_pictures(ThemeState& state, const MakeTexture& make_texture) {
    std::vector<ThemePictureResult> results;
    {
        std::lock_guard lock(state.inbox->mutex);
        // Swapping keeps the lock short; textures are made after it is released, so loaders don't
        // wait for that.
        results.swap(state.inbox->results);
    }
    bool repaint = false;
    for (auto& result : results) {
        auto entry = std::find_if(state.textures.begin(), state.textures.end(),
                                  [&](const PictureCacheEntry& e) { return theme_picture_key_eq(e.key, result.key); });
        if (entry == state.textures.end()) continue;  // dropped meanwhile
        if (auto* picture = std::get_if<gui::Picture>(&result.picture)) {
            entry->texture = make_texture(*picture, entry->key.tile);
            entry->kind = PictureCacheKind::Loaded;
        } else {
            entry->kind = PictureCacheKind::Failed;
            entry->error = std::get<std::string>(result.picture);
        }
        repaint = true;
    }
    return repaint;
}

BackgroundChoice choose_background(const ThemeState& state, bool room_screen) {
    BackgroundChoice choice;
    if (!state.held) return choice;
    const LayerTarget wanted = room_screen ? LayerTarget::CallScreen : LayerTarget::HomeScreen;
    const auto& layers = state.held->sheet.layers;
    auto layer = std::find_if(layers.begin(), layers.end(), [&](const SheetLayer& l) { return l.target == wanted; });
    if (layer == layers.end())
        layer = std::find_if(layers.begin(), layers.end(), [](const SheetLayer& l) { return l.target == LayerTarget::AllScreens; });
    // A layer for this very screen that says "none" ends the search here, which is how it hides
    // the picture for all screens.
    if (layer == layers.end() || !layer->picture) return choice;
    const auto& pictures = state.held->pictures;
    // Searched by target again, not by index, because layers without a picture have no entry in
    // this list.
    auto picture = std::find_if(pictures.begin(), pictures.end(), [&](const ResolvedLayer& r) { return r.target == wanted; });
    if (picture == pictures.end())
        picture = std::find_if(pictures.begin(), pictures.end(), [](const ResolvedLayer& r) { return r.target == LayerTarget::AllScreens; });
    if (picture == pictures.end()) return choice;
    const auto* key = std::get_if<ThemePictureKey>(&picture->picture);
    if (!key) return choice;
    for (const auto& entry : state.textures) {
        if (entry.kind == PictureCacheKind::Loaded && theme_picture_key_eq(entry.key, *key)) {
            // Both pointers lead into the state, so use them before the next refresh, which may
            // replace the sheet and move the entries.
            choice.layer = &*layer;
            choice.entry = &entry;
        }
    }
    return choice;
}

}  // namespace tolvenar::theme
