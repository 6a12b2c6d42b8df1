// The phone-link code on a manual clock: renewals, expiry by identity,
// withdrawal of a retired code's record, and pairing once per code.
#include "pairing/link_code.h"

#include <gtest/gtest.h>

#include "codes/code_key.h"
#include "pairing/test_support.h"
#include "protocol/connection_binding.h"
#include "protocol/room_auth.h"
#include "records/code_record.h"

namespace tolvenar::pairing {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using records::CodeStatus;

// Runs a computer's listener and a phone's in one process, with timers on a manual clock. Members
// are built in declaration order and depend on it: the runtime takes the clock, and both listeners
// need the runtime and the servers already there.
class LinkCode : public ::testing::Test {
protected:
    void TearDown() override {
        tasks.cancel_all();
    }

    // A renewal and, once it is published, its code text.
    std::string renew_and_publish() {
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. On
        // failure the text stays empty, so callers check for that.
        EXPECT_TRUE(renew_link_code(handle).has_value());
        std::string code;
        EXPECT_TRUE(eventually([&] {
            // The renewal has already replaced the secret and the slot when it returns, so a Ready
            // seen here belongs to the new code, not to the one before.
            const CodeStatus status = current_link_code(*handle);
            if (status.kind != CodeStatus::Kind::Ready) return false;
            code = status.code;
            return true;
        }));
        return code;
    }

    // Two levels of optional, both of which must be filled for a usable record; the helper below
    // takes either one being empty as gone. The time comes from the manual clock, so advancing it
    // also moves the time the lookup works with.
    std::optional<std::optional<PhoneView>> record_of(const std::string& code) {
        return phone_view_of(servers.directory.client(), code, clock->wall_now());
    }

    bool withdrawn_or_never_published(const std::string& code) {
        auto record = record_of(code);
        return !record || !record->has_value();
    }

    // A phone that knows the record's content asks to pair.
    std::optional<wire::LinkReply> pair(const PhoneView& view, const std::string& device) {
        // The secret is cloned so that the same view can be used for a second attempt.
        return runtime.block_on(pair_phone(phone, view.addr, view.secret.clone(), device));
    }

    LinkServers servers;
    std::shared_ptr<task::ManualClock> clock = std::make_shared<task::ManualClock>(std::chrono::system_clock::now());
    task::Runtime runtime{task::testing::options(3, clock)};
    task::TaskSet tasks{runtime.executor()};
    identity::IdentityKey pc_identity = identity::IdentityKey::generate();
    std::shared_ptr<LinkHandle> handle = listen(runtime, inputs_for(pc_identity, "Portátil"));
    std::shared_ptr<LinkHandle> phone = listen(runtime, inputs_for(identity::IdentityKey::generate(), "Teléfono"));
};

TEST_F(LinkCode, RenewingRetiresTheOldCodeAndEmptiesItsRecord) {
    ASSERT_TRUE(handle && phone);
    const std::string first = renew_and_publish();
    ASSERT_FALSE(first.empty());
    ASSERT_TRUE(record_of(first).has_value() && record_of(first)->has_value());

    const std::string second = renew_and_publish();
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // Polled, since renewing only spawns the withdrawal on the detached tasks and returns without
    // waiting for it.
    EXPECT_TRUE(eventually([&] { return withdrawn_or_never_published(first); }));
    auto record = record_of(second);
    ASSERT_TRUE(record.has_value() && record->has_value());

    // Two renewals at once, the first one's publication still under way.
    ASSERT_TRUE(renew_link_code(handle).has_value());
    const std::string third = renew_and_publish();
    EXPECT_EQ(current_link_code(*handle), CodeStatus::ready(third));
    // The unwaited renewal took the second code's slot and spawned its withdrawal; the third
    // renewal must not undo that.
    EXPECT_TRUE(eventually([&] { return withdrawn_or_never_published(second); }));
    {
        std::lock_guard lock(handle->code_mutex);
        EXPECT_TRUE(handle->code.has_value());
    }
}

TEST_F(LinkCode, PairsOncePerCode) {
    ASSERT_TRUE(handle && phone);
    const std::string code = renew_and_publish();
    // Read before pairing, so the view kept here still carries the right address and secret when
    // it is tried again below.
    auto record = record_of(code);
    ASSERT_TRUE(record.has_value() && record->has_value());

    auto paired = pair(**record, "Pixel\n de Ana");
    ASSERT_TRUE(paired.has_value());
    const auto* answer = std::get_if<wire::link::Paired>(&*paired);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->name, "Portátil");
    EXPECT_EQ(current_link_code(*handle), CodeStatus::none());
    auto events = drain_events(*handle);
    ASSERT_EQ(events.size(), 1u);
    const auto* linked = std::get_if<link_event::DeviceLinked>(&events[0]);
    ASSERT_NE(linked, nullptr);
    // The newline is removed from the name the phone sent and the space after it stays: "Pixel\n
    // de Ana" becomes "Pixel de Ana".
    EXPECT_EQ(linked->device_name, "Pixel de Ana");
    EXPECT_EQ(linked->peer, phone->endpoint->id());

