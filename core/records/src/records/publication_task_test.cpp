/*
 * Drives the publication task and checks both ends of its work: the status its publisher shows and
 * the signed packet the directory holds. The fixture spawns the task as it is built; a test then
 * moves the manual clock, replaces the key or preview, or stores a rival record, and polls until
 * the effect shows, since the task runs beside the test. Before such a move the tests wait for the
 * task to have set its timer. The tests without a client and with an unreachable directory build
 * their own runtime and use no manual clock.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "codes/short_code.h"
#include "records/code_record.h"
#include "records/member_preview.h"
#include "records/publication_task.h"
#include "records/test_support.h"
#include "task/runtime.h"
#include "task/test_support.h"

namespace tolvenar::records {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// One publication on a manual clock against a real directory on loopback.
struct Publication {
    // Declaration order matters: the publisher takes its client from the directory, the runtime
    // takes the clock, and the task set takes the runtime's executor. Members are destroyed in
    // reverse, so the task set goes before everything its task uses.
    LocalDirectory directory;
    std::shared_ptr<task::ManualClock> clock =
        std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::Runtime runtime{task::testing::options(2, clock)};
    std::shared_ptr<CodePublisher> publisher =
        std::make_shared<CodePublisher>(directory.client(), codes::CodeMode::Room);
    std::shared_ptr<FakeEndpoint> endpoint = std::make_shared<FakeEndpoint>();
    std::shared_ptr<SharedKey> key = std::make_shared<SharedKey>();
    std::optional<task::Receiver<YieldQuestion>> questions;
    task::TaskSet tasks{runtime.executor()};

    // The address and key are filled in before the spawn, because the task may read them as soon
    // as it starts. That is also why the key is written here without its lock.
    explicit Publication(bool with_yield) {
        endpoint->address = sample_invite().addr;
        key->key = crypto::random_secret<32>();
        PublicationInputs in{publisher, endpoint, key, false, codes::CodeLength::Six, std::nullopt};
        if (with_yield) {
            auto [sender, receiver] = task::make_channel<YieldQuestion>(1);
            in.yield_requests.emplace(std::move(sender));
            questions.emplace(std::move(receiver));
        }
        tasks.spawn(code_publication_task(std::move(in)));
    }
    ~Publication() { tasks.cancel_all(); }

    // Derives the code from the current key independently of the task, so a test knows which code
    // to expect. It takes the read lock because the key can be replaced while the task runs.
    std::string code() const {
        std::shared_lock lock(key->mutex);
        return codes::derive_short_code(key->key.bytes(), codes::CodeLength::Six, codes::CodeMode::Room);
    }
    // Compares the code as well as the status, so a ready state left over from an earlier key does
    // not count.
    bool ready_with(const std::string& code) const {
        return code_publication_state(publisher->state()) == CodeStatus::ready(code);
    }
    // A failed lookup becomes nullopt, which lets polling callers simply try again. A withdrawn
    // record still comes back as a packet, one without records.
    std::optional<p2p::records::SignedPacket> lookup(const codes::CodeKey& code_key) const {
        auto packet = lookup_code_record(directory.client(), code_key.public_key());
        if (!packet) return std::nullopt;
        return packet.release_value();
    }
};

TEST(CodePublicationTask, WithoutClientEndsAtOnce) {
    task::Runtime runtime(task::testing::options(1));
    auto publisher = std::make_shared<CodePublisher>(std::nullopt, codes::CodeMode::Room);
    auto key = std::make_shared<SharedKey>();
    PublicationInputs in{publisher, std::make_shared<FakeEndpoint>(), key, false, codes::CodeLength::Six, std::nullopt};
    // Returns only if the task ends by itself; a task that went on to wait for its next
    // publication would hang the test here.
    runtime.block_on(code_publication_task(std::move(in)));
    EXPECT_EQ(code_publication_state(publisher->state()), CodeStatus::none());
}

TEST(CodePublicationTask, PublishesFollowsThePreviewAndTheKey) {
    Publication p(false);
    const std::string first = p.code();
    ASSERT_TRUE(eventually([&] { return p.ready_with(first); }));
    const codes::CodeKey first_key = codes::code_key_from_text(first, codes::CodeMode::Room);
    auto published = p.lookup(first_key);
    ASSERT_TRUE(published.has_value());
    auto found = fetch_code_record(first, codes::CodeMode::Room, first_key, *published, p.clock->wall_now());
    ASSERT_TRUE(found.has_value()) << to_text(found.error());
    EXPECT_EQ(found->invite.addr, p.endpoint->address);
    EXPECT_FALSE(found->preview.has_value());

    // A preview change while ready republishes after the 3 s delay, well
    // before the 240 s republication.
    p.clock->wait_for_timers(1);
    p.publisher->set_preview(member_preview_bytes(2, std::vector<std::string>{"Ana", "Bo"}));
    const auto has_preview = [&] {
        auto packet = p.lookup(first_key);
        if (!packet) return false;
        auto now = fetch_code_record(first, codes::CodeMode::Room, first_key, *packet, p.clock->wall_now());
        return now && now->preview == MemberPreview{2, {"Ana", "Bo"}};
    };
    bool republished = false;
    // At most 60 s pass on the manual clock, so the 240 s republication cannot be what makes this
    // succeed. Single-second steps leave room for the directory to be read between moves.
    for (int second = 0; second < 60 && !republished; ++second) {
        p.clock->advance(1s);
        republished = has_preview();
    }
    // The last step may have started a publication that is still on its way, so the check goes on
    // polling in real time.
    EXPECT_TRUE(republished || eventually(has_preview));

    // A new key: the old record is withdrawn and the new code published.
    // Only once the task waits again, or its own status change would
    // overwrite the test's.
    p.clock->wait_for_timers(1);
    {
        std::unique_lock lock(p.key->mutex);
        p.key->key = crypto::random_secret<32>();
    }
    // The status is set before the wake. Set afterwards, it could overwrite the ready status of
    // the new code, and the wait below would never see it.
    p.publisher->state().set_code(CodeStatus::preparing());
    p.publisher->wake();
    const std::string second = p.code();
    // With equal codes, the checks below would look at one and the same record for both the
    // withdrawal and the renewal.
    ASSERT_NE(second, first);
    ASSERT_TRUE(eventually([&] { return p.ready_with(second); }));
    // Looked up once, without polling: the old record must already be withdrawn when the new code
    // shows as ready.
    auto withdrawn = p.lookup(first_key);
    ASSERT_TRUE(withdrawn.has_value());
    EXPECT_TRUE(withdrawn->records().empty());
    const codes::CodeKey second_key = codes::code_key_from_text(second, codes::CodeMode::Room);
    auto renewed = p.lookup(second_key);
    ASSERT_TRUE(renewed.has_value());
    EXPECT_TRUE(fetch_code_record(second, codes::CodeMode::Room, second_key, *renewed, p.clock->wall_now()));
}

TEST(CodePublicationTask, AsksToYieldToANewerRecordOfTheSameEndpoint) {
    Publication p(true);
    const std::string code = p.code();
    ASSERT_TRUE(eventually([&] { return p.ready_with(code); }));
    p.clock->wait_for_timers(1);

    // Another publication of this endpoint's room, with one member in its preview.
    const codes::CodeKey code_key = codes::code_key_from_text(code, codes::CodeMode::Room);
    // The same address and the same room key, so the rival record belongs to the same code and
    // names the same endpoint id.
    invite::RoomInvite theirs{p.endpoint->address, p.key->key.clone()};
    const auto preview = member_preview_bytes(1, std::vector<std::string>{"Ana"});
    auto packet = publish_room_code(code_key, &theirs, preview);
    ASSERT_TRUE(packet.has_value());
    // Stored straight in the directory, past the publisher, so the task can learn of it only by
    // looking.
    ASSERT_TRUE(put_code_record(p.directory.client(), *packet).has_value());

    // Far enough for the task's check for other publications, and far short of its 240 s
    // republication.
    p.clock->advance(8s);
    auto question = p.runtime.block_on(p.questions->recv());
    ASSERT_TRUE(question.has_value());
    question->send(true);
    EXPECT_TRUE(eventually([&] { return p.tasks.size() == 0; }));
    // Yielding withdraws nothing: the other record stays.
    auto stored = p.lookup(code_key);
    // An equal stamp shows that the task neither emptied the record nor wrote its own over it
    // before ending.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->timestamp_us(), packet->timestamp_us());
}

TEST(CodePublicationTask, RepublishesOverANewerRecordOfAnotherEndpoint) {
    Publication p(true);
    const std::string code = p.code();
    ASSERT_TRUE(eventually([&] { return p.ready_with(code); }));
    p.clock->wait_for_timers(1);

    const codes::CodeKey code_key = codes::code_key_from_text(code, codes::CodeMode::Room);
    invite::RoomInvite theirs{p.endpoint->address, p.key->key.clone()};
    // Only the endpoint id differs from the task's own address; the key, and with it the code,
    // stays the same. This is what makes the task publish again instead of asking to yield.
    theirs.addr.id.fill(0x77);
    auto packet = publish_room_code(code_key, &theirs, {});
    ASSERT_TRUE(packet.has_value());
    ASSERT_TRUE(put_code_record(p.directory.client(), *packet).has_value());

    p.clock->advance(8s);
    // A stamp above the rival's can only come from a later write, here the task's own.
    ASSERT_TRUE(eventually([&] {
        auto stored = p.lookup(code_key);
        return stored && stored->timestamp_us() > packet->timestamp_us();
    }));
    auto stored = p.lookup(code_key);
    auto found = fetch_code_record(code, codes::CodeMode::Room, code_key, *stored, p.clock->wall_now());
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->invite.addr.id, p.endpoint->address.id);
}

TEST(CodePublicationTask, FailedPublicationShowsFailedAndRetries) {
    task::Runtime runtime(task::testing::options(2));
    // Normally nothing listens on port 1 of the loopback address, so the connection is refused and
    // the publication fails quickly.
    auto publisher = std::make_shared<CodePublisher>(DirectoryClient::make("http://127.0.0.1:1").value(),
                                                     codes::CodeMode::Room);
    auto key = std::make_shared<SharedKey>();
    key->key = crypto::random_secret<32>();
    PublicationInputs in{publisher, std::make_shared<FakeEndpoint>(), key, false, codes::CodeLength::Six, std::nullopt};
    task::TaskSet tasks(runtime.executor());
    tasks.spawn(code_publication_task(std::move(in)));
    EXPECT_TRUE(eventually([&] { return code_publication_state(publisher->state()) == CodeStatus::failed(); }));
    // The published key is recorded only for a publication that succeeded, so there is none to
    // take here.
    EXPECT_FALSE(publisher->take_published_key().has_value());
    // After a failure the task keeps retrying and does not end by itself, so it has to be
    // cancelled.
    tasks.cancel_all();
}

}  // namespace
}  // namespace tolvenar::records
