// The peer download against the real release server on loopback.
#include "update/peer_download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "serve/test_support.h"
#include "update/release_signing.h"

namespace tolvenar::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Real time: these exchanges time nothing, and the server's pacing runs on
// the runtime's clock.
class PeerDownloadTest : public net::testing::NetTest {
protected:
    PeerDownloadTest() : NetTest(net::testing::TestClock::Real) {
        std::random_device random;
        folder = fs::temp_directory_path() / ("tolvenar-pares-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directories(folder / "servido");
        // At the 64 KiB per chunk given in limits.h, 200,000 bytes take three full chunks and one
        // of 3,392 bytes, so a transfer crosses several chunk boundaries yet pauses for only about
        // 125 ms.
        content.resize(200'000);
        std::mt19937 generator(5);
        for (auto& b : content) b = static_cast<std::uint8_t>(generator());
    }
    ~PeerDownloadTest() override {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    void TearDown() override {
        // Served peers are let go before the base's teardown; as members they would otherwise last
        // until the fixture is destroyed, after it.
        servers.clear();
        NetTest::TearDown();
    }

    // A peer serving `release` as its slot would.
    p2p::EndpointAddr serve(LocalRelease release) {
        // The source captures the release by value, because the server calls it long after this
        // function has returned.
        auto served = runtime.block_on(serve::testing::start_served([release] { return std::optional(release); }));
        EXPECT_TRUE(served);
        // The address is read before the move below empties the local object. Keeping the peer in
        // the list is what keeps it serving.
        const p2p::EndpointAddr addr = served->server_addr();
        servers.push_back(std::move(*served));
        return addr;
    }
    // Writes the first `stored` bytes of the content and then the trailer. A smaller count gives a
    // file that ends early while its trailer still claims the full length.
    LocalRelease release_file(const std::string& name, const ReleaseTrailer& trailer, std::size_t stored) {
        const fs::path path = folder / "servido" / name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(stored));
        const TrailerBytes bytes = encode_release_trailer(trailer);
        out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return LocalRelease{path, trailer};
    }
    void download(std::vector<p2p::EndpointAddr> candidates) {
        {
            // Marks a download as running, as the code that starts one would; the run has to clear
            // the flag on its way out. The inner scope releases the mutex before the run begins.
            std::lock_guard lock(records.running->mutex);
            records.running->running = true;
        }
        // Needs at least one peer served beforehand, since the client endpoint is borrowed from
        // the first. The records hold shared pointers, so what the run notes down can be read back
        // here.
        PeerDownloadInputs inputs{folder / "actualizaciones", std::move(candidates), servers.front().client, records,
                                  signer.public_key()};
        runtime.block_on(download_update_from_peer(std::move(inputs)));
        std::lock_guard lock(records.running->mutex);
        EXPECT_FALSE(records.running->running);
    }
    bool done(const p2p::EndpointAddr& peer) {
        std::lock_guard lock(records.peers_done->mutex);
        return records.peers_done->ids.contains(peer.id);
    }
    // Call this after a download: the fixture does not create the folder, and the iterator throws
    // if it is missing. The names are sorted because directory order is unspecified.
    std::vector<std::string> downloaded_names() {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / "actualizaciones"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
    Bytes content;
    crypto::Ed25519KeyPair signer = crypto::Ed25519KeyPair::generate();
    std::vector<serve::testing::Served> servers;
    // Kept across the download calls of one test, which is how failures add up from one attempt to
    // the next.
    PeerDownloadRecords records{std::make_shared<DownloadedVersions>(), std::make_shared<UpdatePeersDone>(),
                                std::make_shared<UpdatePeerFailures>(), std::make_shared<PeerDownloadRunning>()};
};

// The first peer's newer release lands whole under its final name; the
// second offers the same version, now the floor, and is declined.
TEST_F(PeerDownloadTest, ANewerReleaseLandsWholeAndTheSameVersionIsThenDeclined) {
    const ReleaseTrailer trailer = sign_release_trailer(content, {0, 6, 9}, signer);
    const auto first = serve(release_file("a.exe", trailer, content.size()));
    const auto second = serve(release_file("b.exe", trailer, content.size()));
    download({first, second});
    // Comparing the whole listing also proves that no temporary file stays next to the finished
    // one.
    EXPECT_EQ(downloaded_names(), std::vector<std::string>{"Tolvenar-0.6.9.exe"});
    const fs::path landed = folder / "actualizaciones" / "Tolvenar-0.6.9.exe";
    const ReleaseCheck check = verify_release_file(landed, signer.public_key());
    EXPECT_TRUE(std::holds_alternative<ReleaseValid>(check));
    EXPECT_EQ(fs::status(landed).permissions() & fs::perms::owner_exec, fs::perms::none) << "no exec bit";
    // One entry after two offers of 0.6.9 shows that the second was not fetched again. A peer that
    // was declined still counts as done.
    EXPECT_EQ(records.downloaded_versions->versions, (std::vector<util::Version>{{0, 6, 9}}));
    EXPECT_TRUE(done(first));
    EXPECT_TRUE(done(second));
    // The landed release is now in this process's own slot.
    ASSERT_TRUE(release_slot().read());
    EXPECT_EQ(release_slot().read()->trailer.version, (util::Version{0, 6, 9}));
}

// A peer that stops mid-content or sends bytes that miss the signed digest
// leaves nothing behind; three failures end it.
TEST_F(PeerDownloadTest, FailedDownloadsLeaveNothingAndThreeEndThePeer) {
    ReleaseTrailer bad_digest = sign_release_trailer(content, {0, 9, 0}, signer);
    // Flipping one bit spoils the digest, and signing again afterwards makes the signature match
    // the altered trailer. Without the new signature the file would fail on that instead, and the
    // digest comparison would go untested.
    bad_digest.digest[0] ^= 1;
    bad_digest.signature = signer.sign(release_message(bad_digest));
    struct Row {
        const char* name;
        LocalRelease release;
    };
    // The short file holds 70,000 of the 200,000 bytes its trailer promises, so the server reaches
    // the end of the file and finishes the stream early.
    const Row rows[] = {
        {"stopping mid-content", release_file("short.exe", sign_release_trailer(content, {0, 9, 0}, signer), 70'000)},
        {"a bad digest", release_file("bad.exe", bad_digest, content.size())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh peer for each row starts its failure count at zero.
        const auto peer = serve(row.release);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            SCOPED_TRACE(attempt);
            download({peer});
            EXPECT_TRUE(downloaded_names().empty());
            // Attempts 1 and 2 only raise the count; the third also marks the peer as done. The
            // lock is taken after the download and released at the end of each pass, so it is
            // never held during a run.
            std::lock_guard lock(records.peer_failures->mutex);
            EXPECT_EQ(records.peer_failures->counts[peer.id], attempt);
            EXPECT_EQ(done(peer), attempt == 3);
        }
        EXPECT_TRUE(next_update_peers({peer}, {}, *records.peers_done).empty()) << "never asked again";
    }
    // A failed version must not be recorded, or it would become the floor and 0.9.0 would be
    // declined from other peers too.
    EXPECT_TRUE(records.downloaded_versions->versions.empty());
}

// Of peers 1 to 4, number 1 is this device and number 3 is done, which leaves 2 and 4 in their
// original order.
TEST(NextUpdatePeers, LeavesOutThisDeviceAndThePeersDoneInOrder) {
    const auto addr = [](std::uint8_t b) {
        p2p::EndpointAddr a;
        a.id.fill(b);
        return a;
    };
    UpdatePeersDone done;
    done.ids.insert(addr(3).id);
    const auto left = next_update_peers({addr(1), addr(2), addr(3), addr(4)}, addr(1).id, done);
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].id, addr(2).id);
    EXPECT_EQ(left[1].id, addr(4).id);
}

}  // namespace
}  // namespace tolvenar::update
