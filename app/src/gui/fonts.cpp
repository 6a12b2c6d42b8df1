#include "gui/fonts.h"

#include "gui/emoji_set.h"
#include "gui/font_builds.h"
#include "gui/gui_context.h"
#include "gui/icon_table.h"

#include <imgui.h>
#include <imgui_freetype.h>
#include <imgui_internal.h>

#include <pthread.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Set in the toolkit's glyph lookup (app/cmake/imgui_missing_glyph.patch):
// called with each character a font has no glyph for.
extern void (*GImGuiMissingGlyphHook)(ImWchar);

#define EMBEDDED(name) extern "C" const unsigned char name[], name##_end[]
EMBEDDED(font_inter_400);
EMBEDDED(font_inter_500);
EMBEDDED(font_inter_600);
EMBEDDED(font_inter_650_titular);
EMBEDDED(font_inter_850);
EMBEDDED(font_fredoka_600);
EMBEDDED(font_fredoka_600_ext);
EMBEDDED(font_pacifico);
EMBEDDED(font_pacifico_ext);
EMBEDDED(font_press_start);
EMBEDDED(font_press_start_ext);
EMBEDDED(font_orbitron_700);
EMBEDDED(font_permanent_marker);
EMBEDDED(font_unbounded_700);
EMBEDDED(font_unbounded_700_ext);
EMBEDDED(font_icons);
EMBEDDED(font_mono);
#undef EMBEDDED

namespace tolvenar::gui {

namespace {

constexpr const char* EMOJI_FONT = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
// The emoji font has a single bitmap strike at this size.
constexpr float EMOJI_STRIKE_PX = 109.f;

// Latin with its extensions, Greek (the toolkit has no Greek range), general
// punctuation (… and ·), the euro sign, arrows and check marks.
const ImWchar TEXT_RANGES[] = {0x0020, 0x024F, 0x0370, 0x03FF, 0x2000, 0x206F, 0x20AC, 0x20AC,
                               0x2190, 0x21FF, 0x2713, 0x2717, 0};
// Kept small: every emoji is a 109 px bitmap in the atlas. The two blocks
// below and the chat picker's set are there from the start; any other emoji
// joins once some text draws it.
const ImWchar EMOJI_BLOCKS[] = {0x1F44B, 0x1F44F, 0x1F600, 0x1F64F, 0};
// Scripts past the ranges above (Cyrillic, CJK) come from these system
// fonts, glyph by glyph, once some text asks for them.
constexpr std::array<const char*, 3> SCRIPT_FONTS = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
};
// Each asked-for character is baked in every family and size; past this
// many, further ones keep drawing as the fallback glyph.
constexpr std::size_t WANTED_MAX = 1024;
// A size drawn from a bake smaller than it, or from one this much larger,
// gets a bake of its own once drawn: scaled up, or shrunk far, text blurs.
constexpr float SHARP_SHRINK = 1.15f;
// Sizes baked once drawn, per family; past this many, a size draws from the
// nearest bake. Bounds the atlas when a size follows a window's size.
constexpr std::size_t DRAWN_SIZES_MAX = 16;
constexpr float DRAWN_SIZE_MIN = 6, DRAWN_SIZE_MAX = 128;

// Peers counted apart; past this many, the rest share one count.
constexpr std::size_t PEERS_COUNTED_MAX = 512;
constexpr std::size_t CODE_POINTS = 0x110000;

struct Data {
    const unsigned char* begin;
    const unsigned char* end;
};
#define DATA(name) Data{name, name##_end}

// A family's fonts, first tried first; the script fonts and the emoji
// follow every family but "iconos".
struct FamilyDef {
    std::vector<Data> fonts;
    bool text;
    std::vector<float> sizes;  // the bakes, ascending
};

struct Bake {
    ImFont* font;
    float size;  // the em size it was baked at
};

// Per family.
using DrawnSizes = std::array<std::vector<float>, FAMILY_COUNT>;

// One built atlas with what the painters look up in it. The atlas borrows
// the ranges until it is destroyed, so it is never moved.
struct Built {
    Built() = default;
    Built(const Built&) = delete;
    Built& operator=(const Built&) = delete;

