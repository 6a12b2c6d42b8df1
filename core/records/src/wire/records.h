// The records that describe a room member and the signed proofs and inputs
// that members pass to each other through the host. They travel inside host,
// guest and link messages; every field is listed in wire order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "codec/fields.h"
#include "errors/core_error.h"
#include "secret/secure_bytes.h"

namespace tolvenar {
// The refusal of a join travels as its variant index.
constexpr std::uint32_t compact_enum_count(JoinRefusal) { return 3; }
}  // namespace tolvenar

namespace tolvenar::wire {

using Bytes = std::vector<std::uint8_t>;
template <std::size_t N>
using Array = std::array<std::uint8_t, N>;

struct Profile {
    std::string name;
    std::optional<Bytes> avatar;  // 96 x 96 RGBA when kept
    TOLVENAR_WIRE_FIELDS(Profile, name, avatar)
};

struct VoiceState {
    bool muted = false;
    bool deafened = false;
    TOLVENAR_WIRE_FIELDS(VoiceState, muted, deafened)
};

struct ShareInfo {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t fps = 0;
    bool audio = false;
    TOLVENAR_WIRE_FIELDS(ShareInfo, width, height, fps, audio)
};

struct PeerInfo {
    std::uint16_t id = 0;
    Profile profile;
    VoiceState voice;
    std::optional<ShareInfo> share;
    TOLVENAR_WIRE_FIELDS(PeerInfo, id, profile, voice, share)
};

struct Card {
    std::string bio;
    std::uint8_t theme = 0;          // 0 none, 1 to 8 a preset
    std::optional<Bytes> banner;     // JPEG
    TOLVENAR_WIRE_FIELDS(Card, bio, theme, banner)
};

struct LinkInfo {
    bool direct = false;
    std::uint16_t rtt_ms = 0;
    TOLVENAR_WIRE_FIELDS(LinkInfo, direct, rtt_ms)
};

struct Decor {
    std::uint8_t frame = 0;
    std::uint8_t effect = 0;
    std::uint8_t plate = 0;
    std::uint8_t name_style = 0;
    std::uint8_t name_font = 0;
    std::optional<Array<6>> colors;  // two colours of three bytes
    std::string pronouns;
    TOLVENAR_WIRE_FIELDS(Decor, frame, effect, plate, name_style, name_font, colors, pronouns)
};

struct Signed {
    std::string text;
    Bytes signature;
    TOLVENAR_WIRE_FIELDS(Signed, text, signature)
};

struct Proof {
    Array<32> hash{};
    std::uint64_t time = 0;
    Bytes signature;
    TOLVENAR_WIRE_FIELDS(Proof, hash, time, signature)
};

struct MemberProof {
    Array<32> community{};
    Array<32> key{};
    Bytes signature;
    TOLVENAR_WIRE_FIELDS(MemberProof, community, key, signature)
};

struct BadgeProof {
    Signed status;
    std::optional<std::string> worn;
    bool by_name = false;
    Bytes binding;
    TOLVENAR_WIRE_FIELDS(BadgeProof, status, worn, by_name, binding)
};

struct Seal {
    Array<32> chat_key{};   // public key of the chat key pair
    Array<32> ephemeral{};  // the sender's fresh X25519 public key
    Bytes sealed;
    TOLVENAR_WIRE_FIELDS(Seal, chat_key, ephemeral, sealed)
};

enum class MouseButton : std::uint8_t { Left, Right, Middle };
constexpr std::uint32_t compact_enum_count(MouseButton) { return 3; }

namespace remote {
struct Move {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    TOLVENAR_WIRE_FIELDS(Move, x, y)
};
struct Button {
    MouseButton button = MouseButton::Left;
    bool down = false;
    TOLVENAR_WIRE_FIELDS(Button, button, down)
};
struct Wheel {
    std::int16_t delta = 0;
    TOLVENAR_WIRE_FIELDS(Wheel, delta)
};
struct Key {
    std::uint16_t key = 0;
    bool down = false;
    TOLVENAR_WIRE_FIELDS(Key, key, down)
};
struct Text {
    std::string text;
    TOLVENAR_WIRE_UNNAMED(Text, text)
};
}  // namespace remote

using RemoteInput = std::variant<remote::Move, remote::Button, remote::Wheel, remote::Key, remote::Text>;

// The key with which a room continues under its next host. It is a secret:
// its bytes are zeroed when released and never appear in any text.
class ResumeKey {
public:
    ResumeKey() = default;
    explicit ResumeKey(SecretArray<32> key) : m_key(std::move(key)) {}
    ResumeKey(const ResumeKey& other) : m_key(other.m_key.clone()) {}
    ResumeKey& operator=(const ResumeKey& other) {
        if (this != &other) m_key = other.m_key.clone();
        return *this;
    }
    ResumeKey(ResumeKey&&) noexcept = default;
    ResumeKey& operator=(ResumeKey&&) noexcept = default;

    const SecretArray<32>& key() const { return m_key; }
    SecretArray<32>& key() { return m_key; }
    bool operator==(const ResumeKey& other) const { return m_key == other.m_key; }

    // On the wire: the 32 bytes raw, no length.
    auto compact_fields() { return std::tie(m_key); }
    auto compact_fields() const { return std::tie(m_key); }

private:
    SecretArray<32> m_key;
};

}  // namespace tolvenar::wire
