// The friend layer's per-frame work: which friends are in each saved room,
// against as many bare short-code derivations (the ratio is the figure),
// and the sorting of a 500-entry friends list, the anchor that the social
// pump's idle frame with 500 friends is compared with. Each round times the
// subject and its anchor back to back; the figures are the median with min
// and max.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "codes/short_code.h"
#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "invite/room_invite.h"
#include "shell/friend_order.h"
#include "social/friend_rows.h"
#include "social/saved_rooms.h"
#include "social/social_pump.h"
#include "task/clock.h"

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 9;
constexpr std::size_t ROOMS = 22;
constexpr std::size_t ONLINE_FRIENDS = 100;
constexpr std::size_t LIST_FRIENDS = 500;

social::UserId numbered_id(std::size_t n) {
    social::UserId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>((n * 131 + i * 17) & 0xff);
    id[0] = static_cast<std::uint8_t>(n);
    id[1] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

// 14 own rooms, 4 group rooms, 4 friends' rooms saved by link; the friends
// announce those rooms' links and codes in every form, rooms of others,
// and private rooms.
struct RoomsAndFriends {
    std::vector<settings_store::SavedRoom> rooms;
    std::map<social::UserId, social::ReceivedProfile> profiles;

    RoomsAndFriends() {
        std::vector<std::string> announced;
        for (std::size_t r = 0; r < ROOMS; ++r) {
            auto identity = crypto::random_secret<32>();
            auto secret = crypto::random_secret<32>();
            const auto endpoint = crypto::Ed25519KeyPair::from_seed(identity.bytes()).public_key();
            const std::string link = invite::invite_link_text(
                invite::RoomInvite{invite::EndpointAddr{endpoint, {}}, crypto::random_secret<32>()});
            settings_store::SavedRoom room;
            room.name = "Sala " + std::to_string(r);
            if (r < 18) {
                room.keys = social::saved_room_keys_text(identity.bytes(), secret.bytes());
                room.group = r >= 14;
                announced.push_back(link);
                announced.push_back(codes::derive_short_code(secret.bytes(), codes::CodeLength::Six,
                                                             codes::CodeMode::Room));
                announced.push_back(codes::derive_short_code(secret.bytes(), codes::CodeLength::Eight,
                                                             codes::CodeMode::Room));
            } else {
                room.invite = settings_store::SecretText(link);
                announced.push_back("https://example.com/#" + link.substr(11));
            }
            rooms.push_back(std::move(room));
        }
        for (std::size_t f = 0; f < ONLINE_FRIENDS; ++f) {
            pairing::FriendProfile profile;
            profile.name = "Amigo " + std::to_string(f);
            if (f % 10 == 9)
                profile.room = wire::friend_room::Private{};
            else if (f % 10 == 8)
                profile.room = wire::friend_room::Open{invite::invite_link_text(invite::RoomInvite{
                    invite::EndpointAddr{numbered_id(f), {}}, crypto::random_secret<32>()})};
            else
                profile.room = wire::friend_room::Open{announced[(f * 7) % announced.size()]};
            profiles[numbered_id(f)] = social::ReceivedProfile{std::move(profile), {}};
        }
    }
};

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(benchmark::State& state, const std::vector<double>& subject_us, const std::vector<double>& anchor_us) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < subject_us.size(); ++i) ratios.push_back(subject_us[i] / anchor_us[i]);
    state.counters["subject_us"] = median_of(subject_us);
    state.counters["anchor_us"] = median_of(anchor_us);
    state.counters["ratio"] = median_of(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}

template <class F>
double micros_of(F&& work, int repeats) {
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeats;
}

// As many derivations as there are room and friend pairs.
void bare_derivations(const RoomsAndFriends& data) {
    const auto key = crypto::random_secret<32>();
    for (std::size_t i = 0; i < data.rooms.size() * data.profiles.size(); ++i)
        benchmark::DoNotOptimize(codes::derive_short_code(key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room));
}

// arg 0: each call on its own; 1: one matcher kept across frames, as a
// screen that draws every saved room would keep it.
void BM_FriendsInSavedRooms(benchmark::State& state) {
    const bool kept = state.range(0) == 1;
    const RoomsAndFriends data;
    social::SavedRoomMatcher matcher;
    std::size_t found = 0;
    auto subject = [&] {
        for (const auto& room : data.rooms)
            found += kept ? matcher.friends_in(data.profiles, room).size()
                          : social::friends_in_saved_room(data.profiles, room).size();
    };
    subject();  // warm: the kept matcher has read everything once
    std::vector<double> subject_us, anchor_us;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            subject_us.push_back(micros_of(subject, 5));
            anchor_us.push_back(micros_of([&] { bare_derivations(data); }, 5));
        }
    }
    benchmark::DoNotOptimize(found);
    report(state, subject_us, anchor_us);
}
BENCHMARK(BM_FriendsInSavedRooms)->Arg(0)->Arg(1)->ArgNames({"kept"})->Iterations(1)->Unit(benchmark::kMillisecond);

// A friends list of 500: a fifth asked, half mutual (most online), the
// rest sent or ignored, with names in several scripts.
struct FiveHundredFriends {
    std::vector<settings_store::Friend> friends;
    social::SocialState social;