    std::unique_ptr<ImFontAtlas> atlas;
    std::array<std::vector<Bake>, FAMILY_COUNT> bakes;
    FontSet set;
    std::vector<ImWchar> wanted;  // sorted: the characters past the baked ranges it was asked for
    DrawnSizes drawn_sizes;        // the sizes baked past each family's own
    ImVector<ImWchar> text_ranges, emoji_ranges, script_ranges;
};

// Frame thread only. Null before install_fonts.
std::unique_ptr<Built> g_current;
std::vector<ImWchar> g_pending;  // asked for since, not yet in a build
DrawnSizes g_pending_sizes;      // drawn since, not yet in a build
// The thread that installed the fonts: only its lookups note characters.
std::atomic<std::thread::id> g_frame_thread;
std::shared_ptr<GuiContext> g_build_repaint;  // frame thread
// Characters peers brought within their share, and those past it.
std::bitset<CODE_POINTS> g_from_peers, g_refused;
std::map<TextPeer, std::size_t> g_peer_counts;  // new characters each peer brought
std::atomic<std::uint64_t> g_text_rooms{0};  // rooms are made on other threads too
// When the first character from a peer was noted for the next build.
std::optional<GuiContext::Clock::time_point> g_peer_wait_since;
std::size_t g_builds_started = 0;

// One build at a time on its own thread; the frame thread takes the result.
struct Rebuild {
    std::thread thread;
    std::vector<ImWchar> wanted;  // what it builds (frame thread's copy)
    DrawnSizes sizes;             // the same for the drawn sizes
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    bool held = false;  // tests keep a build from starting
    std::unique_ptr<Built> result;
    // Frees a swapped-out atlas: tens of megabytes, milliseconds of work.
    std::thread releaser;

