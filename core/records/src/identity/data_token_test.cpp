/*
 * Checks the token's exact shape and signature for a fixed key and stamp, then that two tokens
 * made in a row carry increasing stamps.
 */
#include "identity/data_token.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "crypto/ed25519.h"
#include "encoding/hex.h"


namespace tolvenar::identity {
namespace {

TEST(DataToken, SignsTheThreeLineStatement) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i * 3);
    const auto key = IdentityKey::from_seed(seed);
    const std::string token = signed_data_token_at(key, 1'700'000'000);
    // 52 ID characters, a dot, 10 stamp digits, a dot and 128 hex digits make 192, so the
    // signature starts at 64.
    ASSERT_EQ(token.size(), 52u + 1 + 10 + 1 + 128);
    const std::string id = token.substr(0, 52);
    EXPECT_EQ(token.substr(52, 12), ".1700000000.");
    // Written out instead of calling data_token_statement, so a change to the statement fails
    // here.
    const std::string statement = "tolvenar-datos/1\n" + id + "\n1700000000";
    auto signature = encoding::hex_decode(token.substr(64));
    ASSERT_TRUE(signature.has_value());
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_EQ(token.substr(64), encoding::hex_encode(*signature));  // lower case
    EXPECT_TRUE(crypto::ed25519_verify(
        key.user_id().bytes(), std::span(reinterpret_cast<const std::uint8_t*>(statement.data()), statement.size()),
        std::span<const std::uint8_t, 64>(signature->data(), 64)));

    const std::string first = signed_data_token(key);
    const std::string second = signed_data_token(key);
    // The stamp starts at 53, after the ID and its dot, and runs to the next dot.
    const auto stamp_of = [](const std::string& t) { return std::stoull(t.substr(53, t.find('.', 53) - 53)); };
    EXPECT_LT(stamp_of(first), stamp_of(second));
}

}  // namespace
}  // namespace tolvenar::identity
