// A damaged "ajustes.json" through the App: the file is set aside, the copy
// the last save kept takes its place when it reads, and the user is told
// once, by a notice and a toast; a first run says nothing; and a save keeps
// the file it replaces as that copy.
#include "shell/headless_test_support.h"

#include "identity/user_id.h"
#include "platform/data_folder.h"
#include "settings_store/settings_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace tolvenar::shell {
namespace {

namespace fs = std::filesystem;
using settings_store::PREVIOUS_SETTINGS_FILE;
using settings_store::SETTINGS_FILE;

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void put(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class SettingsDamage : public testing::Headless {
protected:
    const identity::IdentityKey bea = identity::IdentityKey::generate();
    // A settings file as an earlier run left it: Ana with her friend Bea.
    std::string good_file() {
        settings_store::Stored stored;
        stored.name = "Ana";
        stored.friends.push_back(settings_store::Friend{bea.user_id().bytes(), "Bea", settings_store::FriendState::Mutual});
        EXPECT_TRUE(settings_store::write_settings_file(stored, std::nullopt).has_value());
        return file_text(data_folder() / SETTINGS_FILE);
    }
    std::vector<std::string> notice_texts() {
        std::vector<std::string> texts;
        for (const auto& notice : app->notices().entries) texts.push_back(notice.text);
        return texts;
    }
    bool toast_says(std::string_view start) {
        for (const auto& toast : app->toasts().items)
            if (toast.text.starts_with(start)) return true;
        return false;
    }
};

TEST_F(SettingsDamage, ADamagedFileIsSetAsideTheLastGoodCopyTakesItsPlaceAndTheUserIsTold) {
    struct Row {
        const char* what;
        std::string bytes;
    };
    const std::string good = good_file();
    const std::vector<Row> rows{
        {"cut in half", good.substr(0, good.size() / 2)},
        {"a wrong type", R"({"name": 5, "language": "en", "friends": "Bea"})"},
        {"binary junk", std::string("\x00\xff\x13\x37\xfe\x01 junk \x80\x81", 14)},
        {"empty", ""},
    };
    for (const Row& row : rows) {
        for (const bool with_copy : {true, false}) {
            SCOPED_TRACE(std::string(row.what) + (with_copy ? ", with the last good copy" : ", no copy"));
            app.reset();
            fs::remove_all(data_folder());
            const std::string before = good_file();
            if (with_copy) put(data_folder() / PREVIOUS_SETTINGS_FILE, before);
            put(data_folder() / SETTINGS_FILE, row.bytes);
            make_app();
            frame();

            // What was loaded.
            EXPECT_EQ(app->settings().name, with_copy ? "Ana" : "");
            EXPECT_EQ(app->settings().friends.size(), with_copy ? 1u : 0u);
            // What the user is told: once, in the notices and a toast.
            const auto texts = notice_texts();
            ASSERT_EQ(texts.size(), 1u);
            const std::string_view start = row.bytes.empty() ? "Your settings file was empty." : "Your settings could not be read.";
            EXPECT_TRUE(texts[0].starts_with(start)) << texts[0];
            EXPECT_NE(texts[0].find(with_copy ? "the copy it kept" : "its defaults"), std::string::npos) << texts[0];
            EXPECT_TRUE(toast_says(start));
            frame();
            EXPECT_EQ(notice_texts().size(), 1u) << "told again";
            // What is on disk: the damaged file kept beside, named in the
            // notice, and what was loaded saved in its place.
            const fs::path kept = data_folder() / "ajustes.rechazado.json";
            if (row.bytes.empty()) {
                EXPECT_FALSE(fs::exists(kept));
            } else {
                EXPECT_EQ(file_text(kept), row.bytes);
                EXPECT_NE(texts[0].find(kept.string()), std::string::npos) << texts[0];
            }
            // Read as the next start reads it, without a save in between.
            const auto saved = settings_store::read_settings_file(data_folder()).stored;
            EXPECT_EQ(saved.name, with_copy ? "Ana" : "");
            EXPECT_EQ(saved.friends.size(), with_copy ? 1u : 0u);
        }
    }
}

TEST_F(SettingsDamage, AFirstRunSaysNothingAndASaveKeepsTheFileItReplaces) {
    app.reset();
    fs::remove_all(data_folder());
    make_app();
    frame();
    EXPECT_TRUE(notice_texts().empty());
    EXPECT_TRUE(app->toasts().items.empty());

    app.reset();
    good_file();
    make_app();
    frame();
    EXPECT_TRUE(notice_texts().empty());
    ASSERT_EQ(app->settings().name, "Ana");
    const std::string replaced = file_text(data_folder() / SETTINGS_FILE);
    app->settings().name = "Ana María";
    app->on_exit();
    EXPECT_NE(file_text(data_folder() / SETTINGS_FILE).find("Ana María"), std::string::npos);
    EXPECT_EQ(file_text(data_folder() / PREVIOUS_SETTINGS_FILE), replaced);
    struct stat info {};
    ASSERT_EQ(::stat((data_folder() / PREVIOUS_SETTINGS_FILE).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tolvenar::shell
