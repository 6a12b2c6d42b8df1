// What the palette lists for a query: the online friends with what choosing
// them does, then the saved rooms, then the offline friends, eight at most.
#include "home/search_palette.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tolvenar::home {
namespace search_palette_tests {

using settings_store::FriendState;
namespace rr = social::room_request;
namespace fr = wire::friend_room;

// Only the first byte differs, so different numbers give different ids and the same number gives
// the same friend again.
social::UserId numbered(std::uint8_t n) {
    social::UserId id{};
    id[0] = n;
    return id;
}

// The room and the status go into the profile, since friend_result reads them from there and only
// the title and the id from the row itself.
social::FriendRow row(std::uint8_t n, std::string name, std::optional<wire::FriendRoom> room,
                      wire::Availability status = wire::Availability::Available) {
    social::FriendRow r;
    r.name = std::move(name);
    r.id = numbered(n);
    r.profile.name = r.name;
    r.profile.room = std::move(room);
    r.profile.availability = status;
    return r;
}

// The 128 letters are taken as valid keys: the first test expects "Your room" for a room that has
// them. With neither keys nor invite the room has no target.
settings_store::SavedRoom room(std::string name, bool keys, std::optional<std::string> invite = std::nullopt) {
    settings_store::SavedRoom saved;
    saved.name = std::move(name);
    if (keys) saved.keys = settings_store::SecretText(std::string(128, 'a'));
    if (invite) saved.invite = settings_store::SecretText(*invite);
    return saved;
}

// The fields of a SearchResult that the first test compares, with == defaulted so that whole lists
// can be checked at once. The id is left out; for an online friend it is seen through the target
// when that holds one.
struct Shown {
    std::string title, subtitle;
    std::optional<std::string> action;
    std::optional<social::RoomRequest> target;
    bool person = false;
    bool operator==(const Shown&) const = default;
};

std::vector<Shown> shown(const std::vector<SearchResult>& results) {
    std::vector<Shown> out;
    for (const SearchResult& r : results) out.push_back({r.title, r.subtitle, r.action, r.target, r.person});
    return out;
}

// Gus is the one mutual friend without a profile, so only Gus comes out offline. Bob and Hana have
// requests still open and must not appear for any query.
TEST(SearchResults, FriendsRoomsAndOfflineFriendsInOrder) {
    settings_store::Stored settings;
    settings.friends = {{numbered(1), "Bo", FriendState::Mutual},    {numbered(2), "Cai", FriendState::Mutual},
                        {numbered(3), "Dea", FriendState::Mutual},   {numbered(4), "Eli", FriendState::Mutual},
                        {numbered(5), "Fer", FriendState::Mutual},   {numbered(6), "Gus", FriendState::Mutual},
                        {numbered(7), "Bob", FriendState::Sent},     {numbered(8), "Hana", FriendState::Received}};
    // One row for each way friend_result can go: an open room with an invite, a private one, and
    // three that end in a call, for a closed room, an empty invite and no room.
    const std::vector<social::FriendRow> rows = {
        row(1, "Bo", fr::Open{"tolvenar2:bo"}),
        row(2, "Cai", fr::Private{}, wire::Availability::Away),
        row(3, "Dea", fr::Closed{}, wire::Availability::Away),
        row(4, "Eli", fr::Open{""}, wire::Availability::DoNotDisturb),
        row(5, "Fer", std::nullopt),
    };
    std::map<social::UserId, social::ReceivedProfile> profiles;
    for (const social::FriendRow& r : rows) profiles[r.id] = {r.profile, std::chrono::steady_clock::now()};
    // The spaces around the second invite must not hide that Bo is in that room: it shows "1
    // inside", while its target keeps the invite as stored.
    settings.rooms = {room("Mine", true), room("Bo's", false, " tolvenar2:bo "), room("Broken", false),
                      room("Bobby's", true)};

    const Shown bo{"Bo", "In a room", "Join", rr::OpenInvite{"tolvenar2:bo"}, true};
    const Shown cai{"Cai", "In a private room", "Ask to join", rr::AskToJoin{numbered(2)}, true};
    const Shown dea{"Dea", "Away", "Call", rr::CallFriend{numbered(3)}, true};
    const Shown eli{"Eli", "Do not disturb", "Call", rr::CallFriend{numbered(4)}, true};
    const Shown fer{"Fer", "Online", "Call", rr::CallFriend{numbered(5)}, true};
    const Shown mine{"Mine", "Your room", "Open", rr::OpenSaved{0}, false};
    const Shown bos{"Bo's", "1 inside", "Join", rr::OpenInvite{" tolvenar2:bo "}, false};
    const Shown broken{"Broken", "Saved", "Join", std::nullopt, false};
    const Shown bobby{"Bobby's", "Your room", "Open", rr::OpenSaved{3}, false};
    const Shown gus{"Gus", "Offline", std::nullopt, std::nullopt, true};
    // Without a query ten names match, so the cut drops Bobby's and Gus. "  BO " becomes "bo", and
    // "bby" must still give index 3 though the three rooms before it are skipped.
    const struct Case {
        const char* what;
        const char* query;
        std::vector<Shown> expected;
    } cases[] = {
        {"everything, cut at eight", "", {bo, cai, dea, eli, fer, mine, bos, broken}},
        {"capitals and spaces around", "  BO ", {bo, bos, bobby}},
        {"only spaces match everything", "   ", {bo, cai, dea, eli, fer, mine, bos, broken}},
        {"an offline friend; no requests sent or received", "u", {gus}},
        {"nothing", "zz", {}},
        {"a later room keeps its index", "bby", {bobby}},
    };
    social::SavedRoomMatcher matcher;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<SearchResult> results = search_results(c.query, rows, settings, profiles, matcher);
        EXPECT_EQ(shown(results), c.expected);
    }
}

// Eleven names match and eight fit: all five friends, then the first three of the six rooms.
TEST(SearchResults, FriendsFillTheListBeforeRooms) {
    settings_store::Stored settings;
    std::vector<social::FriendRow> rows;
    for (std::uint8_t i = 1; i <= 5; ++i) rows.push_back(row(i, "F" + std::to_string(i), std::nullopt));
    for (int i = 1; i <= 6; ++i) settings.rooms.push_back(room("R" + std::to_string(i), false));
    social::SavedRoomMatcher matcher;
    const std::vector<SearchResult> results = search_results("", rows, settings, {}, matcher);
    std::vector<std::string> titles;
    for (const SearchResult& r : results) titles.push_back(r.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"F1", "F2", "F3", "F4", "F5", "R1", "R2", "R3"}));
}

}  // namespace search_palette_tests
}  // namespace tolvenar::home
