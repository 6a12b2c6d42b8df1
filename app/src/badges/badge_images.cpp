/*
 * Keeps badge pictures in two layers: decoded pictures by hash behind a mutex, and GUI textures
 * made from them by hash and colour. Painting looks for a texture, then for a decoded picture to
 * recolour and upload; a hash with neither is noted as wanted and a glyph is drawn. The caller
 * takes the wanted list, which marks the hashes pending, and hands it to the fetch task. That task
 * tries the folder, then the web service, stores a picture, an undecodable mark or a failure time,
 * and asks for a repaint.
 */
#include "badges/badge_images.h"

#include "badges/badge_icons.h"
#include "crypto/sha256.h"
#include "encoding/hex.h"
#include "gui/fonts.h"
#include "gui/gui_context.h"
#include "pictures/picture_file.h"
#include "theme/theme_style.h"
#include "web/requests.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <system_error>
#include <variant>

namespace tolvenar::badges {

namespace {

constexpr std::array<std::uint8_t, 8> PNG_SIGNATURE = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Marks bytes that passed the hash check but did not decode. The same hash means the same bytes,
// so the mark is kept like a picture and stops further fetches.
struct Undecodable {};
using Held = std::variant<std::shared_ptr<const gui::Picture>, Undecodable>;

// The mutex guards the four containers, shared by painters and the fetch task. A hash goes from
// wanted to pending, then to images or failed; a failed one may be taken again after the retry
// wait.
struct BadgeImageCache {
    std::mutex mutex;
    std::set<BadgePictureRef> wanted;
    std::set<Hash> pending;
    std::map<Hash, task::SteadyTime> failed;
    std::map<Hash, Held> images;
};

BadgeImageCache& cache() {
    static BadgeImageCache instance;
    return instance;
}

// One texture per picture and colour. A dragged accent passes through many
// colours and back: each picture keeps its last few, so that no colour
// seen lately is recoloured and uploaded again.
constexpr std::size_t COLOURS_PER_PICTURE = 8;
// Field order matters: the defaulted comparison sorts by hash, then recolour, then color, so the
// colours of one picture lie side by side in the map and can be walked from color 0.
struct TextureKey {
    Hash hash;
    bool recolour;
    std::uint32_t color;  // packed; 0 for a picture drawn as it is
    auto operator<=>(const TextureKey&) const = default;
};
struct MadeTexture {
    gui::Texture texture;
    std::uint64_t used = 0;  // the use count when last looked up
};
std::map<TextureKey, MadeTexture>& textures() {
    static std::map<TextureKey, MadeTexture> made;
    return made;
}
std::uint64_t texture_uses = 0;

// Makes room for one more colour of the picture: past the bound, the one
// used longest ago goes.
void forget_oldest_colour(std::map<TextureKey, MadeTexture>& made, const Hash& hash, bool recolour) {
    const auto first = made.lower_bound(TextureKey{hash, recolour, 0});
    auto last = first;
    std::size_t count = 0;
    auto oldest = made.end();
    for (; last != made.end() && last->first.hash == hash && last->first.recolour == recolour; ++last, ++count)
        if (oldest == made.end() || last->second.used < oldest->second.used) oldest = last;
    // Runs before the new entry goes in: with 8 held, one leaves and the new one makes 8 again. An
    // empty range has count 0, so end() is not erased.
    if (count >= COLOURS_PER_PICTURE) made.erase(oldest);
}
std::size_t textures_made = 0;

theme::Rgba opaque(std::uint32_t rgb) {
    return theme::Rgba{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                       static_cast<std::uint8_t>(rgb), 255};
}

double smooth(double x) {
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

std::uint8_t to_byte(double x) { return static_cast<std::uint8_t>(std::lround(255 * std::clamp(x, 0.0, 1.0))); }

// The level below which the top 5 % of the weight lies.
double top_level(const std::array<double, 256>& histogram, double total) {
    // Walks down from the highest bin until 5 % of the weight is used up, so a few extreme pixels
    // do not set the level. With weight 1 in bin 255 and 99 in bin 200, 5 - 1 leaves 4, and bin
    // 200 gives 200 / 255 = 0.78. No weight at all gives 1.
    double left = 0.05 * total;
    for (int bin = 255; bin >= 0; --bin) {
        if (histogram[bin] <= 0) continue;
        left -= histogram[bin];
        if (left <= 0) return std::max(bin / 255.0, 0.05);
    }
    return 1.0;
}

// Failed means worth another try later; not failed without a picture is final. A default value
// counts as failed, which the early returns of fetch_one rely on.
struct Fetched {
    bool failed = true;
    std::optional<gui::Picture> picture;  // with !failed: none is undecodable
};

std::optional<std::vector<std::uint8_t>> read_local(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > BADGE_PICTURE_MAX_BYTES) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
    return bytes;
}

void keep_file(const std::filesystem::path& folder, const std::string& name, std::span<const std::uint8_t> bytes) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return;
    const std::filesystem::path path = folder / name;
    {
        // The inner block closes the stream before the pruning looks at the folder. A file cut
        // short by a failed write is not used later, as its digest will not match.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    prune_badge_folder(folder, path);
}

Fetched fetch_one(const BadgePictureRef& ref, const util::SharedPageEndpoint& endpoint,
                  const std::optional<std::filesystem::path>& folder, const util::StopCheck& stop) {
    const std::string name = badge_picture_file_name(ref.hash);
    std::optional<std::vector<std::uint8_t>> bytes;
    if (folder) {
        bytes = read_local(*folder / name);
        if (bytes && !badge_picture_bytes_valid(*bytes, ref.hash)) bytes.reset();
    }
    if (!bytes) {
        if (!endpoint) return {};
        const std::string hex = encoding::hex_encode(ref.hash);
        auto body = web::page_get_form(*endpoint, BADGE_PICTURE_PATH, std::pair<std::string_view, std::string_view>("h", hex),
                                       BADGE_PICTURE_MAX_BYTES, &stop);
        if (!body) return {};
        std::vector<std::uint8_t> got(body->begin(), body->end());
        if (!badge_picture_bytes_valid(got, ref.hash)) return {};
        if (folder) keep_file(*folder, name, got);
        bytes = std::move(got);
    }
    return Fetched{false, decode_badge_picture(*bytes)};
}

// g++ 12 warns falsely about the coroutine frame's delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<void> fetch_task(std::vector<BadgePictureRef> wanted, util::SharedPageEndpoint endpoint,
                                 std::optional<std::filesystem::path> folder) {
    for (const BadgePictureRef& ref : wanted) {
        std::function<Result<Fetched, CoreError>(const util::StopCheck&)> job =
            [ref, endpoint, folder](const util::StopCheck& stop) -> Result<Fetched, CoreError> {
            return fetch_one(ref, endpoint, folder, stop);
        };
        // Built apart from its co_await: g++ 12 destroys such a temporary twice.
        auto waiting = web::run_web_request<Fetched>(std::move(job));
        auto result = co_await std::move(waiting);
        const task::Clocks clocks = co_await task::current_clocks();
        Fetched fetched = result ? result.release_value() : Fetched{};
        {
            // The clock is read before this, so no co_await happens under the lock. Leaving
            // pending and entering images or failed in one locked step means no other thread sees
            // the hash in between.
            BadgeImageCache& shared = cache();
            std::lock_guard lock(shared.mutex);
            shared.pending.erase(ref.hash);
            if (fetched.failed) {
                shared.failed[ref.hash] = clocks.steady->steady_now();
            } else {
                shared.failed.erase(ref.hash);
                if (fetched.picture)
                    shared.images[ref.hash] = std::make_shared<const gui::Picture>(std::move(*fetched.picture));
                else
                    shared.images[ref.hash] = Undecodable{};
            }
        }
        gui::request_repaint();
    }
}

#pragma GCC diagnostic pop

}  // namespace

