/*
 * Checks which source wins for the own talking picture and what a banner GIF must be. The GIFs are
 * made in memory, and the results are told apart by texture name, frame count and total length.
 */
#include "avatar/animations.h"

#include "pictures/gif_test_support.h"

#include <gtest/gtest.h>

namespace tolvenar::avatar {
namespace {

// Frame f is filled with colour index f. The delay of 5 is in GIF units of a hundredth of a
// second, so it shows up as 50 ms. A side other than 96 makes a sound GIF of the wrong size.
std::vector<std::uint8_t> talking_gif(int frames, int side = 96) {
    std::vector<pictures::testing::TestFrame> list;
    for (int f = 0; f < frames; ++f)
        list.push_back({0, 0, side, side, std::vector<std::uint8_t>(static_cast<std::size_t>(side) * side, static_cast<std::uint8_t>(f)), 5});
    return pictures::testing::make_gif(side, side, list);
}

TEST(Animations, TheOwnTalkingPictureIsTheAnimationElseTheStill) {
    // 36,864 bytes are 96 × 96 pixels of four bytes.
    const std::vector<std::uint8_t> still(36'864, 7);
    struct Row {
        const char* name;
        std::optional<std::vector<std::uint8_t>> pixels, gif;
        std::optional<std::string> first_texture;
        std::size_t frames;
    };
    // An empty first_texture means that no animation is expected. The still in the fourth row is
    // one byte too long.
    const Row rows[] = {
        {"the animation wins", still, talking_gif(3), "hablando-propio-gif-0", 3},
        {"61 frames are refused whole: the still shows", still, talking_gif(61), "hablando-propio", 1},
        {"a GIF of another size: the still", still, talking_gif(3, 64), "hablando-propio", 1},
        {"a still of the wrong size and no GIF: nothing", std::vector<std::uint8_t>(36'865), std::nullopt, std::nullopt, 0},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto animation = own_talking_gif_textures(row.pixels, row.gif);
        // Stops the test on a mismatch, so the lines below can read both optionals.
        ASSERT_EQ(animation.has_value(), row.first_texture.has_value());
        if (!animation) continue;
        ASSERT_EQ(animation->frames.size(), row.frames);
        EXPECT_EQ(animation->frames[0].texture.name(), *row.first_texture);
        // Three frames of 50 ms make 150; a still has length 0.
        EXPECT_EQ(animation->total_ms, row.frames > 1 ? row.frames * 50u : 0u);
    }
}

TEST(Animations, BannerAnimationsNeedTheirSizeAndSignature) {
    // Two frames, so that a texture with index 1 exists.
    std::vector<pictures::testing::TestFrame> list(2, {0, 0, 400, 160, std::vector<std::uint8_t>(400 * 160, 3), 10});
    const auto gif = pictures::testing::make_gif(400, 160, list);
    ASSERT_TRUE(banner_gif_animation("banner-3", gif));
    EXPECT_EQ(banner_gif_animation("banner-3", gif)->frames[1].texture.name(), "banner-3-1");
    std::vector<std::uint8_t> png = gif;
    // Only the first four bytes change, so the signature alone is to blame for the refusal.
    std::copy_n("\x89PNG", 4, png.begin());
    EXPECT_FALSE(banner_gif_animation("banner-3", png));
    // Here the signature is right, but the frames are 96 × 96 instead of 400 × 160.
    EXPECT_FALSE(banner_gif_animation("banner-3", talking_gif(3)));
}

}  // namespace
}  // namespace tolvenar::avatar
