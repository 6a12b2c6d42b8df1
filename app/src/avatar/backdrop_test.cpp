/*
 * Checks the choice of colours, the gradient, the cases without a picture, the blur's scaling and
 * the room's JPEG. Exact pixels are compared only for the gradient. The pictures pass through
 * JPEG, so their blur is judged by comparing two builds or by loose bounds near a sharp edge.
 */
#include "avatar/backdrop.h"

#include "pictures/jpeg.h"
#include "pictures/picture_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>

namespace tolvenar::avatar {
namespace {

using settings_store::BackdropKind;

// The two colours differ by 0x30 in each channel, which keeps the expected values in between easy
// to work out.
constexpr CardColors OWN = pack_card_colors(card_rgb(0x102030), card_rgb(0x405060));

std::array<int, 3> rgb_at(const gui::Picture& p, int x, int y) {
    const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * p.width + x) * 4];
    return {px[0], px[1], px[2]};
}

// A picture whose left half is black and right half white: what a blur
// does shows at the edge.
Bytes edge_jpeg() {
    // Starts as opaque white. The loop then blackens three bytes per pixel on the left and leaves
    // alpha at 255.
    gui::Picture p{720, 450, std::vector<std::uint8_t>(720 * 450 * 4, 255)};
    for (int y = 0; y < 450; ++y)
        for (int x = 0; x < 360; ++x) std::fill_n(&p.rgba[(static_cast<std::size_t>(y) * 720 + x) * 4], 3, 0);
    return pictures::encode_jpeg(p, 95).value();
}

TEST(Backdrop, CardColoursComeFromThePresetOrTheOwnPair) {
    EXPECT_EQ(backdrop_colors(0, OWN), OWN);
    // Theme 3 must give the third preset and ignore the own pair.
    EXPECT_EQ(backdrop_colors(3, OWN), pack_card_colors(card_rgb(0xF97316), card_rgb(0x9D174D)));
    // A theme above the last preset counts as 8.
    EXPECT_EQ(backdrop_colors(9, OWN), backdrop_colors(8, OWN));
}

// The card backdrop runs diagonally from the first colour in the top left
// corner towards the second.
TEST(Backdrop, ACardBackdropIsADiagonalGradient) {
    const BackdropInputs card{BackdropKind::Card, 0, OWN, 0, false};
    // A card backdrop needs neither picture, so both are left out.
    const auto picture = backdrop_picture(card, std::nullopt, std::nullopt, 240, 150);
    ASSERT_TRUE(picture);
    EXPECT_EQ(rgb_at(*picture, 0, 0), (std::array<int, 3>{0x10, 0x20, 0x30}));
    // Halfway along x + y: the mean of the two.
    EXPECT_EQ(rgb_at(*picture, 195, 0), (std::array<int, 3>{0x28, 0x38, 0x48}));
    // The last pixel lies at 388 of 390 along the diagonal. Red is 16 + 48 × 388 / 390 = 63.75,
    // which rounds to 0x40.
    EXPECT_EQ(rgb_at(*picture, 239, 149), (std::array<int, 3>{0x40, 0x50, 0x60}));
    EXPECT_EQ(picture->rgba[3], 255);
}

TEST(Backdrop, NothingWithoutTheKindOrThePictureItNeeds) {
    const Bytes picture = edge_jpeg();
    struct Row {
        const char* name;
        BackdropKind kind;
        std::optional<Bytes> banner, own;
        bool built;
    };
    // The rows that lack their picture still get the other one, so taking the wrong source would
    // show up as a built backdrop.
    const Row rows[] = {
        {"none", BackdropKind::None, picture, picture, false},
        {"banner without a banner", BackdropKind::Banner, std::nullopt, picture, false},
        {"own picture without one", BackdropKind::Image, picture, std::nullopt, false},
        {"own picture that does not decode", BackdropKind::Image, std::nullopt, Bytes{0xFF, 0xD8, 0xFF, 1}, false},
        {"banner", BackdropKind::Banner, picture, std::nullopt, true},
        {"own picture", BackdropKind::Image, std::nullopt, picture, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const BackdropInputs inputs{row.kind, 0, OWN, 0, false};
        const auto built = backdrop_picture(inputs, row.banner, row.own, 240, 150);
        EXPECT_EQ(built.has_value(), row.built);
        if (built) {
            EXPECT_EQ(built->width, 240);
            EXPECT_EQ(built->height, 150);
        }
    }
}

// The blur grows with the width: a small strength leaves the small picture
// sharp and softens the room's.
TEST(Backdrop, TheBlurFollowsTheWidth) {
    const Bytes picture = edge_jpeg();
    // value() throws when nothing was built, so a missing picture fails the test instead of
    // comparing as equal.
    auto built = [&](std::uint8_t blur, int width, int height) {
        return backdrop_picture(BackdropInputs{BackdropKind::Image, blur, OWN, 0, false}, std::nullopt, picture, width,
                                height)
            .value();
    };
    // Strength 2 is a radius of about 0.19 at 240 wide, below the half pixel where blurring
    // starts, and 0.56 at 720.
    EXPECT_EQ(built(2, 240, 150).rgba, built(0, 240, 150).rgba);
    EXPECT_NE(built(2, 720, 450).rgba, built(0, 720, 450).rgba);
    // The strongest blur spreads the edge over many pixels.
    const gui::Picture strong = built(100, 720, 450);
    // The edge is at x = 360. Ten pixels to its left was black and must have taken on white; ten
    // to its right was white and must have darkened.
    EXPECT_GT(rgb_at(strong, 350, 225)[0], 60);
    EXPECT_LT(rgb_at(strong, 370, 225)[0], 195);
}

TEST(Backdrop, TheRoomsJpegIsNoneWhileTheProfileIsHidden) {
    // The strength of 40 has no effect on a card backdrop.
    const BackdropInputs card{BackdropKind::Card, 40, OWN, 0, false};
    const auto jpeg = backdrop_jpeg(card, std::nullopt, std::nullopt);
    ASSERT_TRUE(jpeg);
    EXPECT_LE(jpeg->size(), 131'072u);
    const auto decoded = pictures::decode_picture(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 720);
    EXPECT_EQ(decoded->height, 450);

    // Differs from the card above only in the flag, so the flag alone explains the missing JPEG.
    BackdropInputs hidden = card;
    hidden.hidden = true;
    EXPECT_FALSE(backdrop_jpeg(hidden, std::nullopt, std::nullopt));
}

}  // namespace
}  // namespace tolvenar::avatar
