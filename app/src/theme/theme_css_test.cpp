/*
 * Checks the theme stylesheet in both directions: text parsed into colours, background layers and
 * messages, and a palette written out as a template and read back. The colour cases wrap one value
 * in a root block and look at the accent that comes out, while the structure cases compare the
 * exact messages with their lines. The last two tests work on disk in temporary folders, and one
 * of them lowers the process's file size limit so that a write breaks off, then lifts it before
 * trying again.
 */
#include "theme/theme_sheet.h"
#include "theme/theme_template.h"

#include "platform/data_folder.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>

namespace tolvenar::theme {
namespace {

using K = DiagnosticKind;

// A missing entry stands both for an accent that was not set and for one whose value was refused;
// the sheet's messages tell the two apart.
std::optional<Rgba> accent_of(const ThemeSheet& sheet) {
    for (const auto& [index, color] : sheet.colors)
        if (index == Accent) return color;
    return std::nullopt;
}

// The colour an accent value gives, or none.
std::optional<Rgba> color_of(const std::string& value) {
    return accent_of(parse_theme_css(":root { --accent: " + value + "; }"));
}

// Holds just the fields the tests compare, so one EXPECT_EQ checks a whole list: kind, text, line
// and order must all match. Lines count from 1.
struct Message {
    K kind;
    std::string text;
    std::uint32_t line;
    bool operator==(const Message&) const = default;
};
std::vector<Message> messages_of(const ThemeSheet& sheet) {
    std::vector<Message> out;
    for (const auto& m : sheet.messages) out.push_back({m.kind, m.text, m.line});
    return out;
}

TEST(ThemeValues, Colours) {
    struct Case {
        const char* value;
        std::optional<Rgba> expected;
    };
    // Expected colours are premultiplied: #fff8 has alpha 0x88 = 136, so each white channel
    // becomes 255 × 136 / 255 = 136. Channels out of range are clamped (300 to 255, -5 to 0), but
    // a wrong number of digits or channels gives no colour. Hue wraps, so -240 means 120.
    // Saturation and lightness without a sign are still percentages: 1 and 0.5 mean 1% and 0.5%,
    // which is nearly black.
    const Case cases[] = {
        {"#3DD68C", Rgba{61, 214, 140, 255}},
        {"  #3dd68c  ", Rgba{61, 214, 140, 255}},
        {"#3dd68", std::nullopt},
        {"#3dd68g", std::nullopt},
        {"#fff8", Rgba{136, 136, 136, 136}},
        {"rgba(20, 22, 26, 0.8)", premultiply_rgba(20, 22, 26, 204)},
        {"rgb(100%, 0%, 0%)", Rgba{255, 0, 0, 255}},
        {"rgb(300, -5, 10)", Rgba{255, 0, 10, 255}},
        {"rgb(20 22 26 / 80%)", premultiply_rgba(20, 22, 26, 204)},
        {"rgb(1, 2)", std::nullopt},
        {"rgb()", std::nullopt},
        {"hsl(120, 100%, 50%)", Rgba{0, 255, 0, 255}},
        {"hsl(120deg 100 50)", Rgba{0, 255, 0, 255}},
        {"hsl(0.3333333turn, 100, 50)", Rgba{0, 255, 0, 255}},
        {"hsl(-240, 100%, 50%)", Rgba{0, 255, 0, 255}},
        {"hsl(120, 1, 0.5)", Rgba{1, 1, 1, 255}},
        {"Transparent", Rgba{0, 0, 0, 0}},
        {"rebeccapurple", std::nullopt},
        {"red !important", Rgba{255, 0, 0, 255}},
        {"red !IMPORTANT", std::nullopt},
        {"rgb(0x10, 0, 0)", std::nullopt},
        {"rgb(inf, 0, 0)", std::nullopt},
    };
    for (const Case& c : cases) {
        // The cases share one EXPECT_EQ, so the trace is what tells which value failed.
        SCOPED_TRACE(c.value);
        EXPECT_EQ(color_of(c.value), c.expected);
    }
}

TEST(ThemeValues, VariableReferences) {
    EXPECT_EQ(accent_of(parse_theme_css(":root{--my-green:#3dd68c;--accent:var(--my-green)}")),
              (Rgba{61, 214, 140, 255}));
    // A helper variable that the accent refers to is not reported as stray; one that nothing
    // refers to is, as a case in Structure shows.
    EXPECT_TRUE(parse_theme_css(":root{--my-green:#3dd68c;--accent:var(--my-green)}").messages.empty());
    EXPECT_EQ(color_of("var(--nothing, #00ff00)"), (Rgba{0, 255, 0, 255}));
    const auto sheet = parse_theme_css(":root {\n--accent: var(--nothing);\n}");
    EXPECT_EQ(messages_of(sheet), (std::vector<Message>{{K::VarWithoutValue, "nothing", 2}}));
    // Both the function name and the variable name match without regard to case.
    EXPECT_EQ(accent_of(parse_theme_css(":root{--text:#ff0000; --accent: VAR(--Text)}")), (Rgba{255, 0, 0, 255}));
    // A loop ends nine references deep with one message.
    const auto loop = parse_theme_css(":root{--a:var(--b);--b:var(--a);--accent:var(--a)}");
    EXPECT_FALSE(accent_of(loop));
    // Stops here on an empty list, because the next line reads the first message.
    ASSERT_EQ(loop.messages.size(), 1u);
    EXPECT_EQ(loop.messages[0].kind, K::VarWithoutValue);
}

TEST(ThemeValues, NumbersPositionsAndUrls) {
    // Fractions are clamped to 0..1, so 150% gives 1 and -2 gives 0.
    EXPECT_EQ(parse_fraction("150%"), 1.f);
    EXPECT_EQ(parse_fraction("-2"), 0.f);
    EXPECT_EQ(parse_percentage("50"), 0.5f);
    EXPECT_EQ(parse_percentage("50%"), 0.5f);
    using P = std::optional<std::pair<float, float>>;
    // Positions are (x, y), from 0 at the left or top to 1 at the right or bottom. An axis that is
    // not named is centred, so "right" gives (1, 0.5).
    EXPECT_EQ(parse_background_position("left bottom"), (P{{0.f, 1.f}}));
    EXPECT_EQ(parse_background_position("center center"), (P{{0.5f, 0.5f}}));
    EXPECT_EQ(parse_background_position("right"), (P{{1.f, 0.5f}}));
    EXPECT_EQ(parse_background_position("25% 75%"), (P{{0.25f, 0.75f}}));
    // A keyword claims its own axis wherever it stands: top sets y, which leaves 30% for x.
    EXPECT_EQ(parse_background_position("top 30%"), (P{{0.3f, 0.f}}));
    EXPECT_EQ(parse_background_position("10px 20px"), P{});
    EXPECT_EQ(parse_background_position("left center top"), P{});
    // A closing bracket inside quotes does not end the function, and the text after the function
    // is left out of the result.
    EXPECT_EQ(find_url_function("url(\"a).jpg\") x"), std::optional<std::string_view>("url(\"a).jpg\")"));
    EXPECT_EQ(find_url_function("URL(a.jpg)"), std::optional<std::string_view>("URL(a.jpg)"));
    EXPECT_FALSE(find_url_function("url(a.jpg"));
    for (const char* remote : {"http://x/a.jpg", "//server/a.jpg", "\\\\server\\a.jpg", "data:image/png;base64,"})
        EXPECT_TRUE(is_remote_picture(remote)) << remote;
    EXPECT_FALSE(is_remote_picture("fotos/fondo.jpg"));
    // The first 48 characters are kept and the ellipsis comes on top of them.
    EXPECT_EQ(clip_for_message(std::string(60, 'a')), std::string(48, 'a') + "…");
}

TEST(ThemeReader, Structure) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Message> messages;
        // Tells whether an accent came through, not which colour it has.
        bool accent_set;
    };
    // A block that is unclosed or holds a nested block is dropped whole with one message at the
    // line where it opens, and complete blocks around it still count. A bad selector is reported
    // once, without messages for the declarations inside. A later declaration replaces an earlier
    // one even when its value is bad, so "nothing" leaves no accent instead of falling back to
    // #123.
    const Case cases[] = {
        {"empty file", "", {}, false},
        {"variable outside root", ".home {\n  --accent: red;\n}", {{K::VariableOutsideRoot, "accent", 2}}, false},
        {"app block sets variables", ".app { --accent: red; }", {}, true},
        {"root and home", ":root, .home { --accent: red; opacity: 2; }", {{K::VariableOutsideRoot, "accent", 1}}, true},
        {"bad selector", ".side { --accent: red; color: blue; }", {{K::BadSelector, ".side", 1}}, false},
        {"not changeable", ":root { color: red; }", {{K::NotChangeable, "color", 1}}, false},
        {"stray variable", ":root {\n --my-green: #3dd68c;\n}", {{K::StrayVariable, "my-green", 2}}, false},
        {"later declaration wins", ":root { --accent: #123; }\n:root { --accent: nothing; }",
         {{K::NotAColor, "nothing", 2}}, false},
        {"unclosed comment", ":root { --accent: red; }\n/* open\n:root { --text: red; }", {{K::Brace, "", 2}}, true},
        {"unclosed block", ":root {\n --accent: red;\n", {{K::Brace, "", 1}}, false},
        {"nested block skipped", ".app { .room { --accent: red; } }\n:root { --accent: blue; }", {{K::Brace, "", 1}}, true},
        {"stray closing brace", "}\n.home { opacity: 1; }", {{K::Brace, "", 1}}, false},
        {"declaration without colon", ":root {\n  accent red;\n}", {{K::NotUnderstood, "accent red", 2}}, false},
        {"text after the last block", ":root { --accent: red; }\nstray", {{K::Brace, "", 2}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sheet = parse_theme_css(c.text);
        EXPECT_EQ(messages_of(sheet), c.messages);
        EXPECT_EQ(accent_of(sheet).has_value(), c.accent_set);
    }
}

TEST(ThemeReader, SizeLimitAndMessageCap) {
    const std::string start = ":root{--accent:red;}";
    // The spaces bring the text to one byte over the limit, which gives a single message. The text
    // in exact is one byte shorter and is still read.
    const std::string big = start + std::string(THEME_FILE_MAX_BYTES + 1 - start.size(), ' ');
    EXPECT_EQ(messages_of(parse_theme_css(big)), (std::vector<Message>{{K::FileTooBig, "", 1}}));
    const std::string exact = start + std::string(THEME_FILE_MAX_BYTES - start.size(), ' ');
    EXPECT_TRUE(accent_of(parse_theme_css(exact)));

    std::string many = ":root {\n";
    // 25 faults are more than the cap. The first ones are kept, bad0 to bad19, and later ones are
    // dropped.
    for (int i = 0; i < 25; ++i) many += "  bad" + std::to_string(i) + ": 1;\n";
    many += "}";
    const auto sheet = parse_theme_css(many);
    ASSERT_EQ(sheet.messages.size(), MAX_THEME_MESSAGES);
    EXPECT_EQ(sheet.messages.front().text, "bad0");
    EXPECT_EQ(sheet.messages.back().text, "bad19");
}

TEST(ThemeReader, BackgroundLayers) {
    // A picture of none still makes a layer, one without a picture, while opacity alone makes no
    // layer. The second block for the same selector adds to the first layer instead of making
    // another.
    auto layers = parse_theme_css(".room { background-image: none; }\n.room { opacity: 0.5 }").layers;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].target, LayerTarget::CallScreen);
    EXPECT_FALSE(layers[0].picture);
    EXPECT_TRUE(parse_theme_css(".room { opacity: 0.5 }").layers.empty());

