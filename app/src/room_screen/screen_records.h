// The room screen's picture of the room as the host last described it: one
// RoomMemberView per member slot, the chat as a ring of ChatItem entries,
// and what remote control has injected. All of it lives on the interface thread.
// The GIF filter of received animations is the engine's room::accept_gif_bytes.
#pragma once

#include "avatar/card_colors.h"
#include "gui/texture.h"
#include "invite/endpoint_addr.h"
#include "room_screen/call_link.h"
#include "secret/secure_bytes.h"
#include "widgets/animated_image.h"
#include "wire/records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>

namespace tolvenar::room_screen {

using Bytes = std::vector<std::uint8_t>;
using SharedBytes = std::shared_ptr<const Bytes>;

// One member as the screen shows it. The fields a profile or a card
// change together are set only through those, so that the picture, its
// pixels and the card colours never disagree.
class RoomMemberView {
public:
    RoomMemberView() = default;
    RoomMemberView(RoomMemberView&&) noexcept = default;
    RoomMemberView& operator=(RoomMemberView&&) noexcept = default;

    std::uint16_t slot() const { return m_slot; }
    const std::string& name() const { return m_name; }
    // "avatar-<slot>", present only with the pixels.
    const std::optional<gui::Texture>& avatar() const { return m_avatar; }
    const std::optional<Bytes>& avatar_pixels() const { return m_avatar_pixels; }
    const SharedBytes& avatar_shared() const { return m_avatar_shared; }
    const std::string& card_bio() const { return m_card_bio; }
    const std::optional<Bytes>& card_banner() const { return m_card_banner; }
    std::uint8_t card_theme() const { return m_card_theme; }
    const std::optional<Bytes>& banner_pixels() const { return m_banner_pixels; }
    const std::optional<gui::Texture>& banner_texture() const { return m_banner_texture; }
    avatar::CardColors card_colors() const { return m_card_colors; }
    // A GIF of 4..524,288 bytes beginning "GIF8"; setting it forgets the
    // frames built from the previous one.
    const SharedBytes& banner_gif() const { return m_banner_gif; }
    void set_banner_gif(std::optional<Bytes> gif);

    std::optional<gui::Texture> backdrop_texture;  // "fondo-<slot>"
    bool muted = false, deafened = false;
    std::optional<wire::ShareInfo> share;
    wire::Decor decor;
    std::optional<widgets::AnimatedImage> talking_picture;  // "hablando-<slot>"
    SharedBytes talking_picture_shared;
    std::optional<widgets::AnimatedImage> talking_gif;  // "hablando-gif-<slot>-<i>"
    std::optional<std::string> music;
    // Built by the painter on first use; none = not built.
    std::optional<widgets::AnimatedImage> banner_gif_frames;
    std::uint16_t link_rtt_ms = 0;
    std::optional<bool> link_direct;
    float voice_gain = 1, screen_gain = 1, music_gain = 1;
    bool talking = false;

    friend RoomMemberView new_room_member(const wire::PeerInfo& peer);
    friend void apply_member_profile(RoomMemberView& member, wire::Profile profile);
    friend void apply_member_card(RoomMemberView& member, wire::Card card);

private:
    void recompute_card_colors();

