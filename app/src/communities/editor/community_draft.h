// The community editor's working copy, and the community dialog slot that
// holds it (or one of the other dialogs) between frames. Plain values: the
// dialogs change only what they are given, and their owner applies it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "community/charter.h"
#include "community/keys.h"
#include "gui/texture.h"
#include "platform/file_dialogs.h"
#include "roles/roles.h"

namespace tolvenar::communities {

// RolePermissions bits as the editor shows them.
inline constexpr std::uint32_t PERMISSION_CHANNELS = 1;
inline constexpr std::uint32_t PERMISSION_DELETE = 2;
inline constexpr std::uint32_t PERMISSION_REMOVE = 4;
inline constexpr std::uint32_t PERMISSION_BOARD = 8;
inline constexpr std::uint32_t ALL_PERMISSIONS = 15;

inline constexpr std::uint32_t DEFAULT_RETENTION = 168;  // one week

struct CommunityDraft {
    std::optional<community::CommunityId> community_id;  // none while creating
    bool is_owner = true;
    std::uint32_t permissions = ALL_PERMISSIONS;
    std::string name;
    std::string board;
    std::uint8_t icon = 0;
    std::uint8_t colour = 0;
    std::optional<std::vector<std::uint8_t>> picture;  // JPEG; none: icon and colour
    std::optional<gui::Texture> preview_texture;       // made from `picture`; dropped when it changes
    std::vector<community::Channel> channels;          // voice and quiet ones carry 168 here
    std::vector<std::uint16_t> existing_channel_ids;
    std::uint16_t next_channel_id = 0;  // the last id handed out
    std::vector<roles::Role> roles;
    std::size_t removed_count = 0;
    bool forgive_all = false;
    std::uint32_t chat_retention = DEFAULT_RETENTION;  // the new community's chat
    std::optional<std::string> error;
    // The picture's file dialog while it is open; it runs on a thread of
    // its own, and the frame that finds its answer prepares the file.
    std::shared_ptr<platform::ImagePicker> picker;
};

// A text that is overwritten with zeros, spare capacity included, when it
// is dropped or moved from: pasted key texts and the owner key text.
class WipedText {
public:
    WipedText() { text.reserve(RESERVED); }
    explicit WipedText(std::string value);
    ~WipedText();
    WipedText(WipedText&& other) noexcept;
    WipedText& operator=(WipedText&& other) noexcept;
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;

    // Room for the longest key text, so that typing never reallocates and
    // leaves a copy behind.
    static constexpr std::size_t RESERVED = community::MAX_KEY_TEXT_BYTES + 1;
    std::string text;
};
// Overwrites the whole buffer, then empties the text.
void wipe_text(std::string& text);

namespace community_dialog {
struct Create {
    CommunityDraft draft;
};
struct Editor {
    CommunityDraft draft;
};
struct Join {
    WipedText text;
    std::optional<std::string> error;
};
struct OwnerKey {
    bool shown = false;
    WipedText text;
};
struct ConfirmLeave {
    community::CommunityId id{};
};
struct ConfirmDissolve {
    community::CommunityId id{};
};
}  // namespace community_dialog

// At most one community dialog at a time; writing the slot drops the one before.
using CommunityDialog = std::variant<std::monostate, community_dialog::Create, community_dialog::Editor,
                                     community_dialog::Join, community_dialog::OwnerKey,
                                     community_dialog::ConfirmLeave, community_dialog::ConfirmDissolve>;

}  // namespace tolvenar::communities