    ~Rebuild() {
        if (releaser.joinable()) releaser.join();
        {
            std::lock_guard lock(mutex);
            held = false;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }
};
Rebuild g_rebuild;

const Data INTER_600 = DATA(font_inter_600);

std::vector<Data> name_fonts(Data first, std::optional<Data> extended = std::nullopt) {
    std::vector<Data> list{first};
    if (extended) list.push_back(*extended);
    list.push_back(INTER_600);
    return list;
}

std::array<FamilyDef, FAMILY_COUNT> family_defs() {
    return {{
        {{DATA(font_inter_400)}, true, {12, 13, 14, 18}},
        {{DATA(font_inter_500)}, true, {13, 14, 15}},
        {{INTER_600}, true, {12, 14, 15, 18, 20}},
        {{DATA(font_inter_650_titular)}, true, {16, 17, 28}},
        {{DATA(font_icons)}, false, {11, 13, 15, 18, 21, 28}},
        {name_fonts(DATA(font_unbounded_700), DATA(font_unbounded_700_ext)), true, {10, 12, 32}},
        {name_fonts(DATA(font_fredoka_600), DATA(font_fredoka_600_ext)), true, {16}},
        {name_fonts(DATA(font_pacifico), DATA(font_pacifico_ext)), true, {16}},
        {name_fonts(DATA(font_press_start), DATA(font_press_start_ext)), true, {16}},
        {name_fonts(DATA(font_orbitron_700)), true, {16}},
        {name_fonts(DATA(font_permanent_marker)), true, {16}},
        {name_fonts(DATA(font_inter_850)), true, {16}},
        {{DATA(font_mono)}, true, {13}},
    }};
}

constexpr std::array<float, 6> NAME_FACTORS = {1.0f, 0.92f, 0.66f, 0.86f, 1.0f, 1.0f};

bool in_ranges(const ImWchar* ranges, ImWchar c) {
    for (; ranges[0]; ranges += 2)
        if (c >= ranges[0] && c <= ranges[1]) return true;
    return false;
}

// Only the icons the program draws are baked: the icon set has some fifteen
// hundred.
const ImWchar* icon_ranges() {
    // Never destroyed: a build may still run while the process exits.
    static const ImVector<ImWchar>* const ranges = [] {
        ImFontGlyphRangesBuilder builder;
        for (char32_t c : icons::DRAWN) builder.AddChar(static_cast<ImWchar>(c));
        auto* built = new ImVector<ImWchar>;
        builder.BuildRanges(built);
        return built;
    }();
    return ranges->Data;
}

// The private-use area belongs to the icon font alone: a code point it does
// not hold is in no other font either.
bool private_use(ImWchar c) { return c >= 0xE000 && c <= 0xF8FF; }

bool baked_from_start(ImWchar c) {
    if (in_ranges(TEXT_RANGES, c) || private_use(c) || in_ranges(EMOJI_BLOCKS, c)) return true;
    return std::find(PICKER_EMOJI.begin(), PICKER_EMOJI.end(), static_cast<char32_t>(c)) != PICKER_EMOJI.end();
}

bool asked_for(ImWchar c) {
    if (g_current && std::binary_search(g_current->wanted.begin(), g_current->wanted.end(), c)) return true;
    if (std::binary_search(g_rebuild.wanted.begin(), g_rebuild.wanted.end(), c)) return true;
    return std::find(g_pending.begin(), g_pending.end(), c) != g_pending.end();
}

// Joiners and variation selectors draw nothing of their own.
bool draws_nothing(ImWchar c) { return c == 0xFFFD || c == 0xFEFF || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F); }

// Called for every drawn character the font lacks, each frame; a character
// no font has stays asked for and is not built again.
void on_missing_glyph(ImWchar c) {
    // A build on the worker looks up the space and the tab.
    if (c < 0x80 || std::this_thread::get_id() != g_frame_thread.load(std::memory_order_relaxed)) return;
    if (draws_nothing(c) || baked_from_start(c) || asked_for(c)) return;
    if (c < CODE_POINTS && g_refused.test(c)) return;
    if ((g_current ? g_current->wanted.size() : 0) + g_pending.size() >= WANTED_MAX) return;
    g_pending.push_back(c);
    if (c < CODE_POINTS && g_from_peers.test(c) && !g_peer_wait_since) g_peer_wait_since = GuiContext::Clock::now();
}

std::size_t& peer_count(TextPeer peer) {
    if (auto it = g_peer_counts.find(peer); it != g_peer_counts.end()) return it->second;
    if (g_peer_counts.size() >= PEERS_COUNTED_MAX) peer = TextPeer{};
    return g_peer_counts[peer];
}

// The toolkit sizes a font by its full line height (ascender to
// descender); the painters give em sizes. A font with tall ascenders
// (Pacifico) would otherwise come out much smaller than its neighbours.
struct EmMetrics {
    float line_height = 1.f;  // ascender to descender, per em
};

EmMetrics em_metrics(const Data& data) {
    EmMetrics m;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return m;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data.begin, static_cast<FT_Long>(data.end - data.begin), 0, &face) == 0) {
        if (face->units_per_EM > 0 && face->ascender > face->descender) {
            const auto em = static_cast<float>(face->units_per_EM);
            m.line_height = static_cast<float>(face->ascender - face->descender) / em;
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return m;
}

// The characters of `wanted` the colour emoji font has: those come from it,
// not from a script font with a plain picture of the same character.
std::vector<ImWchar> emoji_font_has(const std::vector<ImWchar>& wanted) {
    std::vector<ImWchar> found;
    if (wanted.empty()) return found;
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return found;
    FT_Face face = nullptr;
    if (FT_New_Face(library, EMOJI_FONT, 0, &face) == 0) {
        for (ImWchar c : wanted)
            if (FT_Get_Char_Index(face, c) != 0) found.push_back(c);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return found;
}

// Read once, on first need; every build borrows the bytes. Never
// destroyed: a build still running at exit reads them.
const std::vector<std::vector<unsigned char>>& script_fonts() {
    static const auto* const files = new std::vector<std::vector<unsigned char>>([] {
        std::vector<std::vector<unsigned char>> read;
        for (const char* path : SCRIPT_FONTS) {
            std::ifstream in(path, std::ios::binary);
            if (!in) continue;
            std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (!bytes.empty()) read.push_back(std::move(bytes));
        }
        return read;
    }());
    return *files;
}

void build_ranges(Built& b) {
    ImFontGlyphRangesBuilder text;
    text.AddRanges(TEXT_RANGES);
    ImFontGlyphRangesBuilder emoji;
    emoji.AddRanges(EMOJI_BLOCKS);
    for (char32_t c : PICKER_EMOJI) emoji.AddChar(static_cast<ImWchar>(c));
    ImFontGlyphRangesBuilder script;
    const std::vector<ImWchar> colour = emoji_font_has(b.wanted);
    for (ImWchar c : b.wanted) {
        text.AddChar(c);
        if (std::binary_search(colour.begin(), colour.end(), c))
            emoji.AddChar(c);
        else
            script.AddChar(c);
    }
    text.BuildRanges(&b.text_ranges);
    emoji.BuildRanges(&b.emoji_ranges);
    script.BuildRanges(&b.script_ranges);
}

ImFont* add_family_font(Built& b, const FamilyDef& def, float size) {
    ImFont* font = nullptr;
    std::vector<Data> list = def.fonts;
    if (def.text && b.script_ranges.Size > 1)
        for (const auto& file : script_fonts()) list.push_back({file.data(), file.data() + file.size()});
    for (std::size_t n = 0; n < list.size(); ++n) {
        const Data& data = list[n];
        const bool script = n >= def.fonts.size();
        const EmMetrics metrics = em_metrics(data);
        ImFontConfig config;
        config.FontDataOwnedByAtlas = false;
        config.OversampleH = 1;
        config.MergeMode = font != nullptr;
        const ImWchar* ranges = !def.text ? icon_ranges() : script ? b.script_ranges.Data : b.text_ranges.Data;
        ImFont* added = b.atlas->AddFontFromMemoryTTF(const_cast<unsigned char*>(data.begin),
                                                      static_cast<int>(data.end - data.begin),
                                                      size * metrics.line_height, &config, ranges);
        if (!font) font = added;
    }
    return font;
}

bool merge_emoji(Built& b) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(EMOJI_FONT, ec)) return false;
    ImFontConfig config;
    config.MergeMode = true;
    config.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LoadColor | ImGuiFreeTypeBuilderFlags_Bitmap;
    return b.atlas->AddFontFromFileTTF(EMOJI_FONT, EMOJI_STRIKE_PX, &config, b.emoji_ranges.Data) != nullptr;
}