// The result is part of the texture key, so a changed accent gives recoloured green badges a new
// texture while fixed tints keep theirs. Gold takes the default.
theme::Rgba badge_tint_color(documents::BadgeColour tint) {
    switch (tint) {
        case documents::BadgeColour::Orange: return opaque(0xFF9E5E);
        case documents::BadgeColour::Green: return theme::theme_color(theme::Accent);
        case documents::BadgeColour::Blue: return opaque(0x5CC8FF);
        case documents::BadgeColour::Violet: return opaque(0xA594FF);
        case documents::BadgeColour::Pink: return opaque(0xFF8FC8);
        case documents::BadgeColour::Neutral: return opaque(0xC9CDD4);
        case documents::BadgeColour::Red: return opaque(0xFF6B70);
        default: return opaque(0xF5C451);
    }
}

bool badge_picture_bytes_valid(std::span<const std::uint8_t> bytes, const Hash& hash) {
    // The size comes first: the signature comparison reads eight bytes without looking at the end
    // of the span, and the minimum of 8 guarantees them.
    if (bytes.size() < BADGE_PICTURE_MIN_BYTES || bytes.size() > BADGE_PICTURE_MAX_BYTES) return false;
    if (!std::equal(PNG_SIGNATURE.begin(), PNG_SIGNATURE.end(), bytes.begin())) return false;
    const auto digest = crypto::sha256(bytes);
    return std::equal(digest.begin(), digest.end(), hash.begin(), hash.end());
}

