// One refresh of the search palette's results (what it does every frame
// while open) with 500 friends and 100 saved rooms, against one sorting of
// the same friends into their rows, the anchor. Each round times the
// subject and its anchor back to back; the figures are the median of the
// rounds' ratios with min and max. Queries: 0 empty (the palette just
// opened), 1 the rooms' common word (friends skipped, rooms listed), 2 one
// that matches nothing (every name looked at).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/random.h"
#include "home/search_palette.h"
#include "invite/room_invite.h"
#include "shell/friend_order.h"
#include "social/saved_rooms.h"

namespace {

using namespace tolvenar;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 9;
constexpr std::size_t FRIENDS = 500, ROOMS = 100;

social::UserId numbered_id(std::size_t n) {
    social::UserId id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>((n * 131 + i * 17) & 0xff);
    id[0] = static_cast<std::uint8_t>(n);
    id[1] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

// Half the rooms are own rooms, half friends' rooms saved by link; a fifth
// of the friends is offline, the others announce those rooms, other rooms,
// private rooms or none, with names in several scripts.
struct PaletteData {
    settings_store::Stored settings;
    social::SocialState social;

    PaletteData() {
        std::vector<std::string> links;
        for (std::size_t r = 0; r < ROOMS; ++r) {
            auto identity = crypto::random_secret<32>();
            auto secret = crypto::random_secret<32>();
            const auto endpoint = crypto::Ed25519KeyPair::from_seed(identity.bytes()).public_key();
            const std::string link = invite::invite_link_text(
                invite::RoomInvite{invite::EndpointAddr{endpoint, {}}, crypto::random_secret<32>()});
            links.push_back(link);
            settings_store::SavedRoom room;
            room.name = "Sala " + std::to_string(r);
            if (r % 2 == 0)
                room.keys = social::saved_room_keys_text(identity.bytes(), secret.bytes());
            else
                room.invite = settings_store::SecretText(link);
            settings.rooms.push_back(std::move(room));
        }
        const char* names[] = {"Ana", "ÉLODIE", "zoe", "ΟΔΥΣΣΕΑΣ", "Ümit", "bea", "Carla", "el", "Eli", "Øystein"};
        for (std::size_t n = 0; n < FRIENDS; ++n) {
            const auto id = numbered_id(n);
            settings.friends.push_back(
                {id, std::string(names[n % 10]) + " " + std::to_string(n % 37), settings_store::FriendState::Mutual});
            if (n % 5 == 0) continue;
            pairing::FriendProfile profile;
            profile.name = settings.friends.back().name;
            if (n % 4 == 1)
                profile.room = wire::friend_room::Open{links[(n * 7) % links.size()]};
            else if (n % 4 == 2)
                profile.room = wire::friend_room::Private{};
            social.friend_profiles[id] = social::ReceivedProfile{std::move(profile), {}};
        }
    }
};

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <class F>
double micros_of(F&& work, int repeats) {
    const auto start = Clock::now();
    for (int i = 0; i < repeats; ++i) work();
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / repeats;
}

void BM_PaletteRefresh(benchmark::State& state) {
    const char* queries[] = {"", "sala", "zzz"};
    const char* query = queries[state.range(0)];
    const PaletteData data;
    // The App keeps one matcher across frames.
    social::SavedRoomMatcher matcher;
    const std::vector<social::FriendRow> rows = shell::sorted_friend_entries(data.social, data.settings.friends);
    std::size_t shown = 0;
    auto subject = [&] {
        shown += home::search_results(query, rows, data.settings, data.social.friend_profiles, matcher).size();
    };
    auto anchor = [&] {
        benchmark::DoNotOptimize(shell::sorted_friend_entries(data.social, data.settings.friends).size());
    };
    subject();  // warm: the matcher has read the rooms it lists once
    std::vector<double> ratios, subject_us, anchor_us;
    for (auto _ : state) {
        for (int round = 0; round < ROUNDS; ++round) {
            subject_us.push_back(micros_of(subject, 20));
            anchor_us.push_back(micros_of(anchor, 20));
            ratios.push_back(subject_us.back() / anchor_us.back());
        }
    }
    benchmark::DoNotOptimize(shown);
    state.counters["subject_us"] = median_of(subject_us);
    state.counters["anchor_us"] = median_of(anchor_us);
    state.counters["ratio"] = median_of(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_PaletteRefresh)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"query"})->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
