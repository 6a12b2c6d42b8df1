// Badge pictures through the App: a painted badge's picture is fetched by
// the frame's schedule from the maker service's stand-in, kept in the data
// folder and read from there after a restart; bad files and bad bytes are
// refused, a picture that cannot be decoded stays so, and a recoloured
// picture follows the accent.
#include "shell/headless_test_support.h"

#include "badges/badge_images.h"
#include "badges/badge_test_pictures.h"
#include "crypto/sha256.h"
#include "documents/test_signing.h"
#include "settings_screen/appearance_page.h"
#include "settings_screen/settings_state.h"
#include "encoding/hex.h"
#include "encoding/zbase32.h"
#include "task/clock.h"
#include "util/page_links.h"
#include "web/testing/maker_service_stub.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using badges::BadgePictureState;
using std::chrono::seconds;
using web::testing::MakerServiceStub;

// Measured on the real steady clock. The app runs on a ManualClock that the tests advance by hand,
// while the fetch and its worker take real time, so a picture that does not settle ends the wait
// instead of hanging the run.
constexpr auto PICTURES_GUARD = std::chrono::seconds(60);
const std::string PICTURES_TARGET = "/api/insignia-imagen";

// The hash is the picture's identity throughout: the stub serves by it, the badge carries it, and
// the file in the data folder is named from it. std::copy checks no bounds, so the digest must not
// be longer than badges::Hash.
badges::Hash picture_hash(const std::string& bytes) {
    const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    badges::Hash hash{};
    std::copy(digest.begin(), digest.end(), hash.begin());
    return hash;
}