std::optional<gui::Picture> decode_badge_picture(std::span<const std::uint8_t> bytes) {
    const pictures::DecodeLimits limits{BADGE_PICTURE_MAX_SIDE, BADGE_PICTURE_MAX_SIDE, BADGE_PICTURE_MAX_DECODED};
    auto decoded = pictures::decode_picture(bytes, limits);
    if (!decoded) return std::nullopt;
    return decoded.release_value();
}

void recolour_badge_picture(gui::Picture& picture, theme::Rgba tint) {
    const theme::StraightColor straight = theme::to_straight(tint);
    const double tr = straight.r, tg = straight.g, tb = straight.b;
    const double vt = std::max({tr, tg, tb});
    const double dt = vt - std::min({tr, tg, tb});
    const double st = vt > 0 ? dt / vt : 0;
    double ht = 0;
    if (dt > 0) {
        // Hue in sixths of the circle, from 0 to below 6. Adding 6 before the fmod keeps it from
        // going negative: 0xFF8FC8 gives (143 - 200) / 112 = -0.51, so 5.49.
        if (vt == tr) ht = std::fmod((tg - tb) / dt + 6, 6);
        else if (vt == tg) ht = (tb - tr) / dt + 2;
        else ht = (tr - tg) / dt + 4;
    }
    std::array<double, 256> value_bins{}, saturation_bins{};
    double weight = 0, brightness = 0, v_max = 0;
    std::vector<std::uint8_t>& px = picture.rgba;
    const auto hsv = [&](std::size_t i, double& v, double& s) {
        const double r = px[i] / 255.0, g = px[i + 1] / 255.0, b = px[i + 2] / 255.0;
        v = std::max({r, g, b});
        s = v > 0 ? (v - std::min({r, g, b})) / v : 0;
    };
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        const double a = px[i + 3] / 255.0;
        if (a <= 0) continue;
        double v = 0, s = 0;
        hsv(i, v, s);
        // A pixel counts by how coloured, opaque and bright it is: saturation up to 0.15 gives
        // nothing, 0.3 half of a * v, and 0.45 or more all of it.
        const double w = smooth((s - 0.15) / 0.3) * a * v;
        value_bins[static_cast<std::size_t>(std::lround(255 * v))] += w;
        saturation_bins[static_cast<std::size_t>(std::lround(255 * s))] += w;
        weight += w;
        brightness += a * v;
        if (a > 0.5) v_max = std::max(v_max, v);
    }
    // Coloured pixels must carry at least 5 % of the brightness. Red 230, 20, 20 beside grey 128
    // carries 0.90 of 1.40, or 64 %. The brightness test avoids 0 / 0 for a black or transparent
    // picture.
    const bool coloured = brightness > 0 && weight / brightness >= 0.05;
    const double v95 = top_level(value_bins, weight), s95 = top_level(saturation_bins, weight);
    for (std::size_t i = 0; i + 3 < px.size(); i += 4) {
        if (px[i + 3] == 0) continue;
        double v = 0, s = 0;
        hsv(i, v, s);
        double out[3];
        if (coloured) {
            // Stretches brightness and saturation so that the picture's own top levels land on the
            // tint's, and caps them there. With tint 0x5CC8FF, a pixel 230, 20, 20 that is itself
            // the top level comes out as about 92, 200, 255.
            const double vv = std::min(v / v95, 1.0) * vt, ss = std::min(s / s95, 1.0) * st;
            const double c = vv * ss;
            const double x = c * (1 - std::abs(std::fmod(ht, 2.0) - 1));
            const double m = vv - c;
            double rgb[3];
            // The hue's whole part picks the channel that gets c and the one that gets x; adding m
            // later brings the largest to vv. Hue 3.34, from 0x5CC8FF, takes case 3: blue c, green
            // x.
            switch (static_cast<int>(std::floor(ht)) % 6) {
                case 0: rgb[0] = c, rgb[1] = x, rgb[2] = 0; break;
                case 1: rgb[0] = x, rgb[1] = c, rgb[2] = 0; break;
                case 2: rgb[0] = 0, rgb[1] = c, rgb[2] = x; break;
                case 3: rgb[0] = 0, rgb[1] = x, rgb[2] = c; break;
                case 4: rgb[0] = x, rgb[1] = 0, rgb[2] = c; break;
                default: rgb[0] = c, rgb[1] = 0, rgb[2] = x; break;
            }
            // The same ramp as in the weighting: a near grey pixel has u = 0 and keeps its colour,
            // a strong one takes the new colour in full.
            const double u = smooth((s - 0.15) / 0.3);
            for (int k = 0; k < 3; ++k) {
                const double old = px[i + k] / 255.0;
                out[k] = old + u * (rgb[k] + m - old);
            }
        } else {
            // Brightness relative to the brightest pixel of more than half alpha: 40 against 200
            // gives k = 0.2, so a tint red of 245 becomes 49. If that pixel is nearly black or
            // there is none, k = 1 fills the shape with the plain tint and avoids dividing by
            // zero.
            const double k = v_max < 0.1 ? 1 : std::min(v / v_max, 1.0);
            out[0] = k * tr, out[1] = k * tg, out[2] = k * tb;
        }
        for (int k = 0; k < 3; ++k) px[i + k] = to_byte(out[k]);
    }
}

