/*
 * Supplies the fixed challenge list and turns an entry into its translated title. The list stores
 * just a kind and a number, and the title is built anew on each call, so no translated text is
 * kept in it.
 */
#include "levels/challenges.h"

#include "i18n/i18n.h"

namespace tolvenar::levels {

using documents::Challenge;
using documents::ChallengeKind;

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::array<Challenge, CHALLENGE_COUNT>& all_achievements() {
    using K = ChallengeKind;
    // The number is the count of hours or days to show and is 0 for kinds that need none. The 18
    // plain entries, 8 for hours and 4 for days make up CHALLENGE_COUNT; with fewer entries the
    // array would still compile and end in value-initialised ones.
    static const std::array<Challenge, CHALLENGE_COUNT> list = {{
        {K::Name, 0},           {K::Photo, 0},          {K::AboutMe, 0},         {K::Banner, 0},
        {K::Decorate, 0},       {K::Friend, 0},         {K::Room, 0},            {K::Call, 0},
        {K::Screen, 0},         {K::Camera, 0},         {K::Join, 0},            {K::CommunityMessage, 0},
        {K::Community, 0},      {K::BadgeWorn, 0},      {K::Review, 0},          {K::Profile, 0},
        {K::Handle, 0},         {K::Badge, 0},          {K::Hours, 1},           {K::Hours, 10},
        {K::Hours, 24},         {K::Hours, 50},         {K::Hours, 100},         {K::Hours, 250},
        {K::Hours, 500},        {K::Hours, 1000},       {K::Days, 7},            {K::Days, 30},
        {K::Days, 100},         {K::Days, 365},
    }};
    return list;
}

std::string challenge_title(const Challenge& challenge) {
    switch (challenge.kind) {
        case ChallengeKind::Photo: return std::string(tr("Add a profile picture"));
        case ChallengeKind::AboutMe: return std::string(tr("Write your About me"));
        case ChallengeKind::Banner: return std::string(tr("Add a banner"));
        case ChallengeKind::Decorate: return std::string(tr("Decorate your profile"));
        case ChallengeKind::Room: return std::string(tr("Create your first room"));
        case ChallengeKind::Call: return std::string(tr("Talk with someone in a call"));
        case ChallengeKind::Screen: return std::string(tr("Share your screen"));
        case ChallengeKind::Camera: return std::string(tr("Turn on your camera"));
        case ChallengeKind::Community: return std::string(tr("Create your own community"));
        case ChallengeKind::Join: return std::string(tr("Join your first community"));
        case ChallengeKind::CommunityMessage: return std::string(tr("Write in a community"));
        case ChallengeKind::Friend: return std::string(tr("Make a friend"));
        case ChallengeKind::Review: return std::string(tr("Leave a review of Tolvenar"));
        case ChallengeKind::BadgeWorn: return std::string(tr("Wear a badge"));
        case ChallengeKind::Profile: return std::string(tr("Complete your profile"));
        case ChallengeKind::Handle: return std::string(tr("Get your @"));
        case ChallengeKind::Badge: return std::string(tr("Earn a badge"));
        case ChallengeKind::Hours:
            // One key serves all the hour steps: {K::Hours, 250} fills {hours} with "250" and
            // reads "250 h in calls" in English.
            return tr_format("{hours} h in calls", {{"hours", std::to_string(challenge.parameter)}});
        case ChallengeKind::Days:
            return tr_format("{days} days with Tolvenar", {{"days", std::to_string(challenge.parameter)}});
        // Name has no case of its own and arrives here. A new kind added without a case would also
        // compile and show this title.
        default: return std::string(tr("Choose your name"));
    }
}

}  // namespace tolvenar::levels
