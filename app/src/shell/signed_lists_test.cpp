/*
 * Checks which saved page status load_signed_lists keeps at start: only one signed by the maker
 * key and issued for this device's own identity. Each case stores one status, loads it at the
 * fixed time LISTS_NOW and compares the state with what is expected.
 */
#include "shell/signed_lists.h"

#include "documents/document_text.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"

#include <gtest/gtest.h>

namespace tolvenar::shell {
namespace {

constexpr std::uint64_t LISTS_NOW = 1'800'000'000;
// The ID text of the test maker key.
constexpr std::string_view TEST_KEY_TEXT = "qiqr3qjfp1uh5tfc9zdc95s4o1ebx3p39few7ge3dxm8hnapej5y";

// The hora and caduca values lie 60 either side of LISTS_NOW, so no case is dropped because of its
// time.
settings_store::Signed status_for(const identity::UserId& id) {
    std::string text(documents::STATUS_LABEL);
    text += "\nid " + identity::id_text(id) + "\nhora " + std::to_string(LISTS_NOW - 60) + "\ncaduca " +
            std::to_string(LISTS_NOW + 60) + "\nnivel 7";
    return documents::testing::maker_signed(std::move(text));
}

TEST(SignedListsAtStart, OnlyThisDevicesValidStatusIsKept) {
    // Ties the text constant to the key that signs in status_for; if they differed, the rejected
    // cases would pass for the wrong reason.
    ASSERT_EQ(documents::parse_maker_key(TEST_KEY_TEXT), documents::testing::test_maker_key());
    const auto own = settings_store::IdentityKey::generate();
    const auto other = settings_store::IdentityKey::generate();
    struct Case {
        const char* name;
        settings_store::Signed status;
        std::string_view key;
        bool kept;
    };
    const Case cases[] = {
        {"own status", status_for(own.user_id()), TEST_KEY_TEXT, true},
        {"another device's status", status_for(other.user_id()), TEST_KEY_TEXT, false},
        {"signed by another key", documents::testing::sign_with(other.key_pair(), status_for(own.user_id()).text),
         TEST_KEY_TEXT, false},
        {"authority key does not read", status_for(own.user_id()), "not a key", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings_store::Stored settings;
        settings.page_status = c.status;
        const SignedListsState state = load_signed_lists(settings, own, c.key, LISTS_NOW);
        EXPECT_EQ(state.own_status.has_value(), c.kept);
        if (c.kept) {
            EXPECT_EQ(state.own_status->level, 7u);
        }
        // The key is read apart from the status: the two middle cases drop the status and still
        // keep the key.
        EXPECT_EQ(state.authority_key.has_value(), c.key == TEST_KEY_TEXT);
        EXPECT_TRUE(state.badges.empty());
        EXPECT_TRUE(state.sanctions.empty());
    }
}

}  // namespace
}  // namespace tolvenar::shell
