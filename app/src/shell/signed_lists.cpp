#include "shell/signed_lists.h"

#include "secret/secure_bytes.h"

namespace tolvenar::shell {

SignedListsState load_signed_lists(const settings_store::Stored& settings, const settings_store::IdentityKey& identity,
                                   std::string_view authority_key_text, std::uint64_t now) {
    SignedListsState state;
    const auto key = documents::parse_maker_key(authority_key_text);
    if (!key) return state;
    if (settings.page_status) {
        auto status = documents::parse_status_document(*settings.page_status, *key, now);
        const auto own = identity.user_id().bytes();
        if (status && constant_time_equal(status->id.bytes(), own)) state.own_status = std::move(status);
    }
    if (settings.page_catalog) {
        if (auto badges = documents::parse_badge_catalogue(*settings.page_catalog, *key))
            state.badges = std::move(*badges);
    }
    if (settings.page_sanctions) {
        if (auto sanctions = documents::parse_sanction_list(*settings.page_sanctions, *key, now))
            state.sanctions = std::move(*sanctions);
    }
    state.authority_key = key;
    return state;
}

}  // namespace tolvenar::shell
