// Containers for secrets (keys, seeds, code keys, decrypted record content).
// They zero their memory, spare capacity included, when destroyed or moved
// from, compare in constant time and cannot be printed or turned into text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvenar {

// Zeroes memory in a way the compiler cannot elide.
void secure_zero(void* data, std::size_t size);
// Constant-time equality of two equally long byte ranges.
bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// A fixed-size secret, such as a 32-byte key.
template <std::size_t N>
class SecretArray {
public:
    SecretArray() { m_bytes.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> bytes) {
        for (std::size_t i = 0; i < N; ++i) m_bytes[i] = bytes[i];
    }
    ~SecretArray() { secure_zero(m_bytes.data(), N); }

    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    SecretArray(SecretArray&& other) noexcept : m_bytes(other.m_bytes) {
        secure_zero(other.m_bytes.data(), N);
    }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            m_bytes = other.m_bytes;
            secure_zero(other.m_bytes.data(), N);
        }
        return *this;
    }

    // An explicit copy, so that duplicating a secret is visible in the code.
    SecretArray clone() const { return SecretArray(std::span<const std::uint8_t, N>(m_bytes)); }

    static constexpr std::size_t size() { return N; }
    std::span<const std::uint8_t, N> bytes() const { return m_bytes; }
    std::span<std::uint8_t, N> mutable_bytes() { return m_bytes; }
    const std::uint8_t* data() const { return m_bytes.data(); }
    std::uint8_t* data() { return m_bytes.data(); }

    bool operator==(const SecretArray& other) const {
        return constant_time_equal(m_bytes, other.m_bytes);
    }

private:
    std::array<std::uint8_t, N> m_bytes;
};

// A variable-length secret. Its capacity is fixed when it is made, so the
// bytes never move to a fresh allocation that would leave a copy behind.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(std::size_t size);  // zero-filled
    explicit SecureBytes(std::span<const std::uint8_t> bytes);
    static SecureBytes with_capacity(std::size_t capacity);
    ~SecureBytes();

    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;
    SecureBytes(SecureBytes&& other) noexcept;
    SecureBytes& operator=(SecureBytes&& other) noexcept;

    SecureBytes clone() const { return SecureBytes(bytes()); }

    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    bool empty() const { return m_size == 0; }
    std::span<const std::uint8_t> bytes() const { return {m_data, m_size}; }
    std::span<std::uint8_t> mutable_bytes() { return {m_data, m_size}; }
    const std::uint8_t* data() const { return m_data; }
    std::uint8_t* data() { return m_data; }

    // Appends within the capacity; false (and nothing appended) when it would not fit.
    bool append(std::span<const std::uint8_t> bytes);
    // Shrinks the visible size, zeroing what is cut off.
    void truncate(std::size_t size);

    bool operator==(const SecureBytes& other) const;

private:
    void release();

    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

}  // namespace tolvenar
