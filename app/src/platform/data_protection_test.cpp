/*
 * Runs DataProtection against key files on disk: a blob made by one object is opened by a second
 * that loads the same key, and is refused under another folder's key, after a flipped bit or when
 * cut short. The last test checks that open() leaves an unusable key file as it was.
 */
#include "platform/data_protection.h"

#include <unistd.h>

#include "platform/data_folder.h"
#include "platform/temp_home_for_tests.h"

namespace tolvenar::platform {
namespace {

namespace fs = std::filesystem;
using ProtectedStorage = testing::TempHome;

const std::vector<std::uint8_t> SECRET = {1, 2, 3, 4, 5, 6, 7, 8, 9};

TEST_F(ProtectedStorage, RoundTripsUnderTheUsersKeyOnly) {
    auto mine = DataProtection::open(data_folder(), KeyMode::CreateIfMissing);
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mode_of(data_folder() / LOCAL_KEY_FILE), 0600u);
    std::vector<std::uint8_t> blob = mine.value().protect(SECRET);
    EXPECT_TRUE(is_protected_blob(blob));
    EXPECT_EQ(blob.size(), PROTECTED_OVERHEAD + SECRET.size());

    // A second object, so the key has to come from the file and not from the first one's memory.
    auto again = DataProtection::open(data_folder(), KeyMode::ExistingOnly);
    ASSERT_TRUE(again.has_value());
    auto plain = again.value().unprotect(blob);
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(std::equal(SECRET.begin(), SECRET.end(), plain.value().bytes().begin(), plain.value().bytes().end()));

    // Another user's folder has another key.
    auto other = DataProtection::open(root() / "other", KeyMode::CreateIfMissing);
    ASSERT_TRUE(other.has_value());
    EXPECT_TRUE(other.value().unprotect(blob).is_error());
}

TEST_F(ProtectedStorage, RefusesTamperedBlobs) {
    auto protection = DataProtection::open(data_folder(), KeyMode::CreateIfMissing);
    ASSERT_TRUE(protection.has_value());
    std::vector<std::uint8_t> blob = protection.value().protect(SECRET);
    // One bit in each part of the 53-byte blob: 0 is in the magic, 5 in the nonce (4 to 27), 30 in
    // the ciphertext (28 to 36) and 52 in the tag. The first fails the shape check, the others the
    // decryption.
    for (std::size_t index : {std::size_t{0}, std::size_t{5}, std::size_t{30}, blob.size() - 1}) {
        SCOPED_TRACE(index);
        std::vector<std::uint8_t> tampered = blob;
        tampered[index] ^= 0x01;
        EXPECT_TRUE(protection.value().unprotect(tampered).is_error());
    }
    // 43 bytes, one under the overhead, with the magic intact: only the size check can refuse it.
    std::vector<std::uint8_t> cut(blob.begin(), blob.begin() + PROTECTED_OVERHEAD - 1);
    EXPECT_TRUE(protection.value().unprotect(cut).is_error());
}

TEST_F(ProtectedStorage, NeverReplacesAnUnusableKeyFile) {
    fs::path key_file = data_folder() / LOCAL_KEY_FILE;
    EXPECT_TRUE(DataProtection::open(data_folder(), KeyMode::ExistingOnly).is_error());
    EXPECT_FALSE(fs::exists(key_file));  // reading creates nothing

    write_bytes(key_file, "short");
    EXPECT_TRUE(DataProtection::open(data_folder(), KeyMode::CreateIfMissing).is_error());
    EXPECT_EQ(read_bytes(key_file), "short");

    // Giving a file away takes root, so other users skip this part. The key has the right length,
    // which leaves its owner as the reason for the refusal.
    if (::geteuid() == 0) {
        write_bytes(key_file, std::string(32, 'k'));
        ASSERT_EQ(::chown(key_file.c_str(), 4242, 4242), 0);
        auto refused = DataProtection::open(data_folder(), KeyMode::CreateIfMissing);
        ASSERT_TRUE(refused.is_error());
        EXPECT_EQ(refused.error().text, "the local key file belongs to another user");
        EXPECT_EQ(read_bytes(key_file), std::string(32, 'k'));
    }
}

}  // namespace
}  // namespace tolvenar::platform