std::string badge_picture_file_name(const Hash& hash) { return encoding::hex_encode(hash) + ".png"; }

void prune_badge_folder(const std::filesystem::path& folder, const std::filesystem::path& kept) {
    static const std::regex HASH_NAME("^[0-9a-f]{64}\\.png$");
    std::error_code error;
    std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> files;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!std::regex_match(name, HASH_NAME)) continue;
        std::error_code time_error;
        const auto time = std::filesystem::last_write_time(it->path(), time_error);
        if (!time_error) files.emplace_back(time, it->path());
    }
    if (files.size() <= BADGE_FOLDER_MAX_FILES) return;
    std::sort(files.begin(), files.end());
    // The pairs sort by time, then path, so the oldest come first. Skipping kept does not lower
    // extra: with 66 files and kept the oldest, the second and third are removed instead.
    std::size_t extra = files.size() - BADGE_FOLDER_MAX_FILES;
    for (const auto& [time, path] : files) {
        if (extra == 0) break;
        if (path == kept) continue;
        std::filesystem::remove(path, error);
        --extra;
    }
}

const gui::Texture* tinted_badge_texture(const documents::Badge& badge) {
    if (!badge.image) return nullptr;
    const BadgePictureRef ref{badge.image->digest, badge.image->tinted};
    const theme::Rgba color = ref.recolour ? badge_tint_color(badge.colour) : theme::Rgba{};
    const TextureKey key{ref.hash, ref.recolour, color.packed()};
    auto& made = textures();
    if (auto it = made.find(key); it != made.end()) {
        it->second.used = ++texture_uses;
        return it->second.texture ? &it->second.texture : nullptr;
    }
    std::shared_ptr<const gui::Picture> picture;
    {
        BadgeImageCache& shared = cache();
        std::lock_guard lock(shared.mutex);
        const auto found = shared.images.find(ref.hash);
        if (found == shared.images.end()) {
            // A repeated request adds nothing to the set. Whether the hash is already pending or
            // still waiting for its retry is decided when the list is taken.
            shared.wanted.insert(ref);
            return nullptr;
        }
        if (std::holds_alternative<Undecodable>(found->second)) return nullptr;
        // Shared ownership keeps the picture alive after the lock ends, so recolouring and upload
        // do not hold up the fetch task. The cached picture is const and serves other tints, hence
        // the copy.
        picture = std::get<std::shared_ptr<const gui::Picture>>(found->second);
    }
    gui::Picture copy = *picture;
    if (ref.recolour) recolour_badge_picture(copy, color);
    gui::Texture texture = gui::Texture::named("insignia-" + encoding::hex_encode(ref.hash), copy);
    ++textures_made;
    forget_oldest_colour(made, ref.hash, ref.recolour);
    auto placed = made.insert_or_assign(key, MadeTexture{std::move(texture), ++texture_uses}).first;
    // Map nodes stay in place, so this pointer holds while other entries come and go; it ends when
    // this colour is pushed out or the textures are released.
    return &placed->second.texture;
}

