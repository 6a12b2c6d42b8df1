/*
 * Exercises the own pictures against a real data folder inside a temporary home. The first test
 * follows each picture through choosing, restarting and removing; the second makes writes and
 * deletes fail and checks that memory still matches the folder; the third tries picked files that
 * are awkward to read. A restart is imitated by calling read_own_pictures again on the same folder
 * and comparing the result with memory.
 */
#include "avatar/own_pictures.h"

#include "pictures/gif_test_support.h"
#include "pictures/jpeg.h"
#include "pictures/picture_file.h"
#include "platform/temp_home_for_tests.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tolvenar::avatar {
namespace {

namespace fs = std::filesystem;

class OwnPicturesFolder : public testing::TempHome {
public:
    void SetUp() override {
        // The base is set up first, as the paths below are taken from it.
        TempHome::SetUp();
        folder = data_folder();
        fs::create_directories(folder);
        fs::create_directories(root() / "picked");
    }
    // A picked file outside the data folder.
    fs::path picked(const std::string& name, const Bytes& bytes) {
        const fs::path path = root() / "picked" / name;
        write_bytes(path, std::string(bytes.begin(), bytes.end()));
        return path;
    }
    fs::path jpeg_file(const std::string& name, int w, int h) {
        gui::Picture p{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
        for (std::size_t i = 0; i < p.rgba.size(); i += 4) {
            // Red rises by one with each column and wraps at 256, so column 300 has 44. Green and
            // blue are constant, which gives a picture with some detail and a clear hue.
            p.rgba[i] = static_cast<std::uint8_t>(i / 4 % w);
            p.rgba[i + 1] = 120;
            p.rgba[i + 2] = 200;
            p.rgba[i + 3] = 255;
        }
        return picked(name, pictures::encode_jpeg(p, 90).value());
    }
    fs::path gif_file(const std::string& name, int w, int h, int frames) {
        std::vector<pictures::testing::TestFrame> list;
        // Each frame is filled with a single value of its own, 20, 60, 100 and so on, so that no
        // two neighbouring frames are alike.
        for (int f = 0; f < frames; ++f)
            list.push_back({0, 0, w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, static_cast<std::uint8_t>(40 * f + 20)), 10});
        return picked(name, pictures::testing::make_gif(w, h, list));
    }
    // Memory holds what the next start would read.
    void expect_banner_agrees(const OwnPictures& memory) {
        const OwnPictures restarted = read_own_pictures(folder, std::nullopt);
        EXPECT_EQ(memory.banner_jpeg, restarted.banner_jpeg);
        // Presence is compared first and the bytes after, because the two pointers lead to
        // separate buffers and would differ even for equal content.
        EXPECT_EQ(memory.banner_gif != nullptr, restarted.banner_gif != nullptr);
        if (memory.banner_gif && restarted.banner_gif) {
            EXPECT_EQ(*memory.banner_gif, *restarted.banner_gif);
        }
        // An animation without its bytes, or bytes without their animation, would break the
        // pairing set_own_banner_gif keeps.
        EXPECT_EQ(memory.banner_animation.has_value(), memory.banner_gif != nullptr);
    }
    fs::path folder;
};

TEST_F(OwnPicturesFolder, ChosenPicturesSurviveARestartAndRemovalsToo) {
    OwnPictures pictures = read_own_pictures(folder, std::nullopt);
    EXPECT_FALSE(pictures.banner_jpeg);

    // An animated banner: the still and its animation, fitted to their sizes.
    auto chose = choose_banner_picture(pictures, folder, gif_file("bandera animada.gif", 800, 200, 3));
    // The streamed text is evaluated only when the expectation fails, so front() is not called on
    // an empty list.
    EXPECT_TRUE(chose.errors.empty()) << chose.errors.front();
    ASSERT_TRUE(pictures.banner_jpeg && pictures.banner_gif);
    EXPECT_TRUE(pictures::starts_with_jpeg_magic(*pictures.banner_jpeg));
    EXPECT_LE(pictures.banner_jpeg->size(), pictures::BANNER_JPEG_MAX_BYTES);
    ASSERT_TRUE(pictures.banner_animation);
    EXPECT_EQ(pictures.banner_animation->frames.size(), 3u);
    EXPECT_EQ(pictures.banner_animation->frames[2].texture.name(), "banner-propio-gif-2");
    // The animation is 400 pixels wide, while the still checked further down is 600: the two are
    // fitted separately.
    EXPECT_EQ(pictures.banner_animation->frames[0].texture.width(), 400);
    // Choosing a banner leaves the texture and colours alone, so they are looked at only after
    // this call.
    refresh_own_pictures(pictures, std::nullopt);
    ASSERT_TRUE(pictures.banner_texture);
    EXPECT_EQ(pictures.banner_texture->name(), "banner-propio");
    EXPECT_EQ(pictures.banner_texture->width(), 600);
    EXPECT_NE(pictures.card_colors, DEFAULT_CARD_COLORS);
    EXPECT_TRUE(pictures.profile_changed);
    expect_banner_agrees(pictures);

    // A still banner replaces the animation.
    chose = choose_banner_picture(pictures, folder, jpeg_file("still.jpg", 2000, 500));
    EXPECT_TRUE(chose.errors.empty());
    EXPECT_FALSE(pictures.banner_gif);
    // The old animation must be gone from the folder too, or the next start would show it beside
    // the new still.
    EXPECT_FALSE(fs::exists(folder / BANNER_GIF_FILE));
    expect_banner_agrees(pictures);

    EXPECT_TRUE(remove_banner(pictures, folder).errors.empty());
    EXPECT_FALSE(pictures.banner_jpeg);
    EXPECT_FALSE(fs::exists(folder / BANNER_JPEG_FILE));
    expect_banner_agrees(pictures);
    EXPECT_TRUE(remove_banner(pictures, folder).errors.empty()) << "removing no banner is no error";

    // The talking picture: its still, and its animation when it is a GIF.
    chose = choose_talking_avatar(pictures, folder, gif_file("hablando.gif", 120, 120, 4));
    EXPECT_TRUE(chose.errors.empty());
    ASSERT_TRUE(pictures.talking_rgba && pictures.talking_gif && pictures.talking_animation);
    // 96 × 96 pixels of 4 bytes, whatever the size of the picked file.
    EXPECT_EQ(pictures.talking_rgba->size(), 36'864u);
    EXPECT_EQ(pictures.talking_animation->frames[0].texture.name(), "hablando-propio-gif-0");
    OwnPictures restarted = read_own_pictures(folder, std::nullopt);
    EXPECT_EQ(restarted.talking_rgba, pictures.talking_rgba);
    EXPECT_EQ(restarted.talking_gif, pictures.talking_gif);
    // These frames were decoded again from the stored GIF, so the count shows that the file itself
    // holds the whole animation.
    EXPECT_EQ(restarted.talking_animation->frames.size(), 4u);

    // A still GIF keeps only the still and deletes the animation.
    chose = choose_talking_avatar(pictures, folder, gif_file("quieto.gif", 50, 50, 1));
    EXPECT_TRUE(chose.errors.empty());
    EXPECT_TRUE(fs::exists(folder / TALKING_STILL_FILE));
    EXPECT_FALSE(fs::exists(folder / TALKING_GIF_FILE));
    ASSERT_TRUE(pictures.talking_animation);
    // The name without "gif" shows the single frame made from the still, not a decoded animation.
    EXPECT_EQ(pictures.talking_animation->frames[0].texture.name(), "hablando-propio");
    // Saving with neither a still nor an animation is how the talking picture is removed.
    EXPECT_TRUE(save_talking_avatar(pictures, folder, std::nullopt, std::nullopt).errors.empty());
    EXPECT_FALSE(fs::exists(folder / TALKING_STILL_FILE));
    EXPECT_FALSE(read_own_pictures(folder, std::nullopt).talking_rgba);

    // The call background.
    const std::uint64_t version = pictures.pictures_version;
    chose = choose_call_background(pictures, folder, jpeg_file("fondo.jpg", 1440, 900));
    EXPECT_TRUE(chose.errors.empty());
    ASSERT_TRUE(pictures.call_background_jpeg);
    EXPECT_LE(pictures.call_background_jpeg->size(), BACKGROUND_JPEG_MAX_BYTES);
    EXPECT_EQ(pictures.pictures_version, version + 1);
    EXPECT_EQ(read_own_pictures(folder, std::nullopt).call_background_jpeg, pictures.call_background_jpeg);
}

TEST_F(OwnPicturesFolder, FailuresLeaveTheFolderAndMemoryAgreeing) {
    struct Row {
        const char* name;
        // Puts the folder, and memory where needed, into the state in which the operation under
        // test will fail.
        std::function<void(OwnPicturesFolder&, OwnPictures&)> before;
        std::function<PictureOutcome(OwnPicturesFolder&, OwnPictures&)> act;
        bool animation_after;
    };
    auto animated_banner = [](OwnPicturesFolder& t, OwnPictures& p) {
        // A failed ASSERT returns from this lambda only, not from the test, so the row would still
        // go on.
        ASSERT_TRUE(choose_banner_picture(p, t.folder, t.gif_file("a.gif", 400, 160, 2)).errors.empty());
    };
    auto folder_instead_of_animation = [](OwnPicturesFolder& t, OwnPictures&) {
        // Any file must go first, since a folder cannot be made under a name in use. A file cannot
        // be renamed onto the folder that replaces it, and unlink does not delete it, so both
        // writing and deleting the animation fail.
        fs::remove(t.folder / BANNER_GIF_FILE);
        fs::create_directories(t.folder / BANNER_GIF_FILE / "inside");
    };
    const Row rows[] = {
        {"an animation that cannot be written is not kept",
         [&](OwnPicturesFolder& t, OwnPictures& p) { folder_instead_of_animation(t, p); },
         [](OwnPicturesFolder& t, OwnPictures& p) {
             // The still is written before the animation is tried, so the banner changes but ends
             // without an animation.
             return choose_banner_picture(p, t.folder, t.gif_file("b.gif", 400, 160, 3));
         },
         false},
        {"an old animation that cannot be deleted is not kept",
         [&](OwnPicturesFolder& t, OwnPictures& p) {
             // Memory holds an animation from this step, so the row passes only if the operation
             // drops it although the file could not be deleted.
             animated_banner(t, p);
             folder_instead_of_animation(t, p);
         },
         [](OwnPicturesFolder& t, OwnPictures& p) { return choose_banner_picture(p, t.folder, t.jpeg_file("c.jpg", 300, 120)); },
         false},
        {"removing goes on past an animation that cannot be deleted",
         [&](OwnPicturesFolder& t, OwnPictures& p) {
             animated_banner(t, p);
             folder_instead_of_animation(t, p);
         },
         [](OwnPicturesFolder& t, OwnPictures& p) { return remove_banner(p, t.folder); },
         false},
        {"a folder where the still should go changes nothing",
         [&](OwnPicturesFolder& t, OwnPictures& p) {
             animated_banner(t, p);
             fs::remove(t.folder / BANNER_JPEG_FILE);
             fs::create_directories(t.folder / BANNER_JPEG_FILE / "inside");
             // Memory is read again after the folder was altered. The choice will fail at the
             // still and return without touching memory, so an animation left from the former
             // banner would otherwise disagree with the folder.
             p = read_own_pictures(t.folder, std::nullopt);
         },
         [](OwnPicturesFolder& t, OwnPictures& p) {
             return choose_banner_picture(p, t.folder, t.gif_file("d.gif", 400, 160, 2));
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row begins with an empty folder, as the former one left a directory under a
        // picture's name.
        fs::remove_all(folder);
        fs::create_directories(folder);
        OwnPictures pictures = read_own_pictures(folder, std::nullopt);
        row.before(*this, pictures);
        const PictureOutcome outcome = row.act(*this, pictures);
        EXPECT_FALSE(outcome.errors.empty()) << "the failure is shown";
        EXPECT_EQ(pictures.banner_gif != nullptr, row.animation_after);
        // Whatever failed, a restart must give the same banner as memory.
        expect_banner_agrees(pictures);
    }

    // A file where the data folder should be: nothing is written or changed.
    fs::remove_all(folder);
    // With a plain file at this path the folder cannot be made, so the choice stops before writing
    // anything.
    write_bytes(folder, "not a folder");
    OwnPictures pictures;
    const PictureOutcome outcome = choose_banner_picture(pictures, folder, jpeg_file("e.jpg", 300, 120));
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_FALSE(outcome.changed);
    EXPECT_FALSE(pictures.banner_jpeg);
    // The talking picture still reaches memory when its files cannot be written.
    const auto talking = save_talking_avatar(pictures, folder, Bytes(36'864, 9), std::nullopt);
    // One error for two files, because the folder is tested once before either of them.
    EXPECT_EQ(talking.errors.size(), 1u);
    EXPECT_TRUE(pictures.talking_rgba);
    EXPECT_EQ(save_talking_avatar(pictures, std::nullopt, std::nullopt, std::nullopt).errors.front(),
              "the data folder was not found");
}

TEST_F(OwnPicturesFolder, PickedFilesAreReadOnceWithinTheirLimitsWithoutBlocking) {
    const fs::path pipe = root() / "picked" / "pipe.png";
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path exact = root() / "picked" / "exact.png";
    const fs::path over = root() / "picked" / "over.png";
    write_bytes(exact, "");
    write_bytes(over, "");
    // Extending an empty file fills it with zeros, which gives exactly 33,554,432 bytes without
    // building them in memory. The other file is one byte longer, so the pair tests both sides of
    // the limit.
    fs::resize_file(exact, MAX_PICKED_FILE_BYTES);
    fs::resize_file(over, MAX_PICKED_FILE_BYTES + 1);
    struct Row {
        const char* name;
        fs::path path;
        std::string error;
    };
    // The first three paths are not steady regular files: /dev/zero has no end, and files under
    // /proc report a size of 0 yet deliver content. The expected texts are the system's own
    // messages, except for the two size rows, whose texts come from picture_error_text.
    const Row rows[] = {
        {"a named pipe", pipe, "Invalid argument"},
        {"a device", "/dev/zero", "Invalid argument"},
        {"a file that grows while it is read", "/proc/self/status", "Resource temporarily unavailable"},
        {"exactly 32 MiB is read, and is no picture", exact, "the image could not be read"},
        {"one byte more is refused", over, "the image is too large (32 MB maximum)"},
        {"a missing file", root() / "none.png", "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto loaded = load_picked_picture(row.path);
        // Stops the test here on an unexpected success, since there would be no error to read on
        // the next line.
        ASSERT_TRUE(loaded.is_error());
        EXPECT_EQ(loaded.error(), row.error);
    }
}

}  // namespace
}  // namespace tolvenar::avatar