// The picture store, the published palette and the page base address are reached through free
// functions rather than through the app, so they outlive one test. The fixture resets the pictures
// around each app and puts the page address back at the end.
class BadgePicturesApp : public testing::Headless {
protected:
    void SetUp() override {
        Headless::SetUp();
        badges::reset_badge_pictures_for_testing();
        maker_key_text = encoding::zbase32_encode(documents::testing::test_maker_key());
        start();
    }
    // Also serves as a restart: the pictures in memory are forgotten and a new app is built on the
    // same clock, while the data folder is left alone. Whatever shows up without a request after a
    // second call was read from disk.
    void start() {
        badges::reset_badge_pictures_for_testing();
        make_app_on(clock);
        // Set after make_app_on because the settings belong to the app just built, and before the
        // frame that picks the address up.
        app->settings().links_page = stub.base_url();
        logic_frame();  // the address is taken
    }
    // The app goes first, while the stub it talks to is still alive, as the stub is a member and
    // is destroyed only after this.
    void TearDown() override {
        Headless::TearDown();
        badges::reset_badge_pictures_for_testing();
        util::set_page_base_url(previous_page_base);
    }
    documents::Badge badge(const badges::Hash& hash, bool recolour = false,
                           documents::BadgeColour colour = documents::BadgeColour::Gold) {
        documents::Badge b;
        b.name = "pionero";
        b.label = "Pioneer";
        b.colour = colour;
        b.image = documents::BadgeImage{recolour, hash};
        return b;
    }
    // Paints the badge as a painter would, then frames until its picture is
    // no longer pending.
    BadgePictureState paint_until_settled(const documents::Badge& b) {
        (void)badges::tinted_badge_texture(b);
        const auto guard = std::chrono::steady_clock::now() + PICTURES_GUARD;
        for (;;) {
            logic_frame();
            const BadgePictureState state = badges::badge_picture_state(b.image->digest);
            // Absent is waited through as well as Pending. A state that was settled before the
            // call, such as an earlier Failed, returns after a single frame.
            if (state != BadgePictureState::Pending && state != BadgePictureState::Absent) return state;
            // On a timeout the unsettled state is returned, so the caller's comparison reports
            // Pending or Absent.
            if (std::chrono::steady_clock::now() > guard) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The log is looked up by the path alone, while its entries keep the full target with the
    // query, so this counts requests for all hashes together.
    std::size_t gets() const { return stub.log_of(PICTURES_TARGET).size(); }
    fs::path file_of(const badges::Hash& hash) const {
        return data_folder() / "insignias" / badges::badge_picture_file_name(hash);
    }

    // Initialised when the fixture is constructed, before SetUp builds an app, so it holds the
    // address from before the stub's was taken.
    const std::string previous_page_base = util::page_base_url();
    MakerServiceStub stub;
    // Shared by every app that start() makes, so time carries on across a restart.
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
};

TEST_F(BadgePicturesApp, DownloadedOnceThenReadFromTheFolderAfterARestart) {
    const std::string png = badges::testing::png_bytes(16, 16, {200, 30, 30, 255});
    const badges::Hash hash = picture_hash(png);
    stub.serve_badge_picture(encoding::hex_encode(hash), png);
    const documents::Badge b = badge(hash);
    ASSERT_EQ(paint_until_settled(b), BadgePictureState::Decoded);
    EXPECT_EQ(gets(), 1u);
    // The hash travels in hex as the single query parameter.
    EXPECT_EQ(stub.log_of(PICTURES_TARGET)[0].target, PICTURES_TARGET + "?h=" + encoding::hex_encode(hash));
    ASSERT_TRUE(fs::exists(file_of(hash)));
    const gui::Texture* texture = badges::tinted_badge_texture(b);
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->name(), "insignia-" + encoding::hex_encode(hash));
    EXPECT_EQ(texture->width(), 16);
    // Painted again: neither asked for nor fetched.
    logic_frame();
    EXPECT_EQ(gets(), 1u);

    // The stub would still answer, so the unchanged count of one is what shows that the second
    // decode came from the folder.
    start();
    ASSERT_EQ(paint_until_settled(b), BadgePictureState::Decoded);
    EXPECT_EQ(gets(), 1u);
}

TEST_F(BadgePicturesApp, AFileThatIsNotItsHashIsFetchedAgain) {
    const std::string png = badges::testing::png_bytes(8, 8, {10, 200, 30, 255});
    const badges::Hash hash = picture_hash(png);
    stub.serve_badge_picture(encoding::hex_encode(hash), png);
    fs::create_directories(file_of(hash).parent_path());
    // A valid PNG of the same size in another colour: it would decode without trouble, so only
    // comparing its hash with the file's name can reject it.
    const std::string other = badges::testing::png_bytes(8, 8, {1, 1, 1, 255});
    std::ofstream(file_of(hash), std::ios::binary) << other;
    ASSERT_EQ(paint_until_settled(badge(hash)), BadgePictureState::Decoded);
    EXPECT_EQ(gets(), 1u);
    std::ifstream in(file_of(hash), std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fetched bytes have replaced the wrong ones, so the next start would find a good file.
    EXPECT_EQ(kept, png);
}

TEST_F(BadgePicturesApp, BytesThatAreNotAPngFailAndWaitFiveMinutes) {
    const std::string text = "<html>not a picture</html>";
    const badges::Hash hash = picture_hash(text);  // the hash matches: only the format is wrong
    stub.serve_badge_picture(encoding::hex_encode(hash), text);
    const documents::Badge b = badge(hash);
    ASSERT_EQ(paint_until_settled(b), BadgePictureState::Failed);
    EXPECT_FALSE(fs::exists(file_of(hash)));
    EXPECT_FALSE(badges::tinted_badge_texture(b));
    // One second short of the 300 the retry waits: painting again leaves the state at Failed and
    // sends nothing.
    clock->advance(seconds(299));
    EXPECT_EQ(paint_until_settled(b), BadgePictureState::Failed);
    EXPECT_EQ(gets(), 1u);
    // Now exactly 300 seconds have passed, and the retry is due at that moment, not one second
    // later. The badge has to be painted again for the picture to be asked for.
    clock->advance(seconds(1));
    (void)badges::tinted_badge_texture(b);
    logic_frame();
    // Waiting for the second request first matters: Failed is also the old state, so the check
    // below could otherwise pass before any retry had gone out.
    stub.wait_for_path(PICTURES_TARGET, 2);
    EXPECT_EQ(paint_until_settled(b), BadgePictureState::Failed);
}

TEST_F(BadgePicturesApp, AHugeDeclaredPictureIsUndecodableForTheRun) {
    // Only the declared size is huge: 30,000 by 30,000 is 900 million pixels, or 3.6 GB at four
    // bytes each. The refusal has to come without allocating that much.
    const std::string huge = badges::testing::png_declaring(30'000, 30'000);
    const badges::Hash hash = picture_hash(huge);
    stub.serve_badge_picture(encoding::hex_encode(hash), huge);
    const documents::Badge b = badge(hash);
    ASSERT_EQ(paint_until_settled(b), BadgePictureState::Undecodable);
    EXPECT_FALSE(badges::tinted_badge_texture(b));
    // Twelve times the wait after which a Failed picture is fetched again. Undecodable differs in
    // that no time brings a retry: the bytes match their hash, so another download would give the
    // same picture.
    clock->advance(seconds(3600));
    for (int i = 0; i < 3; ++i) {
        (void)badges::tinted_badge_texture(b);
        logic_frame();
    }
    EXPECT_EQ(gets(), 1u);
    // The program goes on painting.
    frame();
}

TEST_F(BadgePicturesApp, ARecolouredPictureFollowsTheAccent) {
    const std::string png = badges::testing::png_bytes(8, 8, {128, 128, 128, 255});
    const badges::Hash hash = picture_hash(png);
    stub.serve_badge_picture(encoding::hex_encode(hash), png);
    const documents::Badge green = badge(hash, true, documents::BadgeColour::Green);
    const documents::Badge gold = badge(hash, true, documents::BadgeColour::Gold);
    // Both badges carry the same hash, so settling the green one makes the picture ready for the
    // gold one too, with no second wait.
    ASSERT_EQ(paint_until_settled(green), BadgePictureState::Decoded);
    ASSERT_TRUE(badges::tinted_badge_texture(green));
    ASSERT_TRUE(badges::tinted_badge_texture(gold));
    const auto before = badges::badge_texture_counts();
    // One picture, two textures: one for each tint.
    EXPECT_EQ(before.held, 2u);
    // Unchanged: the same textures.
    (void)badges::tinted_badge_texture(green);
    EXPECT_EQ(badges::badge_texture_counts().made, before.made);

    // Green is the badge colour that follows the accent, while gold keeps its own. After the new
    // accent is published, green needs a new texture and gold finds its old one, so held goes from
    // 2 to 3.
    theme::Palette palette = theme::DEFAULT_PALETTE;
    palette = theme::accent_variants(palette, theme::Rgba{92, 145, 255, 255});
    theme::publish_theme_colors(palette);
    ASSERT_TRUE(badges::tinted_badge_texture(green));
    ASSERT_TRUE(badges::tinted_badge_texture(gold));
    const auto after = badges::badge_texture_counts();
    EXPECT_EQ(after.made, before.made + 1);  // only the accent's tint is remade
    EXPECT_EQ(after.held, 3u);               // the old accent's stays for a way back
}

// The own accent dragged back and forth over a few colours while the
// Profile page paints an accent-tinted badge: each colour is recoloured
// once, however many frames and steps show it.
TEST_F(BadgePicturesApp, ADraggedAccentRemakesTheTintedBadgeOncePerColour) {
    const std::string png = badges::testing::png_bytes(8, 8, {128, 128, 128, 255});
    const badges::Hash hash = picture_hash(png);
    stub.serve_badge_picture(encoding::hex_encode(hash), png);
    const documents::Badge green = badge(hash, true, documents::BadgeColour::Green);
    app->signed_lists_for_testing().badges = {green};
    // The own status wears the badge, which gives the Profile page something to paint.
    app->signed_lists_for_testing().own_status =
        documents::StatusDocument{app->identity().user_id(), 0, 0, std::nullopt, std::nullopt, {green}, std::nullopt};
    app->set_hours_in_calls_for_testing(48);  // the own accent is unlocked
    // Tall enough for the page to be laid out without scrolling, so the badge is not clipped away
    // unpainted.
    ImGui::GetIO().DisplaySize = ImVec2(1180, 6000);
    app->open_settings(settings_screen::SettingsSection::Profile);
    const auto guard = std::chrono::steady_clock::now() + PICTURES_GUARD;
    // Full frames here, not logic frames, because it is the page's own painting that asks for the
    // picture and makes the texture.
    while (badges::badge_texture_counts().held == 0 && std::chrono::steady_clock::now() < guard) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(badges::badge_texture_counts().held, 1u) << "the page never painted the badge's picture";

    using settings_screen::AccentColor;
    // Nine steps over three colours, each coming back after another has replaced it. Keeping just
    // the latest tint would make seven textures here, one for every change of colour; keeping them
    // all makes three.
    const std::vector<AccentColor> steps = {{92, 145, 255}, {92, 145, 255}, {120, 90, 255}, {200, 60, 120},
                                            {120, 90, 255}, {92, 145, 255}, {200, 60, 120}, {200, 60, 120},
                                            {120, 90, 255}};
    const std::size_t distinct = 3;
    const auto before = badges::badge_texture_counts();
    for (const AccentColor& step : steps) {
        // Goes through the settings as the page's control would, leaving it to the frame to
        // publish the new palette.
        app->settings().appearance.accent = step;
        // The step's frame and steady frames after it, as a held pointer gives.
        for (int i = 0; i < 3; ++i) frame();
    }
    const auto after = badges::badge_texture_counts();
    EXPECT_EQ(after.made - before.made, distinct);
    // The starting accent's texture, which is none of the three colours, plus one for each colour:
    // four in all.
    EXPECT_EQ(after.held, 1 + distinct);
    // Held still: nothing more is made.
    for (int i = 0; i < 10; ++i) frame();
    EXPECT_EQ(badges::badge_texture_counts().made, after.made);
}

}  // namespace
}  // namespace tolvenar::shell
