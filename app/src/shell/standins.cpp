#include "shell/standins.h"

#include <algorithm>
#include <thread>

#include "shell/app.h"
#include "communities/store/community_state.h"
#include "communities/store/stored_keys.h"
#include "i18n/i18n.h"
#include "widgets/buttons.h"
#include "room_screen/dialogs/dialog_parts.h"

#include <imgui.h>
#include "documents/badge_proof.h"

namespace tolvenar::shell {

bool claim_level_goal(Stored& settings, documents::ChallengeKind kind) {
    if (settings.levels_off) return false;
    const std::string key = documents::challenge_key(static_cast<std::uint32_t>(kind), 0);
    const auto listed = [&](const std::vector<std::string>& keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    if (listed(settings.level_claims) || (settings.levels && listed(settings.levels->done))) return false;
    settings.level_claims.push_back(key);
    return true;
}


bool wears_reward_decor(const wire::Decor& decor, const std::vector<std::string>& owned_rewards) {
    const bool reward_item = decor.frame >= 200 || decor.effect >= 200 || decor.plate >= 200 ||
                             decor.name_style >= 200 || decor.name_font >= 200;
    return reward_item && !owned_rewards.empty();
}

std::optional<wire::BadgeProof> build_badge_proof(const std::vector<std::string>& owned_rewards,
                                                  const std::optional<documents::StatusDocument>& own_status,
                                                  const settings_store::IdentityKey& identity,
                                                  std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                                                  const Stored& settings, std::uint64_t now,
                                                  std::optional<BadgeProofCache>& cache) {
    if (!settings.page_status || !own_status) return std::nullopt;
    const auto& sanction = own_status->sanction;
    const bool in_force = sanction && documents::sanction_active(*sanction, now);
    const bool restricted = in_force && sanction->kind == documents::SanctionKind::Restriction;
    std::optional<std::string> worn;
    if (!restricted && settings.badge_worn && documents::find_badge_by_name(own_status->badges, *settings.badge_worn))
        worn = settings.badge_worn;
    // A sanction in force is proven too, so that the others see it.
    if (!worn && !in_force && !wears_reward_decor(settings.decor, owned_rewards)) return std::nullopt;
    const wire::Signed& status = *settings.page_status;
    if (cache && cache->room_key == SecretArray<32>(room_key) && cache->slot == slot &&
        cache->status_signature == status.signature && cache->worn == worn && cache->by_name == settings.badge_by_name)
        return cache->proof;
    const auto binding = documents::room_badge_binding(room_key, slot, status, worn, settings.badge_by_name);
    const auto signature = identity.sign(binding);
    wire::BadgeProof proof{status, worn, settings.badge_by_name, wire::Bytes(signature.begin(), signature.end())};
    cache = BadgeProofCache{SecretArray<32>(room_key), slot, status.signature, std::move(worn), settings.badge_by_name, proof};
    return proof;
}

std::optional<wire::BadgeProof> build_level_proof(bool, std::span<const std::uint8_t, 32>, std::uint16_t) {
    return std::nullopt;
}



std::vector<BadgePictureRef> take_wanted_badge_pictures() { return {}; }

void fetch_badge_images(task::Runtime& runtime, std::vector<BadgePictureRef> wanted, util::SharedPageEndpoint endpoint,
                        std::optional<std::filesystem::path> folder, std::shared_ptr<gui::GuiContext> context) {
    (void)runtime;
    (void)wanted;
    (void)endpoint;
    (void)folder;
    (void)context;
}

}  // namespace tolvenar::shell
