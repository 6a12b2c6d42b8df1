#include "records/address_record.h"

#include <gtest/gtest.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <mutex>

#include "records/code_record.h"
#include "records/test_support.h"
#include "task/runtime.h"
#include "task/test_support.h"
#include "task/timer.h"

namespace tolvenar::records {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

invite::EndpointAddr address_of(const crypto::Ed25519KeyPair& key, std::uint16_t port) {
    invite::EndpointAddr addr;
    addr.id = key.public_key();
    addr.addrs.insert(invite::RelayUrl{"https://relay.tolvenar.example/"});
    addr.addrs.insert(invite::IpAddr::v4({10, 0, 0, 1}, port));
    return addr;
}

TEST(AddressRecord, ReadsOnlyAFreshRecordOfTheIdItself) {
    const auto key = crypto::Ed25519KeyPair::generate();
    const auto other = crypto::Ed25519KeyPair::generate();
    const invite::EndpointAddr addr = address_of(key, 4000);
    auto packet = pack_address_record(key, addr);
    ASSERT_TRUE(packet.has_value());
    auto foreign = pack_address_record(other, addr);  // someone else's key over our address
    ASSERT_TRUE(foreign.has_value());
    const Clock::time_point now = Clock::now();

    struct Row {
        const char* name;
        const p2p::records::SignedPacket& packet;
        crypto::Ed25519PublicKey id;
        Clock::time_point at;
        bool found;
    };
    const Row rows[] = {
        {"fresh", *packet, key.public_key(), now, true},
        {"at the age limit", *packet, key.public_key(), now + RECORD_MAX_AGE - 1s, true},
        {"too old", *packet, key.public_key(), now + RECORD_MAX_AGE + 1s, false},
        {"asked for another id", *packet, other.public_key(), now, false},
        {"signed by another key", *foreign, other.public_key(), now, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto found = read_address_record(row.packet, row.id, row.at);
        ASSERT_EQ(found.has_value(), row.found);
        if (row.found) {
            EXPECT_EQ(found->addr, addr);
        }
    }

    // A code record signed by the same key is no address.
    const std::vector<std::uint8_t> code_bytes{1, 2, 3};
    auto code_record = pack_room_address(key, std::span<const std::uint8_t>(code_bytes), ROOM_CHUNK_CHARS);
    ASSERT_TRUE(code_record.has_value());
    EXPECT_FALSE(read_address_record(*code_record, key.public_key(), now).has_value());
}

constexpr auto CHANGE_WAIT = 6s;

// An endpoint whose address the test changes; its waits end at a change or
// after CHANGE_WAIT of the runtime's clock.
class MovingEndpoint final : public PublicationEndpoint {
public:
    explicit MovingEndpoint(invite::EndpointAddr addr) : m_addr(std::move(addr)) {}
    invite::EndpointAddr current_address() const override {
        std::lock_guard lock(m_mutex);
        return m_addr;
    }
    std::optional<std::string> closed_text() const override { return std::nullopt; }
    asio::awaitable<void> wait_change(invite::EndpointAddr seen, bool) override {
        using namespace asio::experimental::awaitable_operators;
        if (current_address() != seen) co_return;
        co_await (m_changed.notified() || task::sleep_for(CHANGE_WAIT));
    }
    void move_to(invite::EndpointAddr addr) {
        {
            std::lock_guard lock(m_mutex);
            m_addr = std::move(addr);
        }
        m_changed.notify_one();
    }

private:
    mutable std::mutex m_mutex;
    invite::EndpointAddr m_addr;
    task::Notify m_changed;
};

TEST(AddressRecord, PublishedAtOnceOnEachChangeAndWithoutIpWhenHidden) {
    testing::LocalDirectory directory;
    auto clock = std::make_shared<task::ManualClock>(Clock::now());
    task::Runtime runtime(task::testing::options(2, clock));
    auto identity = std::make_shared<const crypto::Ed25519KeyPair>(crypto::Ed25519KeyPair::generate());
    auto endpoint = std::make_shared<MovingEndpoint>(address_of(*identity, 4000));
    auto [online_sender, online] = task::make_watch<bool>(false);
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(address_publication_task(AddressPublicationInputs{
        identity, endpoint, directory.client(), false, std::make_shared<task::WatchSender<bool>>(std::move(online_sender))}));

    const auto published = [&]() -> std::optional<invite::EndpointAddr> {
        auto found = lookup_address_record(directory.client(), identity->public_key(), clock->wall_now());
        if (!found) return std::nullopt;
        return found->addr;
    };
    ASSERT_TRUE(testing::eventually([&] { return online.get(); }));
    invite::EndpointAddr relayed;
    relayed.id = identity->public_key();
    relayed.addrs.insert(invite::RelayUrl{"https://relay.tolvenar.example/"});
    EXPECT_EQ(published(), relayed);

    invite::EndpointAddr moved = address_of(*identity, 5000);
    moved.addrs.insert(invite::RelayUrl{"https://other.tolvenar.example/"});
    endpoint->move_to(moved);
    moved.addrs.erase(invite::IpAddr::v4({10, 0, 0, 1}, 5000));
    EXPECT_TRUE(testing::eventually([&] { return published() == moved; }));

    // Unchanged, it is published again every 240 s.
    const auto stamp = [&] {
        auto found = lookup_address_record(directory.client(), identity->public_key(), clock->wall_now());
        return found ? found->stamped : Clock::time_point{};
    };
    const Clock::time_point before = stamp();
    // Each wait counts from the clock's time when it begins, which may be
    // after advance() has returned: the clock moves one wait at a time.
    static_assert(ADDRESS_REPUBLISH_AFTER % CHANGE_WAIT == task::Duration::zero());
    for (auto waited = task::Duration::zero(); waited < ADDRESS_REPUBLISH_AFTER; waited += CHANGE_WAIT) {
        clock->wait_for_timer_due_at(clock->steady_now() + CHANGE_WAIT);
        clock->advance(CHANGE_WAIT);
    }
    EXPECT_TRUE(testing::eventually([&] { return stamp() > before; }));
    tasks.cancel_all();
}

}  // namespace
}  // namespace tolvenar::records