// The emoji glyphs were rendered once, at the strike size (its em), into the
// body font. A glyph shrunk to a font's em sits on its line like a letter.
ImFontGlyph shrunk(const ImFontGlyph& g, const ImFont& font, float em) {
    const float f = em / EMOJI_STRIKE_PX;
    ImFontGlyph copy = g;
    copy.X0 = g.X0 * f;
    copy.X1 = g.X1 * f;
    copy.AdvanceX = g.AdvanceX * f;
    const float h = (g.Y1 - g.Y0) * f;
    copy.Y0 = font.Ascent - h + 2;
    copy.Y1 = copy.Y0 + h;
    return copy;
}

// Every other bake gets the same atlas pictures as glyphs of its own; a
// glyph the font already has wins.
void share_colour_glyphs(const ImFont& source, ImFont& target, float em) {
    bool any = false;
    for (const ImFontGlyph& g : source.Glyphs) {
        if (!g.Colored || target.FindGlyphNoFallback(static_cast<ImWchar>(g.Codepoint))) continue;
        target.Glyphs.push_back(shrunk(g, target, em));
        any = true;
    }
    if (any) target.BuildLookupTable();
}

void shrink_colour_glyphs(ImFont& font, float em) {
    bool any = false;
    for (ImFontGlyph& g : font.Glyphs)
        if (g.Colored) g = shrunk(g, font, em), any = true;
    if (any) font.BuildLookupTable();
}