    // In the shorthand the position stands before the slash and the size after it.
    layers = parse_theme_css(".app { background: url(x.jpg) center / cover no-repeat; }").layers;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].picture, "x.jpg");
    EXPECT_EQ(layers[0].size, SizeMode::Cover);
    EXPECT_EQ(layers[0].x, 0.5f);

    layers = parse_theme_css(".home { background-image: url('a b.png'); background-size: auto; }").layers;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].picture, "a b.png");
    EXPECT_EQ(layers[0].size, SizeMode::Tile);

    // A later filter replaces the earlier one whole: blur becomes 4 and brightness returns to 1
    // instead of staying at 0.5.
    layers = parse_theme_css(".app { background-image: url( fondo.jpg ); filter: brightness(0.5); filter: blur(4px); }").layers;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].blur, 4.f);
    EXPECT_EQ(layers[0].brightness, 1.f);

    const auto remote = parse_theme_css(".app { background-image: url(\"http://x/y.jpg\"); }\n.home{background-image:url(\"\")}");
    EXPECT_EQ(messages_of(remote), (std::vector<Message>{{K::RemotePicture, "http://x/y.jpg", 1},
                                                         {K::InvalidValue, "url(\"\")", 2}}));
    EXPECT_TRUE(remote.layers.empty());
}

