/*
 * Keeps secret text as bytes in a SecureBytes and gives it back as a view, with a flag that
 * travels along in copies and tells stored text from plain text.
 */
#include "settings_store/secret_text.h"

namespace tolvenar::settings_store {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

SecretText::SecretText(std::string_view plain) : m_bytes(as_bytes(plain)) {}

SecretText SecretText::opaque(std::string_view stored) {
    SecretText text(stored);
    text.m_opaque = true;
    return text;
}

SecretText::SecretText(const SecretText& other) : m_bytes(other.m_bytes.clone()), m_opaque(other.m_opaque) {}

SecretText& SecretText::operator=(const SecretText& other) {
    if (this != &other) {
        m_bytes = other.m_bytes.clone();
        m_opaque = other.m_opaque;
    }
    return *this;
}

// The view points into this object's bytes and must not outlive them.
std::string_view SecretText::view() const {
    return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()};
}

// Equal bytes still differ when only one side is opaque.
bool SecretText::operator==(const SecretText& other) const {
    return m_opaque == other.m_opaque && m_bytes == other.m_bytes;
}

}  // namespace tolvenar::settings_store