// The smallest bake not below the size: it stays sharp when shrunk.
const Bake* bake_for(const Built& b, Family family, float size) {
    const auto& bakes = b.bakes[static_cast<std::size_t>(family)];
    if (bakes.empty()) return nullptr;
    for (const Bake& bake : bakes)
        if (bake.size >= size) return &bake;
    return &bakes.back();
}

FontId font_in(const Built& b, Family family, float size) {
    const Bake* chosen = bake_for(b, family, size);
    if (!chosen) return {};
    // The size to draw at is the line height that gives this em size.
    return {chosen->font, size * chosen->font->FontSize / chosen->size};
}

bool listed(const std::vector<float>& sizes, float size) {
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

// A size the frame draws with no bake near enough is noted for the next
// build, unless its family has its share already.
void note_drawn_size(const Built& b, Family family, float size) {
    if (std::this_thread::get_id() != g_frame_thread.load(std::memory_order_relaxed)) return;
    const Bake* chosen = bake_for(b, family, size);
    if (!chosen || (chosen->size >= size && chosen->size <= size * SHARP_SHRINK)) return;
    // Up to a whole pixel: the bake chosen for a size is never below it.
    const float want = std::ceil(size);
    if (want < DRAWN_SIZE_MIN || want > DRAWN_SIZE_MAX) return;
    const auto f = static_cast<std::size_t>(family);
    const std::vector<float>& baked = b.drawn_sizes[f];
    std::vector<float>& pending = g_pending_sizes[f];
    if (listed(baked, want) || listed(g_rebuild.sizes[f], want) || listed(pending, want)) return;
    if (baked.size() + pending.size() >= DRAWN_SIZES_MAX) return;
    pending.push_back(want);
}

// Rasterises every family into a new atlas, pixels included: the slow part,
// on whichever thread calls it. Touches no toolkit context.
std::unique_ptr<Built> build_fonts(std::vector<ImWchar> wanted, DrawnSizes drawn_sizes) {
    auto b = std::make_unique<Built>();
    b->wanted = std::move(wanted);
    b->drawn_sizes = std::move(drawn_sizes);
    b->atlas = std::make_unique<ImFontAtlas>();
    b->atlas->FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
    build_ranges(*b);
    auto defs = family_defs();
    for (std::size_t f = 0; f < defs.size(); ++f)
        for (float size : b->drawn_sizes[f])
            if (!listed(defs[f].sizes, size)) defs[f].sizes.push_back(size);
    // The body font comes first: it is the toolkit's default font, and it
    // carries the one copy of the emoji pictures.
    ImFont* body = add_family_font(*b, defs[static_cast<std::size_t>(Family::Proportional)], 14);
    const bool emoji = merge_emoji(*b);
    b->bakes[0].push_back({body, 14});
    for (std::size_t f = 0; f < defs.size(); ++f) {
        for (float size : defs[f].sizes) {
            if (f == 0 && size == 14) continue;
            b->bakes[f].push_back({add_family_font(*b, defs[f], size), size});
        }
        std::sort(b->bakes[f].begin(), b->bakes[f].end(), [](const Bake& x, const Bake& y) { return x.size < y.size; });
    }
    b->atlas->Build();
    if (emoji) {
        for (std::size_t f = 0; f < defs.size(); ++f) {
            if (!defs[f].text) continue;
            for (const Bake& bake : b->bakes[f])
                if (bake.font != body) share_colour_glyphs(*body, *bake.font, bake.size);
        }
        shrink_colour_glyphs(*body, 14);
    }
    // The pixels the renderer uploads, converted here rather than on the
    // frame thread.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    b->atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    b->set.small = font_in(*b, Family::Proportional, 12).font;
    b->set.body = body;
    b->set.button = font_in(*b, Family::Medium, 14).font;
    b->set.heading = font_in(*b, Family::Semibold, 20).font;
    b->set.headline = font_in(*b, Family::Heading, 28).font;
    b->set.mono = font_in(*b, Family::Monospace, 13).font;
    return b;
}

// Points the current context at the program's atlas. An atlas the context
// made for itself is released; one a caller lent it stays the caller's.
void adopt_current_atlas(ImGuiIO& io) {
    ImFontAtlas* ours = g_current->atlas.get();
    if (io.Fonts == ours) return;
    ImGuiContext* context = ImGui::GetCurrentContext();
    if (context && &context->IO == &io && context->FontAtlasOwnedByContext) {
        io.Fonts->Locked = false;
        IM_DELETE(io.Fonts);
        context->FontAtlasOwnedByContext = false;
    }
    io.Fonts = ours;
}

void start_build(std::vector<ImWchar> wanted, DrawnSizes sizes) {
    g_rebuild.wanted = wanted;
    g_rebuild.sizes = sizes;
    g_rebuild.done = false;
    g_rebuild.result.reset();
    // Its own handle on the repaint sink: the process-wide one may be gone
    // when a build ends during exit.
    std::shared_ptr<GuiContext> wake = g_build_repaint ? g_build_repaint : gui_context();
    g_rebuild.thread = std::thread([wanted = std::move(wanted), sizes = std::move(sizes),
                                    repaint = std::move(wake)]() mutable {
        pthread_setname_np(pthread_self(), "fuentes");
        {
            std::unique_lock lock(g_rebuild.mutex);
            g_rebuild.changed.wait(lock, [] { return !g_rebuild.held; });
        }
        std::unique_ptr<Built> built = build_fonts(std::move(wanted), std::move(sizes));
        {
            std::lock_guard lock(g_rebuild.mutex);
            g_rebuild.result = std::move(built);
            g_rebuild.done = true;
        }
        g_rebuild.changed.notify_all();
        if (repaint) repaint->request_repaint();
    });
}

}  // namespace