TEST(ThemeTemplate, ColourTextsAndLayout) {
    EXPECT_EQ(css_color_text(Rgba{0xF2, 0x55, 0x5A, 255}), "#f2555a");
    // Stored channels are premultiplied, so they are divided by alpha for the text: 36 × 255 / 36
    // = 255, with alpha 36 / 255 = 0.141.
    EXPECT_EQ(css_color_text(Rgba{36, 36, 36, 36}), "rgba(255, 255, 255, 0.141)");
    // With alpha 0 there is nothing to divide by, and the channels are written as 0.
    EXPECT_EQ(css_color_text(Rgba{0, 0, 0, 0}), "rgba(0, 0, 0, 0)");
    EXPECT_EQ(css_color_text(Rgba{64, 64, 64, 128}), "rgba(128, 128, 128, 0.502)");
    EXPECT_EQ(css_color_text(Rgba{51, 51, 51, 51}), "rgba(255, 255, 255, 0.2)");
    // Low alpha leaves few steps per channel: red is stored as 7 at alpha 31, and 7 × 255 / 31 =
    // 57.6 is written as 58.
    EXPECT_EQ(css_color_text(DEFAULT_PALETTE[AccentSoft]), "rgba(58, 214, 140, 0.122)");

    const std::string text = write_theme_template(DEFAULT_PALETTE);
    // The 21 spaces fix the column where the comments start, so a change to the template's padding
    // must be made here too.
    EXPECT_NE(text.find(":root {\n  /* Background and surfaces */\n  --background: #0b0c0f;" + std::string(21, ' ') +
                        "/* The window background"),
              std::string::npos);
    EXPECT_NE(text.find("\n\n  /* Lines */\n"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    // Reading the template back gives the palette and no messages.
    const auto sheet = parse_theme_css(text);
    EXPECT_TRUE(sheet.messages.empty());
    EXPECT_TRUE(sheet.layers.empty());
    ASSERT_EQ(sheet.colors.size(), static_cast<size_t>(PALETTE_SIZE));
    for (const auto& [index, color] : sheet.colors) {
        SCOPED_TRACE(index);
        const Rgba d = DEFAULT_PALETTE[index];
        // Dividing by alpha and multiplying again rounds twice, so a channel may move by one.
        // Alpha must match exactly, since three decimals are finer than a step of 1/255.
        EXPECT_LE(std::abs(color.r - d.r), 1);
        EXPECT_LE(std::abs(color.g - d.g), 1);
        EXPECT_LE(std::abs(color.b - d.b), 1);
        EXPECT_EQ(color.a, d.a);
    }
}

}  // namespace
}  // namespace tolvenar::theme

