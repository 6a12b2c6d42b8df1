/*
 * Checks the wiping and ownership rules of both secret containers: a move empties or zeroes the
 * source, appends never reallocate, and truncation clears the tail.
 */
#include "secret/secure_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvenar {
namespace {

TEST(SecureBytes, MovedFromIsEmptyAndAppendKeepsCapacity) {
    std::vector<std::uint8_t> raw{1, 2, 3};
    SecureBytes a = SecureBytes::with_capacity(4);
    EXPECT_TRUE(a.append(raw));
    const std::uint8_t* before = a.data();
    EXPECT_FALSE(a.append(raw));  // would exceed the fixed capacity
    EXPECT_EQ(a.size(), 3u);
    // An unchanged pointer shows that neither append moved the bytes to another block.
    EXPECT_EQ(a.data(), before);

    SecureBytes b = std::move(a);
    EXPECT_EQ(a.size(), 0u);  // NOLINT: moved-from state is part of the contract
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b, SecureBytes(std::span<const std::uint8_t>(raw)));
}

TEST(SecureBytes, TruncateZeroesTheTail) {
    std::vector<std::uint8_t> raw{9, 9, 9, 9};
    SecureBytes a{std::span<const std::uint8_t>(raw)};
    a.truncate(1);
    EXPECT_EQ(a.size(), 1u);
    // Indexes 1 to 3 are past size() but still inside the allocation, as truncate leaves the
    // capacity at 4.
    EXPECT_EQ(a.data()[1], 0);
    EXPECT_EQ(a.data()[3], 0);
}

TEST(SecretArray, MoveZeroesTheSourceAndComparesByContent) {
    std::array<std::uint8_t, 4> raw{1, 2, 3, 4};
    SecretArray<4> a{std::span<const std::uint8_t, 4>(raw)};
    SecretArray<4> copy = a.clone();
    SecretArray<4> b = std::move(a);
    for (auto byte : a.bytes()) EXPECT_EQ(byte, 0);  // NOLINT
    EXPECT_TRUE(b == copy);
    // Changing one byte of the clone must break equality, which also shows that b has its own
    // storage.
    copy.mutable_bytes()[0] = 7;
    EXPECT_FALSE(b == copy);
}

}  // namespace
}  // namespace tolvenar
