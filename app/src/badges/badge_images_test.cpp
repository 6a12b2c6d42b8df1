// Badge pictures: the checks on their bytes, the decoder's limits, the
// recolouring, and the folder's pruning.
#include "badges/badge_images.h"
#include "badges/badge_test_pictures.h"

#include "crypto/sha256.h"
#include "platform/temp_home_for_tests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tolvenar::badges {
namespace {

namespace fs = std::filesystem;

// The span borrows the string's bytes, so the string must outlive its use; a temporary lasts to
// the end of the full expression, which is enough for the calls below.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
Hash digest_hash(const std::string& s) {
    const auto digest = crypto::sha256(as_bytes(s));
    Hash hash{};
    std::copy(digest.begin(), digest.end(), hash.begin());
    return hash;
}

TEST(BadgePictureBytes, OnlyAPngOfItsOwnHashWithinTheSize) {
    const std::string png = testing::png_bytes(4, 4, {200, 10, 10, 255});
    std::string padded = png;
    padded.resize(BADGE_PICTURE_MAX_BYTES, '\0');  // bytes after IEND do not matter here
    std::string over = padded + std::string(1, '\0');
    const std::string text = "not a picture at all";
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } rows[] = {
        {"a small png", png, true},
        {"exactly the limit", padded, true},
        {"one byte over", over, false},
        {"not a png", text, false},
        {"too short", std::string("\x89PNG", 4), false},
    };
    // Each row is checked against the digest of its own bytes, so the hash matches in all of them
    // and the size or the signature alone decides.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(badge_picture_bytes_valid(as_bytes(row.bytes), digest_hash(row.bytes)), row.valid);
    }
    Hash wrong = digest_hash(png);
    // One flipped bit in the hash must turn the otherwise valid picture away, which tests the
    // digest comparison by itself.
    wrong[0] ^= 1;
    EXPECT_FALSE(badge_picture_bytes_valid(as_bytes(png), wrong));
}

TEST(BadgePictureBytes, AHugeDeclaredSizeIsUndecodable) {
    EXPECT_TRUE(decode_badge_picture(as_bytes(testing::png_bytes(8, 8, {1, 2, 3, 255}))));
    EXPECT_TRUE(decode_badge_picture(as_bytes(testing::png_bytes(1024, 1, {1, 2, 3, 255}))));
    // The two 1025 cases go one past the side limit, once in width and once in height, against the
    // 1024 x 1 picture that passes above.
    for (auto [w, h] : {std::pair{30'000u, 30'000u}, std::pair{1025u, 1u}, std::pair{1u, 1025u}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const std::string declared = testing::png_declaring(w, h);
        // A file this small is far below the byte cap, so that cap cannot stand in for the
        // decoder's own limits.
        EXPECT_LT(declared.size(), 100u);
        EXPECT_FALSE(decode_badge_picture(as_bytes(declared)));
    }
}

// Builds a picture one pixel high: pixel n has its channels at rgba[4n] to rgba[4n + 3], which the
// index checks below rely on.
gui::Picture picture_of(std::vector<std::array<std::uint8_t, 4>> pixels) {
    gui::Picture p{static_cast<int>(pixels.size()), 1, {}};
    for (const auto& px : pixels) p.rgba.insert(p.rgba.end(), px.begin(), px.end());
    return p;
}

TEST(BadgeRecolour, GreyBecomesTheTintAndColourFollowsIt) {
    const theme::Rgba gold = badge_tint_color(documents::BadgeColour::Gold);
    // All grey: monochrome in the tint, the brightest opaque pixel exactly it.
    gui::Picture grey = picture_of({{40, 40, 40, 255}, {200, 200, 200, 255}, {100, 100, 100, 128}, {255, 255, 255, 0}});
    recolour_badge_picture(grey, gold);
    EXPECT_EQ((std::array<std::uint8_t, 4>{grey.rgba[4], grey.rgba[5], grey.rgba[6], grey.rgba[7]}),
              (std::array<std::uint8_t, 4>{0xF5, 0xC4, 0x51, 255}));
    EXPECT_EQ(grey.rgba[11], 128);  // alpha kept
    EXPECT_EQ((std::array<std::uint8_t, 4>{grey.rgba[12], grey.rgba[13], grey.rgba[14], grey.rgba[15]}),
              (std::array<std::uint8_t, 4>{255, 255, 255, 0}));  // transparent pixels untouched
    // The dark pixel is scaled by 40 / 200 = 0.2, so its red is 49 against 245.
    EXPECT_LT(grey.rgba[0], grey.rgba[4]);

    // A coloured picture: strong colours take the tint's hue, greys stay.
    gui::Picture red = picture_of({{230, 20, 20, 255}, {128, 128, 128, 255}});
    // The first pixel has saturation 210 / 230 = 0.91 and moves fully to the tint's hue; the
    // second has 0, so the blend leaves it exactly as it was.
    recolour_badge_picture(red, badge_tint_color(documents::BadgeColour::Blue));
    EXPECT_GT(red.rgba[2], red.rgba[0]);  // blue now leads
    EXPECT_EQ((std::array<std::uint8_t, 3>{red.rgba[4], red.rgba[5], red.rgba[6]}),
              (std::array<std::uint8_t, 3>{128, 128, 128}));
}

class BadgeFolder : public tolvenar::testing::TempHome {};

TEST_F(BadgeFolder, PruningKeepsTheNewestHashNamedFilesAndTheNewOne) {
    const fs::path folder = root() / "insignias";
    fs::create_directories(folder);
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> named;
    for (int i = 0; i < 66; ++i) {
        Hash hash{};
        hash[0] = static_cast<std::uint8_t>(i);
        named.push_back(folder / badge_picture_file_name(hash));
        std::ofstream(named.back()) << "x";
        // named[0] is 100 hours old and named[65] is 35, so a higher index means a newer file.
        fs::last_write_time(named.back(), now - std::chrono::hours(100 - i));
    }
    for (const char* other : {"notes.png", "ABCDEF.png", "readme.txt"}) {
        std::ofstream(folder / other) << "x";
        // These are far older than the hash-named files, so they would be the first to go if the
        // pruning did not filter by name.
        fs::last_write_time(folder / other, now - std::chrono::hours(1000));
    }
    // The file just written carries the oldest time of all: still kept.
    prune_badge_folder(folder, named[0]);
    // 66 files against a limit of 64 means two must go. named[0] is skipped, so named[1] and
    // named[2] are removed, and named[3] marks the boundary.
    EXPECT_TRUE(fs::exists(named[0]));
    EXPECT_FALSE(fs::exists(named[1]));
    EXPECT_FALSE(fs::exists(named[2]));
    EXPECT_TRUE(fs::exists(named[3]));
    EXPECT_TRUE(fs::exists(named[65]));
    for (const char* other : {"notes.png", "ABCDEF.png", "readme.txt"}) EXPECT_TRUE(fs::exists(folder / other)) << other;
}

}  // namespace
}  // namespace tolvenar::badges