    // Same address and same secret as the attempt that succeeded, so the refusal comes from the
    // code being used up.
    auto again = pair(**record, "Otro");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(std::holds_alternative<wire::link::Denied>(*again));

    // A wrong secret never pairs.
    ASSERT_TRUE(renew_link_code(handle).has_value());
    // The address is the real one and a renewed code is active, so the request reaches the
    // listener and is refused for its secret alone.
    PhoneView guessed{(*record)->addr, SecretArray<32>()};
    auto wrong = pair(guessed, "Intruso");
    ASSERT_TRUE(wrong.has_value());
    EXPECT_TRUE(std::holds_alternative<wire::link::Denied>(*wrong));
}

TEST_F(LinkCode, ExpiresAfterTenMinutesCountedFromItsOwnRenewal) {
    ASSERT_TRUE(handle && phone);
    const std::string first = renew_and_publish();
    // The expiry task starts its sleep on a runtime thread. If the clock moved before that, the
    // ten minutes would count from a later moment and the sums below would be off.
    wait_for_code_life(*clock);
    auto first_record = record_of(first);
    ASSERT_TRUE(first_record.has_value() && first_record->has_value());

    // Five minutes later a new code: the first one's expiry leaves it alone.
    clock->advance(LINK_CODE_LIFE / 2);
    const std::string second = renew_and_publish();
    wait_for_code_life(*clock);
    // The clock passes each republication of the second code (240 s and
    // 480 s after its start) only once it has landed; the first code's
    // expiry falls 300 s after the start.
    advance_to_republication(*clock, servers.directory.client(), second, CODE_REPUBLISHED_EVERY);
    // 300 - 240 = 60 s more brings the clock to 300 s after the second renewal and 600 s after the
    // first, when the first code's expiry is due. That task finds another secret in the state and
    // leaves it.
    clock->advance(LINK_CODE_LIFE / 2 - CODE_REPUBLISHED_EVERY);
    EXPECT_EQ(current_link_code(*handle), CodeStatus::ready(second));
    // Read while the code is still active, to serve for the late attempt below.
    auto second_record = record_of(second);
    ASSERT_TRUE(second_record.has_value() && second_record->has_value());

    // 2 * 240 - 300 = 180 s on, which is 480 s after the second renewal.
    advance_to_republication(*clock, servers.directory.client(), second,
                             2 * CODE_REPUBLISHED_EVERY - LINK_CODE_LIFE / 2);
    // The last 600 - 480 = 120 s complete the second code's own ten minutes, 900 s after the first
    // renewal.
    clock->advance(LINK_CODE_LIFE - 2 * CODE_REPUBLISHED_EVERY);
    EXPECT_EQ(current_link_code(*handle), CodeStatus::none());
    // A phone that read the record in time is still refused.
    auto late = pair(**second_record, "Tarde");
    ASSERT_TRUE(late.has_value());
    EXPECT_TRUE(std::holds_alternative<wire::link::Denied>(*late));
    // Polled, because the expiry task clears the secret before it starts to withdraw the record.
    EXPECT_TRUE(eventually([&] { return withdrawn_or_never_published(second); }));
}

TEST_F(LinkCode, StoppingWithoutACodeOnlyClearsTheSecret) {
    ASSERT_TRUE(handle && phone);
    // With an empty slot the coroutine ends before it publishes anything.
    runtime.block_on(stop_link_code(handle));
    EXPECT_EQ(current_link_code(*handle), CodeStatus::none());
    const std::string code = renew_and_publish();
    runtime.block_on(stop_link_code(handle));
    EXPECT_EQ(current_link_code(*handle), CodeStatus::none());
    // Checked once, without polling: stopping awaits the withdrawal, so block_on returns only
    // after that attempt has ended.
    EXPECT_TRUE(withdrawn_or_never_published(code));
    std::lock_guard lock(handle->code_mutex);
    // Stopping empties the slot as well, which the status alone would not show, since a missing
    // secret is enough for none.
    EXPECT_FALSE(handle->code.has_value());
}

}  // namespace
}  // namespace tolvenar::pairing