    std::uint16_t m_slot = 0;
    std::string m_name;
    std::optional<gui::Texture> m_avatar;
    std::optional<Bytes> m_avatar_pixels;
    SharedBytes m_avatar_shared;
    std::string m_card_bio;
    std::optional<Bytes> m_card_banner;
    std::uint8_t m_card_theme = 0;
    std::optional<Bytes> m_banner_pixels;
    std::optional<gui::Texture> m_banner_texture;
    avatar::CardColors m_card_colors = avatar::DEFAULT_CARD_COLORS;
    SharedBytes m_banner_gif;
};

// Ascending slot order is the display order wherever members are listed.
using MemberMap = std::map<std::uint16_t, RoomMemberView>;

// The member of an announced PeerInfo, its profile cleaned.
RoomMemberView new_room_member(const wire::PeerInfo& peer);
// A new name and picture; the card colours follow.
void apply_member_profile(RoomMemberView& member, wire::Profile profile);
// The "avatar-<slot>" texture of a cleaned profile's picture, when it is 96 × 96.
std::optional<gui::Texture> member_avatar_texture(const wire::Profile& profile, std::uint16_t slot);
// The member's call background: a JPEG of 3..131,072 bytes, at most 1,440
// px a side and 16 MiB decoded; anything else leaves none.
void decode_member_backdrop(RoomMemberView& member, const std::optional<Bytes>& jpeg);

// Whether a chat entry is signed as it claims. The content hash is the
// SHA-256 of what the entry shows; own entries carry none.
struct ProofCheck {
    std::optional<wire::Proof> proof;
    std::array<std::uint8_t, 32> content_hash{};
    std::optional<SecretArray<32>> room_key;
};
ProofCheck build_proof_check(const std::optional<CallLink>& call, std::uint16_t author_slot,
                             std::span<const std::uint8_t> content);

struct ChatReply {
    std::string quote;  // at most 2000 characters
    std::uint16_t to_slot = 0;
};
struct ChatText {
    std::string author_name;
    std::string time;  // "%H:%M" at arrival
    std::string text;
    std::optional<ChatReply> reply;
    ProofCheck proof;
    std::uint16_t author_slot = 0;
};
struct ChatImage {
    std::optional<gui::Texture> picture;  // "imagen-chat-<id>"; none while decoding
    SharedBytes bytes;
    std::uint64_t item_id = 0;
    bool failed = false;
    std::string author_name;
    std::string time;
    ProofCheck proof;
    std::uint16_t author_slot = 0;
};
enum class DownloadStage : std::uint8_t { OwnOffer = 0, Offered = 1, Downloading = 2, Saved = 3, Failed = 4 };
struct FileDownloadState {
    DownloadStage stage = DownloadStage::Offered;
    std::string detail;  // the saved path, or the error text
};
struct ChatFile {
    std::optional<invite::EndpointAddr> sender_addr;  // none for an own offer
    std::string file_name;
    FileDownloadState download;
    std::uint64_t item_id = 0;
    std::array<std::uint8_t, 16> token{};
    std::uint64_t size = 0;
    std::string author_name;
    std::string time;
    ProofCheck proof;
    std::uint16_t author_slot = 0;
};
struct ChatSystem {
    std::string text;  // already translated
};
using ChatItem = std::variant<ChatText, ChatImage, ChatFile, ChatSystem>;

// Picture and file entries take their ids from one counter, so an id names
// one entry for the life of the room screen.
std::uint64_t take_item_id(std::uint64_t& next_item_id);

// The chat in arrival order, oldest first; at most 1000 entries.
class ChatHistory {
public:
    static constexpr std::size_t CAPACITY = 1000;
    void push(ChatItem item);
    void push_system(std::string text);
    std::size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }
    auto begin() { return m_items.begin(); }
    auto end() { return m_items.end(); }
    const ChatItem& operator[](std::size_t i) const { return m_items[i]; }
    ChatItem& operator[](std::size_t i) { return m_items[i]; }

private:
    std::deque<ChatItem> m_items;
};

// What a screen share captures: a screen by its number (from 1), or a window.
struct ScreenTarget {
    std::uint32_t number = 1;
};
struct WindowTarget {
    std::uint64_t window = 0;
};
using CaptureTarget = std::variant<ScreenTarget, WindowTarget>;

// Desktop pixels; right and bottom are exclusive.
struct TargetRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

// Input injected for the member who controls the own screen.
struct RemoteInputState {
    std::optional<CaptureTarget> target;  // none: nothing is injected
    std::unordered_set<std::uint8_t> held_buttons;
    std::unordered_set<std::uint16_t> held_keys;
    // Where the target lay when last asked: asking the display server for
    // every move of a fast pointer would hold up the frame.
    std::optional<TargetRect> rect;
    std::chrono::steady_clock::time_point rect_at{};
};
// How long a target's rectangle is taken as still true.
inline constexpr std::chrono::milliseconds TARGET_RECT_FRESH{50};

// One line with single spaces, cleaned, at most 2000 characters.
std::string normalize_text_2000_owned(std::string text);

}  // namespace tolvenar::room_screen
