/*
 * Checks the identity key's life on disk against a temporary home folder: first start, the move
 * from the plain to the protected form, files that cannot be used, a change of key, and no folder
 * at all. Most tests write or damage the file, load or save through the public functions, then
 * look at the key, the files left behind and the queued notices.
 */
#include "settings_store/identity_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/data_protection.h"
#include "platform/temp_home_for_tests.h"
#include "settings_store/store_notices.h"

namespace tolvenar::settings_store {
namespace {

namespace fs = std::filesystem;

class IdentityFile : public testing::TempHome {
protected:
    void SetUp() override {
        // Notices outlive a single test, so those left by an earlier one are dropped to keep the
        // counts below exact.
        TempHome::SetUp();
        (void)take_store_notices();
    }
    fs::path key_path() const { return data_folder() / IDENTITY_FILE; }
};

// A predictable key: its seed is the same byte 32 times, matching a plain file made of 32 such
// characters.
IdentityKey key_of(char fill) {
    std::array<std::uint8_t, 32> seed;
    seed.fill(static_cast<std::uint8_t>(fill));
    return IdentityKey::from_seed(seed);
}

bool same(const IdentityKey& a, const IdentityKey& b) { return constant_time_equal(a.seed(), b.seed()); }

TEST_F(IdentityFile, AFirstStartMakesAndStoresAKeyThatComesBack) {
    IdentityLoad first = load_or_create_identity();
    EXPECT_TRUE(first.stored);
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    EXPECT_EQ(mode_of(key_path()), 0600u);
    std::string stored = read_bytes(key_path());
    EXPECT_GT(stored.size(), 32u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stored.rfind("TVP1", 0), 0u);

    IdentityLoad second = load_or_create_identity();
    EXPECT_TRUE(second.stored);
    EXPECT_TRUE(same(second.key, first.key));
    EXPECT_EQ(read_bytes(key_path()), stored);  // a protected file is not rewritten
    EXPECT_TRUE(take_store_notices().empty());
}

TEST_F(IdentityFile, APlainKeyFileIsRewrittenProtectedWithTheSameKey) {
    write_bytes(key_path(), std::string(32, 'k'));
    IdentityLoad load = load_or_create_identity();
    EXPECT_TRUE(load.stored);
    EXPECT_TRUE(same(load.key, key_of('k')));
    EXPECT_GT(read_bytes(key_path()).size(), 32u);
    EXPECT_TRUE(same(load_or_create_identity().key, key_of('k')));
    EXPECT_TRUE(take_store_notices().empty());
    // The exact listing also shows that no set-aside or temporary file remains.
    EXPECT_EQ(names_in(data_folder()), (std::vector<std::string>{"clave-local.key", "identidad.key"}));
}

TEST_F(IdentityFile, AnUnusableKeyFileIsSetAsideBeforeANewIdentity) {
    struct Row {
        const char* name;
        std::string content;
        bool other_owner = false;
    };
    // 31 and 33 bytes sit on either side of the plain length, so both are tried as protected blobs
    // and fail. Empty content marks the row whose blob is made in the loop.
    std::vector<Row> rows = {
        {"31 bytes", std::string(31, 'x')},
        {"33 bytes", std::string(33, 'x')},
        {"blob under a lost key", ""},
    };
    // Giving a file to another user needs root, so the row is added only then.
    if (::geteuid() == 0) rows.push_back({"owned by another user", std::string(32, 'o'), true});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(data_folder());
        std::string content = row.content;
        if (content.empty()) {
            ASSERT_TRUE(save_identity_key(key_of('a')).has_value());
            content = read_bytes(key_path());
            // The blob stays intact, but without the local key it can no longer be opened.
            fs::remove(data_folder() / platform::LOCAL_KEY_FILE);
        }
        write_bytes(key_path(), content);
        if (row.other_owner) {
            ASSERT_EQ(::chown(key_path().c_str(), 4242, 4242), 0);
        }

        IdentityLoad load = load_or_create_identity();
        EXPECT_TRUE(load.stored);
        // This is the key the foreign file would have given had it been accepted.
        EXPECT_FALSE(same(load.key, key_of('o')));
        EXPECT_EQ(read_bytes(data_folder() / "identidad.rechazada.key"), content);
        // Taking the notices also empties the queue for the next row.
        EXPECT_EQ(take_store_notices().size(), 1u);
        EXPECT_TRUE(same(load_or_create_identity().key, load.key));
    }
}

TEST_F(IdentityFile, SavingAnotherKeyKeepsTheOldOne) {
    ASSERT_TRUE(save_identity_key(key_of('a')).has_value());
    ASSERT_TRUE(save_identity_key(key_of('a')).has_value());  // the same key: replaced in place
    EXPECT_TRUE(take_store_notices().empty());
    ASSERT_TRUE(save_identity_key(key_of('b')).has_value());
    EXPECT_TRUE(same(load_or_create_identity().key, key_of('b')));
    EXPECT_TRUE(fs::exists(data_folder() / "identidad.rechazada.key"));
    EXPECT_EQ(take_store_notices().size(), 1u);
}

TEST_F(IdentityFile, WithoutADataFolderTheKeyLivesOnlyInMemory) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    auto saved = save_identity_key(key_of('a'));
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error().text, "the data folder was not found");
    IdentityLoad load = load_or_create_identity();
    EXPECT_FALSE(load.stored);
    EXPECT_FALSE(same(load.key, key_of('\0')));
}

}  // namespace
}  // namespace tolvenar::settings_store
