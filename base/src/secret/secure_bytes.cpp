/*
 * Keeps a secret in one heap block whose capacity is fixed at creation. The sizing and copying
 * constructors allocate through with_capacity, while destruction and move assignment go through
 * release(), which wipes before freeing. Throughout, m_size stays at or below m_capacity, and
 * m_data is null when the capacity is 0.
 */
#include "secret/secure_bytes.h"

#include <sodium.h>

#include <cstring>
#include <new>

#include "result/result.h"

namespace tolvenar {

void secure_zero(void* data, std::size_t size) {
    if (size != 0) sodium_memzero(data, size);
}

bool constant_time_equal(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // A length mismatch returns at once; only the contents are compared in constant time.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecureBytes::SecureBytes(std::size_t size) : SecureBytes(with_capacity(size)) {
    m_size = size;
}

SecureBytes::SecureBytes(std::span<const std::uint8_t> bytes) : SecureBytes(with_capacity(bytes.size())) {
    if (!bytes.empty()) std::memcpy(m_data, bytes.data(), bytes.size());
    m_size = bytes.size();
}

SecureBytes SecureBytes::with_capacity(std::size_t capacity) {
    SecureBytes out;
    if (capacity != 0) {
        // The trailing () zeroes the block, which the size constructor relies on.
        out.m_data = new std::uint8_t[capacity]();
        out.m_capacity = capacity;
    }
    return out;
}

SecureBytes::~SecureBytes() { release(); }

// Only the pointer changes hands, so no second copy of the bytes arises that would need wiping.
SecureBytes::SecureBytes(SecureBytes&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
}

SecureBytes& SecureBytes::operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
        release();
        m_data = other.m_data;
        m_size = other.m_size;
        m_capacity = other.m_capacity;
        other.m_data = nullptr;
        other.m_size = other.m_capacity = 0;
    }
    return *this;
}

bool SecureBytes::append(std::span<const std::uint8_t> bytes) {
    // Subtracting cannot wrap, while m_size + bytes.size() could. With capacity 4 and size 3,
    // three more bytes fail because 3 > 1.
    if (bytes.size() > m_capacity - m_size) return false;
    if (!bytes.empty()) std::memcpy(m_data + m_size, bytes.data(), bytes.size());
    m_size += bytes.size();
    return true;
}

void SecureBytes::truncate(std::size_t size) {
    if (size >= m_size) return;
    secure_zero(m_data + size, m_size - size);
    m_size = size;
}

bool SecureBytes::operator==(const SecureBytes& other) const {
    return constant_time_equal(bytes(), other.bytes());
}

void SecureBytes::release() {
    if (m_data) {
        secure_zero(m_data, m_capacity);
        delete[] m_data;
    }
    m_data = nullptr;
    m_size = m_capacity = 0;
}

}  // namespace tolvenar
