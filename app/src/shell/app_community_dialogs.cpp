// The App's side of the community dialogs: drawn in the home screens'
// tail with a change saved in the same frame, and the owner key taken off
// the clipboard a minute after it was copied.
#include "shell/app.h"

#include <variant>

#include "communities/official_community.h"
#include "community_editor/community_dialogs.h"
#include "crypto/blake3_modes.h"
#include "gui/clipboard.h"
#include "widgets/interaction.h"

namespace tolvenar::shell {

namespace {

// Long enough to paste it into a password manager.
constexpr auto OWNER_KEY_CLIPBOARD_LIFE = std::chrono::seconds(60);

std::array<std::uint8_t, 32> text_digest(std::string_view text) {
    const auto digest = crypto::blake3_hash(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    std::array<std::uint8_t, 32> out{};
    std::copy(digest.begin(), digest.end(), out.begin());
    return out;
}

// The official community comes with the program and never changes: its
// charter's signature is checked once, when a dialog first needs it, not
// in every frame a dialog is open.
const communities::OfficialCommunity* official_community() {
    static const std::optional<communities::OfficialCommunity> official = communities::load_official_community();
    return official ? &*official : nullptr;
}

}  // namespace

void App::community_dialogs(gui::GuiFrame& frame) {
    const bool open = !std::holds_alternative<std::monostate>(m_community_state.dialog);
    const communities::OfficialCommunity* official = open ? official_community() : nullptr;
    community_editor::CommunityDialogsContext context{
        frame.context,
        m_store.current,
        m_identity.get(),
        *m_runtime->clocks().wall,
        m_runtime->clocks().steady->steady_now(),
        m_community_tasks.get(),
        official,
        [this, &frame](std::string invite) {
            join_community_invite(frame.context, invite);
            // Its preview waits on the Communities screen: the user goes there.
            show_waiting_community_invite();
        },
        [this](std::string_view key_text) { copy_owner_key(key_text); },
    };
    if (community_editor::community_dialogs_ui(m_community_state, context))
        if (auto message = settings_store::save_settings(m_store, *m_identity)) show_error_text(std::move(*message));
}

void App::copy_owner_key(std::string_view key_text) {
    gui::set_clipboard_text(key_text);
    push_toast(m_toasts, widgets::ToastKind::Notice,
               std::string(tr("The owner key is copied. It will be cleared from the clipboard in a minute.")));
    // Without a system clipboard (no window) there is nothing to clear.
    const std::optional<std::uint64_t> owner = gui::clipboard_owner();
    if (!owner) {
        m_copied_owner_key.reset();
        return;
    }
    m_copied_owner_key = CopiedOwnerKey{text_digest(key_text), *owner,
                                        m_runtime->clocks().steady->steady_now() + OWNER_KEY_CLIPBOARD_LIFE};
    widgets::request_repaint_after(*m_context, OWNER_KEY_CLIPBOARD_LIFE);
}

void App::clear_copied_owner_key() {
    if (!m_copied_owner_key || m_runtime->clocks().steady->steady_now() < m_copied_owner_key->clear_at) return;
    const CopiedOwnerKey copied = *std::exchange(m_copied_owner_key, std::nullopt);
    // Another program's text, or another text of this one, stays.
    std::optional<std::string> held = gui::clipboard_text_of(copied.owner);
    if (!held) return;
    if (text_digest(*held) == copied.digest) gui::set_clipboard_text("");
    communities::wipe_text(*held);
}

}  // namespace tolvenar::shell
