// The program's fonts, embedded in the executable, their families and the
// text styles the painters pick from. Installed once, before the first frame.
//
// The toolkit bakes each font at fixed pixel sizes. A family is baked at the
// sizes its painters use most; any other size draws the nearest bake
// scaled until a build gives it a bake of its own (see below).
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct ImFont;
struct ImGuiIO;

namespace tolvenar::gui {

enum class Family : std::uint8_t {
    Proportional,  // Inter 400
    Medium,        // Inter 500
    Semibold,      // Inter 600
    Heading,       // Inter 650, display cut
    Icons,         // the icon font only
    Level,         // Unbounded 700, then Inter 600
    Name1,         // Fredoka 600, then Inter 600
    Name2,         // Pacifico
    Name3,         // Press Start 2P
    Name4,         // Orbitron 700
    Name5,         // Permanent Marker
    Name6,         // Inter 850
    Monospace,
};
inline constexpr int FAMILY_COUNT = 13;

// A font and the size to draw it at (ImDrawList::AddText takes both).
struct FontId {
    ImFont* font = nullptr;
    float size = 0;
    bool operator==(const FontId&) const = default;
};

// The family's bake nearest to size; a null font before install_fonts.
FontId font_id(Family family, float size);

// Decorated names: style 1..6 is the family "nombre-<style>" at size × the
// style's factor; style 0 and unknown styles give the fallback.
FontId name_font_id(std::uint8_t style, float size, FontId fallback);
float name_size_factor(std::uint8_t style);

// The text styles.
struct FontSet {
    ImFont* small = nullptr;     // 12, proportional
    ImFont* body = nullptr;      // 14, proportional
    ImFont* button = nullptr;    // 14, "medio"
    ImFont* heading = nullptr;   // 20, "seminegrita"
    ImFont* headline = nullptr;  // 28, "titular"
    ImFont* mono = nullptr;      // 13, monospace
};

// Builds the font atlas once per process and points the context at it. The
// colour emoji font is read from the system at run time (it is 11 MB);
// without it text still draws, only emoji are missing.
void install_fonts(ImGuiIO& io);

// Characters outside the baked ranges (Cyrillic, CJK, any emoji) join the
// atlas once some text has drawn them: the lookup that missed them notes
// them, and a new atlas with them is built on the thread "fuentes" while
// the frames go on drawing the fallback glyph. It asks for a repaint when
// it is ready. A size drawn far from every bake of its family (the room
// code, the initials on a tile) joins the same way, up to a bound per
// family, drawn scaled meanwhile.
//
// After a frame: starts a build if the frame drew characters the atlas
// lacks and none is under way.
void start_font_build_if_wanted();
// Builds started in the run, for tests and benchmarks.
std::size_t font_builds_started();

// Who a text came from: a room's own number (`next_text_room`) and the
// member's place in it.
struct TextPeer {
    std::uint64_t room = 0;
    std::uint32_t member = 0;
    auto operator<=>(const TextPeer&) const = default;
};
std::uint64_t next_text_room();
// A peer's name or message reached the program. Each peer may bring only
// `PEER_CHARACTERS_MAX` characters the atlas lacks; the ones past that
// stay the fallback glyph for the run, unless a peer within its share
// brings them too. Characters from peers wait `PEER_CHARACTERS_WINDOW`
// before a build starts, so that a stream of them makes one build rather
// than one each. Frame thread.
inline constexpr std::size_t PEER_CHARACTERS_MAX = 64;
inline constexpr std::chrono::milliseconds PEER_CHARACTERS_WINDOW{1000};
void note_peer_text(TextPeer peer, std::string_view utf8);
// A built atlas waits to be swapped in.
bool built_fonts_ready();
// Between frames, before the toolkit's frame starts: swaps the built atlas
// in. True when it did: the renderer must upload the font texture again
// (and drop the old one before this call), and every ImFont pointer taken
// before is stale.
bool swap_in_built_fonts(ImGuiIO& io);
bool font_build_in_flight();
// No build under way and nothing noted for one: what a frame draws now is
// what it will draw.
bool fonts_settled();
// For tests and benchmarks: waits until the build under way is ready
// (false when none is, or after limit), and holds builds back from
// starting their work.
bool wait_for_built_fonts(std::chrono::milliseconds limit);
void hold_font_builds(bool held);

// The fonts installed last; all null before install_fonts.
const FontSet& fonts();

}  // namespace tolvenar::gui
