// A release slot filled as the update code fills it, served to three peers
// deciding at once: two paced streams, the third only the offer and "fin".
#include "serve/release_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "serve/limits.h"
#include "serve/test_support.h"
#include "update/release_signing.h"

namespace tolvenar::serve {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::closed;
using testing::closed_with;
using testing::read_to_end;
using testing::Received;

// One exchange: greet, take the offer, accept it, read to the end.
asio::awaitable<std::optional<std::pair<Bytes, Received>>> fetch(testing::Served& served) {
    auto dialled = co_await served.dial(std::string(UPDATE_ALPN));
    if (!dialled) co_return std::nullopt;
    auto opened = co_await dialled->open_bi();
    if (!opened) co_return std::nullopt;
    p2p::BiStream stream = opened.release_value();
    if (!(co_await stream.send.write_all(UPDATE_GREETING))) co_return std::nullopt;
    // Holds the answer byte and the trailer; the comparison in the test skips that first byte.
    Bytes offer(1 + RELEASE_TRAILER_BYTES);
    if (!(co_await stream.recv.read_exact(offer))) co_return std::nullopt;
    const std::uint8_t yes[1]{1};
    if (!(co_await stream.send.write_all(yes))) co_return std::nullopt;
    // A peer that got no sending permit takes this same path and simply receives zero bytes, so
    // refusal is not an error here.
    Received content = co_await read_to_end(stream.recv);
    const p2p::ConnectionError why = co_await closed(dialled.release_value());
    // Any other ending becomes nullopt, which makes the test fail when it unwraps the result.
    if (!closed_with(why, 0, "fin")) co_return std::nullopt;
    co_return std::pair{std::move(offer), std::move(content)};
}

class SlotServingTest : public net::testing::NetTest {
protected:
    // Runs on real time, because the test thread blocks on the results and nobody would be there
    // to advance a manual clock through the pauses.
    SlotServingTest() : NetTest(net::testing::TestClock::Real) {}
};

TEST_F(SlotServingTest, TwoPeersGetTheWholeReleaseAndTheThirdOnlyTheOffer) {
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("tolvenar-ranura-" + std::to_string(random()));
    fs::create_directories(folder);
    // 10 MiB is 160 chunks of 65,536 bytes, each followed by a pause. The first two streams
    // therefore last long enough to still hold their permits when the third peer decides.
    Bytes content(10u * 1024 * 1024);
    std::mt19937 generator(9);
    for (auto& b : content) b = static_cast<std::uint8_t>(generator());
    const auto signer = crypto::Ed25519KeyPair::generate();
    // The result is the content with the trailer behind it, so the last RELEASE_TRAILER_BYTES of
    // this buffer are what the offer must repeat.
    const Bytes release_bytes = update::make_release_bytes(content, {0, 7, 1}, signer);
    const fs::path path = folder / "Tolvenar-0.7.1.exe";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is verified.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(release_bytes.data()),
                                                static_cast<std::streamsize>(release_bytes.size()));
    const auto check = update::verify_release_file(path, signer.public_key());
    ASSERT_TRUE(std::holds_alternative<update::ReleaseValid>(check));
    // A slot of its own, filled as the update thread fills the process's.
    auto slot = std::make_shared<update::ReleaseSlot>();
    // The trailer comes from the verification result, not from the signing step, so the slot holds
    // what was read back from the file.
    slot->offer({path, std::get<update::ReleaseValid>(check).trailer});
    // The source shares ownership of the slot, so the slot lives as long as the server may still
    // ask it.
    auto served = runtime.block_on(testing::start_served([slot] { return slot->read(); }));
    ASSERT_TRUE(served);

    using Fetched = std::optional<std::pair<Bytes, Received>>;
    std::vector<task::OneShotReceiver<Fetched>> results;
    // All three are spawned before any result is awaited; waiting inside this loop would run them
    // one after another and each would find a free permit.
    for (int i = 0; i < 3; ++i) {
        auto [tx, rx] = task::make_oneshot<Fetched>();
        runtime.spawn([](testing::Served& s, task::OneShotSender<Fetched> done) -> asio::awaitable<void> {
            done.send(co_await fetch(s));
        }(*served, std::move(tx)));
        results.push_back(std::move(rx));
    }
    int whole = 0, offer_only = 0;
    // Which peer loses depends on timing, so the outcomes are counted instead of tied to a
    // position.
    for (auto& result : results) {
        auto fetched = runtime.block_on(result.recv());
        // The outer check says that a result was delivered, the inner one that the exchange ran to
        // its "fin".
        ASSERT_TRUE(fetched && *fetched);
        const auto& [offer, received] = **fetched;
        EXPECT_EQ(offer[0], 1);
        EXPECT_TRUE(std::equal(offer.begin() + 1, offer.end(), release_bytes.end() - RELEASE_TRAILER_BYTES));
        // An empty stream marks the peer that was refused a permit; its offer has already been
        // checked above like the others'.
        if (received.bytes.empty()) {
            ++offer_only;
            continue;
        }
        ++whole;
        // What arrived, with the offered trailer after it, is the release.
        Bytes file = received.bytes;
        file.insert(file.end(), offer.begin() + 1, offer.end());
        const fs::path got = folder / ("recibido-" + std::to_string(whole) + ".exe");
        std::ofstream(got, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                   static_cast<std::streamsize>(file.size()));
        EXPECT_TRUE(std::holds_alternative<update::ReleaseValid>(update::verify_release_file(got, signer.public_key())));
    }
    // With three peers and one of them refused, this holds only while RELEASE_SEND_PERMITS is 2;
    // changing the limit means changing the number of peers.
    EXPECT_EQ(whole, static_cast<int>(RELEASE_SEND_PERMITS));
    EXPECT_EQ(offer_only, 1);
    // The endpoint goes first, so that nothing is serving from the folder when it is removed.
    served.reset();
    fs::remove_all(folder);
}

}  // namespace
}  // namespace tolvenar::serve
