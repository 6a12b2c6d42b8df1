// Pins every community derivation context to its bytes: a context that
// changed would silently split this program from every peer and orphan
// every archive, so each one's output over the bytes 00..1f is fixed here
// as `b3sum --derive-key "<context>"` printed it.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "contexts/contexts.h"
#include "crypto/blake3_modes.h"
#include "encoding/hex.h"

namespace tolvenar::contexts {
namespace {

// The static_asserts in contexts.h see only length, character range and distinctness. Changing the
// last letter of a context, or swapping the equally long MEMBER_MARK_CONTEXT and
// CHANNEL_IDENTITY_CONTEXT, would still compile; comparing the derived bytes catches both.
TEST(Contexts, CommunityDerivationsMatchB3sum) {
    std::array<std::uint8_t, 32> input{};
    // The input is the same for every row, so a difference between two outputs comes from the
    // context alone.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::uint8_t>(i);
    // Rows need no separate name, since the context text itself identifies them.
    struct Row {
        std::string_view context;
        const char* derived;
    };
    // The room and link code contexts are pinned through their codes in codes_test.cpp. An
    // expected value here may only change together with a deliberate break from existing peers and
    // archives.
    const Row rows[] = {
        {COMMUNITY_BOARD_CONTEXT, "911f066e0243b1ba33b87f1d513fd1e78723dd88d14038693ab84b7f4f371a31"},
        {COMMUNITY_BOARD_CIPHER_CONTEXT, "7f3b35b206a349cf4b8f543b0a496a2e6705ef247e6fa6d97b4fe45ff70ad2f5"},
        {CHANNEL_IDENTITY_CONTEXT, "568ff3d666f97ad5a0b14589c6ec41d3740cc60330e4ae862c4ad845d168abcf"},
        {CHANNEL_ROOM_KEY_CONTEXT, "bb96cc12116ceffdf434db51ef0c2caa8be2bf46bd4ef156089987a000e3a5f3"},
        {COMMUNITY_IDENTITY_CONTEXT, "bd37edcea2a36449ec77031b184ecb1db84c2df292dae6f3bf491cca6f4be2ee"},
        {MEMBER_MARK_CONTEXT, "f73bda0673745f93edf1d746829e756837ea87ef7f87fabe9866e0666323dade"},
        {CHARTER_DIGEST_CONTEXT, "5f137a61a80950a918760bbcb9267d9ce142c36fe08a07e78f0fa50595fc1d09"},
        {DECREE_DIGEST_CONTEXT, "183f83ebc9bbd05aae51fd3992360f4fefab1a0a68f3fe3a97d69db81d89a7e6"},
        {DECREE_NUMBER_CONTEXT, "dcd10757c5d9226af38ea8ecefd3b8abe3c073e225d793ef6bc0b8504e0a664d"},
        {MESSAGE_DIGEST_CONTEXT, "262b2fa436d1f393687bd52573d6ac5deec98221c42c95d308704c971a435b58"},
        {MESSAGE_NUMBER_CONTEXT, "e32c34972d55c680d0c03587a11a5b869db5ad33effe055c33ec7c4e6a460a78"},
        {DELETION_DIGEST_CONTEXT, "b399c8ca93edcd93db0070bfffd9d3623051905f2838cad4895d5b2ff66ef13b"},
        {MEMBER_PROOF_CONTEXT, "0114282462aebbd2f5839e0ca2e89d01a417699c6637abb1409fed43e93f32c2"},
        {ARCHIVE_NAME_CONTEXT, "3cf2c6666909d100a9783fde547b9bcc2c6d065ffdf970e9be1f74bba90fb311"},
        {ARCHIVE_SEAL_CONTEXT, "02180b6ef9f8790f1c41381166d9d44afae6c0cc66a8ba3e766ab2abf56ea56b"},
        {PICTURE_CHUNK_KEY_CONTEXT, "f606771cfa2313f57dab5900383ff2796cd53b5d793f6a05271e48910e0992d6"},
        {PICTURE_CIPHER_CONTEXT, "e3091ff88e7fd54ee1dd8b483320d3df73e20ae50c57b57f1483806ef1f8eb98"},
        {PICTURE_ID_CONTEXT, "1a6eb18448c398872b94afe7863ea64eea34742e6780e3a34bc5620a1ad642ca"},
    };
    for (const Row& row : rows) {
        // Puts the context into the failure message, because the two hex strings would not tell
        // which row failed.
        SCOPED_TRACE(std::string(row.context));
        // The full 32 bytes are compared as 64 lower-case hex digits, the form b3sum prints.
        EXPECT_EQ(encoding::hex_encode(crypto::blake3_derive_key(row.context, input).bytes()), row.derived);
    }
}

}  // namespace
}  // namespace tolvenar::contexts
