// A secret held as text (room and community key material, room invites),
// kept in zeroing storage. A value read from the file that could not be
// opened (another user's or computer's key) is kept as its stored text and
// written back unchanged, so that nothing is lost.
#pragma once

#include <string_view>

#include "secret/secure_bytes.h"

namespace tolvenar::settings_store {

class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view plain);
    // The stored form of a value that could not be unprotected.
    static SecretText opaque(std::string_view stored);

    SecretText(const SecretText& other);
    SecretText& operator=(const SecretText& other);
    SecretText(SecretText&&) noexcept = default;
    SecretText& operator=(SecretText&&) noexcept = default;

    // The plain text, or for an opaque value its stored text.
    std::string_view view() const;
    bool is_opaque() const { return m_opaque; }
    bool empty() const { return m_bytes.empty(); }

    bool operator==(const SecretText& other) const;

private:
    SecureBytes m_bytes;
    bool m_opaque = false;
};

}  // namespace tolvenar::settings_store
