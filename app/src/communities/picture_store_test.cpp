// Community pictures in a temporary data folder: import limits, checked
// loading, bounded decoding and the texture cache.
#include <gtest/gtest.h>

#include "communities/picture_store.h"
#include "communities/store/stored_keys.h"
#include "pictures/jpeg.h"
#include "platform/temp_home_for_tests.h"

namespace tolvenar::communities {
namespace {

class PictureStore : public testing::TempHome {};

// One flat colour packs into few bytes, which lets even 384 × 384 stay under the byte limit that
// decoding checks first.
std::vector<std::uint8_t> jpeg_of(int width, int height) {
    gui::Picture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4, 0x80)};
    return pictures::encode_jpeg(picture, 30).value();
}

TEST_F(PictureStore, ImportsWithinTheRecordsLimit) {
    struct Row {
        std::size_t size;
        std::optional<std::uint8_t> chunks;
    };
    // The edges: 588 bytes still fit one record and 589 need a second; 3768 is the largest size
    // taken, and one byte more or none at all is refused.
    const Row rows[] = {{588, 1}, {589, 2}, {3768, 6}, {3769, std::nullopt}, {0, std::nullopt}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        // These bytes are no JPEG. Import looks at the length alone and leaves the format to
        // decoding.
        const std::vector<std::uint8_t> bytes(row.size, 1);
        auto imported = import_community_picture(std::span<const std::uint8_t>(bytes));
        if (!row.chunks) {
            ASSERT_FALSE(imported);
            EXPECT_EQ(imported.error(), "the community picture is too big");
            continue;
        }
        // The outer test is for success, the inner one for a picture inside it.
        ASSERT_TRUE(imported && *imported);
        EXPECT_EQ((*imported)->chunks, *row.chunks);
        EXPECT_EQ(load_community_picture((*imported)->id), bytes);
    }
    auto nothing = import_community_picture(std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
}

TEST_F(PictureStore, AChangedFileIsNoPictureAndStaysMissing) {
    const auto jpeg = jpeg_of(64, 64);
    const auto id = community::community_picture_id(jpeg);
    ASSERT_TRUE(write_community_picture(jpeg));
    // Two communities with the same picture share its one file.
    ASSERT_TRUE(write_community_picture(jpeg));
    CommunityPictureCache cache;
    const gui::Texture* texture = community_picture_texture(cache, id);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->name(), "comunidad-" + communities::to_hex_lower(std::span(id).first(8)));
    EXPECT_EQ(texture->width(), 64);

    auto changed = jpeg;
    changed[changed.size() / 2] ^= 0x40;
    // Written straight to the old path: write_community_picture would file the changed bytes under
    // their own new id and leave the old file whole.
    write_bytes(*community_picture_path(id), std::string(changed.begin(), changed.end()));
    EXPECT_FALSE(load_community_picture(id));
    // Without this the cached texture would answer and the changed file would not be read.
    // `texture` dangles from here on.
    cache.clear();
    EXPECT_EQ(community_picture_texture(cache, id), nullptr);
    // The mark holds until the entry goes, even once the file is right again.
    ASSERT_TRUE(write_community_picture(jpeg));
    EXPECT_EQ(community_picture_texture(cache, id), nullptr);
    cache.erase(id);
    EXPECT_NE(community_picture_texture(cache, id), nullptr);
}

TEST_F(PictureStore, DecodesOnlySmallJpegs) {
    EXPECT_TRUE(decode_community_picture(jpeg_of(384, 384)));
    // 400 × 300 has fewer pixels than 384 × 384, 120,000 against 147,456, so it is the side limit
    // that refuses it.
    EXPECT_FALSE(decode_community_picture(jpeg_of(400, 300)));
    const std::vector<std::uint8_t> not_jpeg = {0x89, 'P', 'N', 'G', 0, 0};
    EXPECT_FALSE(decode_community_picture(not_jpeg));
    // A right beginning, but one byte short of the three that decoding asks for.
    EXPECT_FALSE(decode_community_picture(std::vector<std::uint8_t>{0xFF, 0xD8}));
}

}  // namespace
}  // namespace tolvenar::communities