const FontSet& fonts() {
    static const FontSet none;
    return g_current ? g_current->set : none;
}

FontId font_id(Family family, float size) {
    if (!g_current) return {};
    note_drawn_size(*g_current, family, size);
    return font_in(*g_current, family, size);
}

float name_size_factor(std::uint8_t style) {
    if (style < 1 || style > NAME_FACTORS.size()) return 1.f;
    return NAME_FACTORS[style - 1];
}

FontId name_font_id(std::uint8_t style, float size, FontId fallback) {
    if (style < 1 || style > NAME_FACTORS.size()) return fallback;
    const auto family = static_cast<Family>(static_cast<int>(Family::Name1) + style - 1);
    return font_id(family, size * NAME_FACTORS[style - 1]);
}

void install_fonts(ImGuiIO& io) {
    g_frame_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    GImGuiMissingGlyphHook = on_missing_glyph;
    // Built once per process; a later context shares the same atlas.
    if (!g_current) g_current = build_fonts({}, {});
    adopt_current_atlas(io);
}

namespace {

bool build_wanted() {
    return !g_pending.empty() ||
           std::any_of(g_pending_sizes.begin(), g_pending_sizes.end(), [](const auto& s) { return !s.empty(); });
}

}  // namespace

void start_font_build_if_wanted() {
    if (!build_wanted() || g_rebuild.thread.joinable()) return;
    if (!g_current) return;
    if (g_peer_wait_since) {
        // Whatever else peers bring meanwhile joins this build.
        const auto due = *g_peer_wait_since + PEER_CHARACTERS_WINDOW;
        const auto now = GuiContext::Clock::now();
        if (now < due) {
            const std::shared_ptr<GuiContext> wake = g_build_repaint ? g_build_repaint : gui_context();
            if (wake) wake->request_repaint_after(due - now);
            return;
        }
        g_peer_wait_since.reset();
    }
    ++g_builds_started;
    std::vector<ImWchar> wanted = g_current->wanted;
    wanted.insert(wanted.end(), g_pending.begin(), g_pending.end());
    g_pending.clear();
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    DrawnSizes sizes = g_current->drawn_sizes;
    for (std::size_t f = 0; f < sizes.size(); ++f) {
        sizes[f].insert(sizes[f].end(), g_pending_sizes[f].begin(), g_pending_sizes[f].end());
        g_pending_sizes[f].clear();
        std::sort(sizes[f].begin(), sizes[f].end());
    }
    start_build(std::move(wanted), std::move(sizes));
}

