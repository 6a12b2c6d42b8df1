/*
 * Checks the QR picture by decoding it with an outside scanner as well as by looking at its size,
 * colours and margin. The first test follows one code from link text to picture to texture; the
 * second covers text that no symbol can hold. Reading back needs sh and zbarimg on the machine,
 * and goes through a PNG in a temporary folder.
 */
#include "links/link_qr.h"

#include <gtest/gtest.h>

#include <set>

#include "netlab/child.h"
#include "testing/temp_dir.h"

#include "testing/png_write.h"

namespace tolvenar::links {
namespace {

// A scanner reads the picture back, magnified so that it sees modules.
std::string scanned(const gui::Picture& picture, const std::filesystem::path& folder) {
    constexpr int SCALE = 8;
    const int side = picture.width * SCALE;
    std::vector<std::uint8_t> big(static_cast<std::size_t>(side) * side * 4);
    // Integer division repeats each source pixel in an 8 by 8 block: for a picture 33 wide,
    // columns 0 to 7 copy column 0 and the side becomes 264.
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 4; ++c)
                big[(static_cast<std::size_t>(y) * side + x) * 4 + c] =
                    picture.rgba[(static_cast<std::size_t>(y / SCALE) * picture.width + x / SCALE) * 4 + c];
    const std::filesystem::path file = folder / "qr.png";
    EXPECT_TRUE(stbi_write_png(file.c_str(), side, side, 4, big.data(), side * 4));
    // Its standard error may carry complaints about a missing system bus;
    // only the decoded text counts.
    auto read = netlab::run_command({"sh", "-c", "zbarimg --raw -q \"$0\" 2>/dev/null", file.string()});
    // A command that fails is reported here, and the empty text then also fails the caller's
    // comparison.
    if (!read) {
        ADD_FAILURE() << read.error().text;
        return {};
    }
    // The scanner ends its output with a newline that is not part of the link.
    std::string text = *read;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

TEST(PhoneLinkQr, ReadsBackAsTheLinkInTheSmallestSymbolOfLevelM) {
    tolvenar::testing::TempDir folder;
    const std::string text = phone_link_text("ABCD1234");
    EXPECT_EQ(text, "tolvenar://vincular/ABCD1234");
    auto picture = qr_picture(text);
    ASSERT_TRUE(picture.has_value());
    // 28 bytes: more than version 2 holds at level M, so version 3, 29 modules.
    EXPECT_EQ(picture->width, 29 + 2 * QR_QUIET_MODULES);
    EXPECT_EQ(picture->height, picture->width);
    std::set<std::array<std::uint8_t, 4>> colours;
    for (std::size_t at = 0; at < picture->rgba.size(); at += 4)
        colours.insert({picture->rgba[at], picture->rgba[at + 1], picture->rgba[at + 2], picture->rgba[at + 3]});
    EXPECT_EQ(colours, (std::set<std::array<std::uint8_t, 4>>{{0, 0, 0, 255}, {255, 255, 255, 255}}));
    // The quiet zone is white all round.
    for (int i = 0; i < picture->width; ++i)
        for (const int edge : {0, 1, picture->width - 2, picture->width - 1}) {
            // One channel is enough, since the colour set above admits only pure black and pure
            // white.
            EXPECT_EQ(picture->rgba[(static_cast<std::size_t>(edge) * picture->width + i) * 4], 255);
            EXPECT_EQ(picture->rgba[(static_cast<std::size_t>(i) * picture->width + edge) * 4], 255);
        }
    EXPECT_EQ(scanned(*picture, folder.path()), text);

    auto texture = qr_texture("ABCD1234");
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(texture->name(), "qr-vincular");
    EXPECT_EQ(texture->sampling(), gui::TextureSampling::Nearest);
    EXPECT_EQ(texture->width(), picture->width);
}

// Lower-case letters need byte mode, where the largest symbol, version 40, holds 2331 bytes at
// level M.
TEST(PhoneLinkQr, TooLongForAnyVersion) { EXPECT_FALSE(qr_picture(std::string(4000, 'x')).has_value()); }

}  // namespace
}  // namespace tolvenar::links