namespace tolvenar::theme {
namespace {

TEST(ThemeTemplate, EnsureWritesOnlyAMissingFile) {
    const tolvenar::testing::TempDir folder("tolvenar-theme");
    ASSERT_FALSE(folder.path().empty());
    const std::filesystem::path& dir = folder.path();
    EXPECT_EQ(ensure_theme_css_file(std::nullopt, std::nullopt).error().text, "the data folder can't be found");
    auto made = ensure_theme_css_file(dir, std::array<std::uint8_t, 3>{255, 0, 0});
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, dir / "tema" / "tema.css");
    std::ifstream in(*made);
    // The empty braces make a default iterator, which marks the end of the stream, so the whole
    // file is read.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("--accent: #ff0000;"), std::string::npos);
    { std::ofstream(*made) << "mine"; }
    // The temporary stream above closes at the end of its statement, so "mine" is in the file
    // before this call, which must leave it alone.
    EXPECT_TRUE(ensure_theme_css_file(dir, std::nullopt).has_value());
    std::ifstream again(*made);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "mine");
    std::filesystem::remove_all(dir);
}

// Writes past `bytes` fail with EFBIG while it lives, as on a full disk.
class FileSizeLimit {
public:
    // The limit and the signal handler belong to the whole process, so other writes are cut too
    // while the object lives; keep its scope small.
    explicit FileSizeLimit(rlim_t bytes) {
        // Going over the limit raises SIGXFSZ, which ends the process by default. Once it is
        // ignored, the write returns EFBIG instead.
        m_old_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limit = m_old;
        // Lowering just the soft limit lets the destructor raise it again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit goes back before the handler, so the low limit is not in force while the signal
    // could end the process.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_old_handler);
    }

private:
    rlimit m_old{};
    void (*m_old_handler)(int) = nullptr;
};

TEST(ThemeTemplate, AWriteThatFailsHalfWayLeavesNoFileBehind) {
    tolvenar::testing::TempDir dir;
    // The folder must exist even after the failed try, because is_empty below throws on a missing
    // path.
    const auto folder = dir.path() / "tema";
    {
        // 100 bytes is less than the template, so the write starts and then breaks off. The end of
        // the block lifts the limit for the second try.
        FileSizeLimit limit(100);
        const auto failed = ensure_theme_css_file(dir.path(), std::nullopt);
        ASSERT_FALSE(failed.has_value());
        EXPECT_EQ(failed.error().text, platform::system_error_text(EFBIG));
    }
    // Neither a cut file nor the one it was written to is left.
    EXPECT_TRUE(std::filesystem::is_empty(folder));

    // So the next try writes it whole, and it reads as the template.
    const auto made = ensure_theme_css_file(dir.path(), std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().text;
    std::ifstream in(*made);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, write_theme_template(DEFAULT_PALETTE));
    // The mask leaves out special bits such as setuid; what remains must be read and write for the
    // owner and nothing for others.
    EXPECT_EQ(std::filesystem::status(*made).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace tolvenar::theme