    FiveHundredFriends() {
        const char* names[] = {"Ana", "ÉLODIE", "zoe", "ΟΔΥΣΣΕΑΣ", "Ümit", "bea", "Carla", "el", "Eli", "Øystein"};
        const settings_store::FriendState states[] = {
            settings_store::FriendState::Received, settings_store::FriendState::Mutual,
            settings_store::FriendState::Mutual,   settings_store::FriendState::Sent,
            settings_store::FriendState::Mutual,   settings_store::FriendState::Ignored};
        for (std::size_t n = 0; n < LIST_FRIENDS; ++n) {
            const auto id = numbered_id(n);
            const auto friend_state = states[n % 6];
            friends.push_back({id, std::string(names[n % 10]) + " " + std::to_string(n % 37), friend_state});
            if (friend_state == settings_store::FriendState::Mutual && n % 5 != 0) {
                pairing::FriendProfile profile;
                if (n % 4 == 0) profile.room = wire::friend_room::Open{"tolvenar://sala/x"};
                if (n % 4 == 1) profile.room = wire::friend_room::Private{};
                profile.availability = static_cast<wire::Availability>(n % 3);
                social.friend_profiles[id] = social::ReceivedProfile{std::move(profile), {}};
            }
        }
    }
};

// The anchor: the friends screen's stable sort of the whole list, then the
// sorted rows of its online friends.
std::size_t sort_five_hundred_friends(const FiveHundredFriends& data) {
    std::vector<std::size_t> positions(data.friends.size());
    std::iota(positions.begin(), positions.end(), 0);
    std::stable_sort(positions.begin(), positions.end(), [&](std::size_t i, std::size_t j) {
        return social::friend_list_less(data.friends, data.social.friend_profiles, i, j);
    });
    const auto rows = shell::sorted_friend_entries(data.social, data.friends);
    return positions.front() + rows.size();
}

void BM_SortFiveHundredFriends(benchmark::State& state) {
    const FiveHundredFriends data;
    std::vector<double> us;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round)
            us.push_back(micros_of([&] { benchmark::DoNotOptimize(sort_five_hundred_friends(data)); }, 20));
    }
    state.counters["sort_us"] = median_of(us);
    state.counters["sort_us_min"] = *std::min_element(us.begin(), us.end());
    state.counters["sort_us_max"] = *std::max_element(us.begin(), us.end());
}
BENCHMARK(BM_SortFiveHundredFriends)->Iterations(1)->Unit(benchmark::kMillisecond);

// Tasks that are only counted: an idle frame starts none.
class CountedTasks final : public social::FriendTasks {
public:
    void exchange_profiles(const social::UserId&) override { ++started; }
    void send_request(const social::UserId&, bool) override { ++started; }
    void fetch_pictures(const social::UserId&, std::optional<social::Fingerprint>) override { ++started; }
    void fetch_animated_banner(const social::UserId&, std::optional<social::Fingerprint>) override { ++started; }
    void check_handle(const social::UserId&, std::string) override { ++started; }
    std::size_t started = 0;
};

class NoRepaint final : public gui::RepaintSink {
public:
    void request_repaint_after(std::chrono::nanoseconds) override {}
};

// The pump of a running link layer with the 500 friends, their profiles
// fresh, a cycle just run and no event waiting.
struct IdlePump {
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>();
    task::Clocks clocks{clock, clock};
    pairing::LinkState link_state{pairing::LinkStateStart{}, clock->steady_now()};
    CountedTasks tasks;
    social::SocialLink link{link_state, tasks};
    NoRepaint repaint;
    social::SocialState social;
    settings_store::Stored settings;
    social::SocialPumpContext context{repaint, clocks, "", &link};

    explicit IdlePump(const FiveHundredFriends& data) {
        settings.friends = data.friends;
        for (const auto& [id, received] : data.social.friend_profiles)
            social.friend_profiles[id] = social::ReceivedProfile{received.profile, clock->steady_now()};
        (void)social::pump_social_events(social, context, settings);
        tasks.started = 0;
        clock->advance(std::chrono::seconds(1));
    }
    std::size_t frame() { return social::pump_social_events(social, context, settings).notices.size() + tasks.started; }
};

void BM_IdlePumpAgainstTheSort(benchmark::State& state) {
    const FiveHundredFriends data;
    IdlePump pump(data);
    // A stricter bar beside the sort: one plain comparison of the list with
    // a copy of it, as the pump's table check makes.
    const std::vector<settings_store::Friend> copy = data.friends;
    std::vector<double> pump_us, sort_us, compare_us;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            pump_us.push_back(micros_of([&] { benchmark::DoNotOptimize(pump.frame()); }, 200));
            sort_us.push_back(micros_of([&] { benchmark::DoNotOptimize(sort_five_hundred_friends(data)); }, 20));
            compare_us.push_back(micros_of(
                [&] {
                    benchmark::DoNotOptimize(copy);
                    benchmark::DoNotOptimize(data.friends == copy);
                },
                200));
        }
    }
    report(state, pump_us, sort_us);
    std::vector<double> over_compare;
    for (std::size_t i = 0; i < pump_us.size(); ++i) over_compare.push_back(pump_us[i] / compare_us[i]);
    state.counters["compare_us"] = median_of(compare_us);
    state.counters["ratio_to_compare"] = median_of(over_compare);
    state.counters["ratio_to_compare_min"] = *std::min_element(over_compare.begin(), over_compare.end());
    state.counters["ratio_to_compare_max"] = *std::max_element(over_compare.begin(), over_compare.end());
    state.counters["subject_us_min"] = *std::min_element(pump_us.begin(), pump_us.end());
    state.counters["subject_us_max"] = *std::max_element(pump_us.begin(), pump_us.end());
    state.counters["anchor_us_min"] = *std::min_element(sort_us.begin(), sort_us.end());
    state.counters["anchor_us_max"] = *std::max_element(sort_us.begin(), sort_us.end());
    state.counters["tasks_started"] = static_cast<double>(pump.tasks.started);
    state.counters["profiles_kept"] = static_cast<double>(pump.social.friend_profiles.size());
}
BENCHMARK(BM_IdlePumpAgainstTheSort)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
