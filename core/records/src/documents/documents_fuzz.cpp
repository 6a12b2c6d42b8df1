// Fuzz entry point for the maker's documents and the JSON replies. The input
// is signed with the test maker key under each format label, so that the line
// readers behind the signature check see it too. Any input gives a value or
// nothing.
#include <cstdlib>
#include <string>
#include <string_view>

#include "documents/badges.h"
#include "documents/document_text.h"
#include "documents/levels.h"
#include "documents/signed_reply.h"
#include "documents/status_document.h"
#include "documents/test_signing.h"

using namespace tolvenar;
using namespace tolvenar::documents;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    (void)parse_signed_reply(input);
    (void)parse_progress(input);

    static const MakerKey key = testing::test_maker_key();
    constexpr std::uint64_t now = 1'800'000'000;
    for (std::string_view label : {BADGE_LIST_LABEL, STATUS_LABEL, SANCTIONS_LABEL, LEVEL_LABEL}) {
        const wire::Signed document = testing::maker_signed(std::string(label) + "\n" + std::string(input));
        if (auto badges = parse_badge_catalogue(document, key))
            for (const Badge& badge : *badges)
                if (badge.name.empty() || badge.label.empty() || badge.rewards.size() > MAX_REWARDS) std::abort();
        (void)verify_badge_document(document, key, "verificada ");
        if (auto status = parse_status_document(document, key, now)) {
            if (status->expires_at <= now || status->badges.size() > MAX_BADGES) std::abort();
            (void)owned_reward_ids(*status, now);
        }
        (void)parse_sanction_list(document, key, now);
        (void)verify_level_certificate(document, key, now);
    }
    (void)cut_printable_text(input, 32);
    return 0;
}