void paint_badge_icon(ImDrawList* draw, ImVec2 min, ImVec2 max, const documents::Badge& badge, float opacity) {
    const float width = max.x - min.x;
    const theme::Rgba tint = badge_tint_color(badge.colour);
    if (const gui::Texture* texture = tinted_badge_texture(badge)) {
        // A width of 64 gives floor(17.92) = 17. The image is drawn in white because the texture
        // already carries any tint.
        const float radius = std::min(255.f, std::floor(0.28f * width));
        draw->AddImageRounded(texture->id(), min, max, ImVec2(0, 0), ImVec2(1, 1),
                              IM_COL32(255, 255, 255, static_cast<int>(std::lround(255 * opacity))), radius);
        return;
    }
    const ImVec2 centre((min.x + max.x) / 2, (min.y + max.y) / 2);
    draw->AddCircleFilled(centre, width / 2, theme::to_draw_color(theme::scaled(tint, 0.2f * opacity)), 32);
    const char* glyph = badge_icon_glyph(badge.icon);
    gui::FontId font = gui::font_id(gui::Family::Icons, width / 2);
    if (!font.font) return;
    const ImVec2 size = font.font->CalcTextSizeA(font.size, 10'000, 0, glyph);
    draw->AddText(font.font, font.size, ImVec2(centre.x - size.x / 2, centre.y - size.y / 2),
                  theme::to_draw_color(theme::scaled(tint, opacity)), glyph);
}

std::vector<BadgePictureRef> take_wanted_badge_pictures(task::SteadyTime now) {
    BadgeImageCache& shared = cache();
    std::lock_guard lock(shared.mutex);
    std::vector<BadgePictureRef> kept;
    std::set<Hash> seen;
    // Empties wanted while reading it; a ref dropped here returns when a painter asks again. One
    // hash can appear with and without recolour, but the bytes are the same, so one fetch serves
    // both.
    for (const BadgePictureRef& ref : std::exchange(shared.wanted, {})) {
        if (shared.images.count(ref.hash) || shared.pending.count(ref.hash) || seen.count(ref.hash)) continue;
        // A failure at second 1000 holds the hash back until 1300. A now before the failure time
        // also counts as too early.
        if (auto failed = shared.failed.find(ref.hash);
            failed != shared.failed.end() && !(now >= failed->second && now - failed->second >= BADGE_PICTURE_RETRY))
            continue;
        seen.insert(ref.hash);
        shared.pending.insert(ref.hash);
        kept.push_back(ref);
    }
    return kept;
}

void fetch_badge_images(task::Runtime& runtime, std::vector<BadgePictureRef> wanted, util::SharedPageEndpoint endpoint,
                        std::optional<std::filesystem::path> folder) {
    if (wanted.empty()) return;
    runtime.spawn(fetch_task(std::move(wanted), std::move(endpoint), std::move(folder)));
}

BadgePictureState badge_picture_state(const Hash& hash) {
    BadgeImageCache& shared = cache();
    std::lock_guard lock(shared.mutex);
    if (auto found = shared.images.find(hash); found != shared.images.end())
        return std::holds_alternative<Undecodable>(found->second) ? BadgePictureState::Undecodable
                                                                  : BadgePictureState::Decoded;
    // Pending goes before failed because a hash being retried keeps its old failure time until it
    // succeeds, and so is in both.
    if (shared.pending.count(hash)) return BadgePictureState::Pending;
    if (shared.failed.count(hash)) return BadgePictureState::Failed;
    return BadgePictureState::Absent;
}

BadgeTextureCounts badge_texture_counts() { return {textures_made, textures().size()}; }

void release_badge_textures() { textures().clear(); }

// The counters textures_made and texture_uses keep running, so tests need to compare differences
// in made, not totals.
void reset_badge_pictures_for_testing() {
    release_badge_textures();
    BadgeImageCache& shared = cache();
    std::lock_guard lock(shared.mutex);
    shared.wanted.clear();
    shared.pending.clear();
    shared.failed.clear();
    shared.images.clear();
}

}  // namespace tolvenar::badges