bool fonts_settled() { return !g_rebuild.thread.joinable() && !build_wanted(); }

bool built_fonts_ready() {
    if (!g_rebuild.thread.joinable()) return false;
    std::lock_guard lock(g_rebuild.mutex);
    return g_rebuild.done;
}

bool swap_in_built_fonts(ImGuiIO& io) {
    if (!built_fonts_ready()) return false;
    g_rebuild.thread.join();
    std::unique_ptr<Built> built;
    {
        std::lock_guard lock(g_rebuild.mutex);
        built = std::move(g_rebuild.result);
        g_rebuild.done = false;
    }
    g_rebuild.wanted.clear();
    for (auto& sizes : g_rebuild.sizes) sizes.clear();
    if (!built || !g_current) return false;
    // The context lets go of the old atlas before it is destroyed.
    if (io.Fonts != g_current->atlas.get()) adopt_current_atlas(io);
    io.Fonts = built->atlas.get();
    std::swap(g_current, built);
    if (g_rebuild.releaser.joinable()) g_rebuild.releaser.join();
    g_rebuild.releaser = std::thread([old = std::move(built)]() mutable {
        pthread_setname_np(pthread_self(), "fuentes");
        old.reset();
    });
    start_font_build_if_wanted();
    return true;
}

std::size_t font_builds_started() { return g_builds_started; }

std::uint64_t next_text_room() { return g_text_rooms.fetch_add(1, std::memory_order_relaxed) + 1; }

void note_peer_text(TextPeer peer, std::string_view utf8) {
    std::size_t* count = nullptr;
    const char* at = utf8.data();
    const char* const end = at + utf8.size();
    while (at < end) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, at, end);
        if (length <= 0) break;
        at += length;
        if (c < 0x80 || c >= CODE_POINTS || g_from_peers.test(c)) continue;
        const auto glyph = static_cast<ImWchar>(c);
        if (draws_nothing(glyph) || baked_from_start(glyph) || asked_for(glyph)) continue;
        if (!count) count = &peer_count(peer);
        if (*count >= PEER_CHARACTERS_MAX) {
            g_refused.set(c);
            continue;
        }
        ++*count;
        g_refused.reset(c);
        g_from_peers.set(c);
    }
}

void set_font_build_repaint(std::shared_ptr<GuiContext> context) { g_build_repaint = std::move(context); }

bool font_build_in_flight() { return g_rebuild.thread.joinable(); }

bool wait_for_built_fonts(std::chrono::milliseconds limit) {
    if (!g_rebuild.thread.joinable()) return false;
    std::unique_lock lock(g_rebuild.mutex);
    return g_rebuild.changed.wait_for(lock, limit, [] { return g_rebuild.done; });
}

void hold_font_builds(bool held) {
    {
        std::lock_guard lock(g_rebuild.mutex);
        g_rebuild.held = held;
    }
    g_rebuild.changed.notify_all();
}

}  // namespace tolvenar::gui
