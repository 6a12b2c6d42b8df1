// The friend lookup against the name directory's stand-in on loopback: what
// it asks, when it asks nothing, and what each answer comes to.
#include "social/friend_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "identity/id_text.h"
#include "task/runtime.h"
#include "task/test_support.h"
#include "util/page_links.h"
#include "web/testing/usuarios_stub.h"

namespace tolvenar::social {
namespace {

using web::testing::UsuariosStub;

// Expected texts are made from the error kind instead of being written out, so these tests check
// which kind was reported and need no edit when a message is reworded.
std::string error_text(CoreError::Kind kind) { return to_text(CoreError(kind)); }

// Changes ASCII letters only: 'b' is 98, so 98 - 97 + 65 gives 66, 'B'. Digits and the bytes of
// multi-byte UTF-8 characters pass through unchanged.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

class FriendLookup : public ::testing::Test {
protected:
    // A failed ASSERT returns from SetUp before the empty optional is dereferenced, and gtest then
    // skips the test body but still runs TearDown.
    void SetUp() override {
        stub = UsuariosStub::start(USUARIOS_STUB_PATH);
        ASSERT_TRUE(stub);
        util::set_page_base_url(stub->base_url());
    }
    void TearDown() override { util::set_page_base_url(before); }

    // Runs the lookup to its end on the calling thread, so the outcome and the query it caused can
    // be checked right after the call.
    LookupOutcome look_up(const std::string& handle) { return runtime.block_on(friend_lookup_task(handle)); }

    // The query for `handle` comes next, so none went out before it.
    void expect_next_query_is_for(const std::string& handle) {
        // Only the query matters here, so a 404 with no body will do and the outcome is dropped.
        // The handle is compared as it stands, so pass one that is valid and already in the form
        // that is sent: lower case, with no @ or spaces.
        stub->set_row({handle, 404, ""});
        (void)look_up(handle);
        EXPECT_EQ(stub->next_query(), "/api/usuarios?usuario=" + handle);
    }

    // Read while the fixture is constructed, which is before SetUp replaces the address.
    std::string before = util::page_base_url();
    task::Runtime runtime{task::testing::options(2)};
    std::optional<UsuariosStub> stub;
    identity::IdentityKey someone = identity::IdentityKey::generate();
    // Derived from `someone`, so it must stay declared after it: members are initialised in
    // declaration order.
    std::string someone_text = identity::id_text(someone.user_id());
};

TEST_F(FriendLookup, EachAnswerComesToAnIdOrTheDirectorysText) {
    struct Row {
        const char* name;
        std::string typed, asked;  // the value the stand-in sees
        int status;
        std::string body;
        std::optional<std::string> error;  // none: found `someone`
    };
    const std::string unreadable = error_text(CoreError::Kind::DirectoryUnavailable);
    // Several rows carry a good id under a bad status: the status decides first, so the 404 still
    // means nobody has the handle and the 500 still means the directory is unavailable. With
    // status 200 the body must hold the id exactly once, as an "id" member or alone in an array,
    // with nothing after it but spaces. Dropping the first character of the id text leaves the 51
    // of the last but one row.
    const std::vector<Row> rows{
        {"found", "ana.b", "ana.b", 200, R"({"id":")" + someone_text + R"("})", std::nullopt},
        {"typed with an @ and capitals", "  @@Ana.B ", "ana.b", 200, R"({"id":")" + someone_text + R"("})",
         std::nullopt},
        {"an id in capitals beside another member", "bea", "bea", 200,
         R"( {"visible":true, "id":")" + upper(someone_text) + R"( "} )", std::nullopt},
        {"the id alone in an array", "bea", "bea", 200, R"([")" + someone_text + R"("])", std::nullopt},
        {"24 characters", std::string(24, 'c'), std::string(24, 'c'), 404, "",
         error_text(CoreError::Kind::HandleNotFound)},
        {"nobody has it", "nadie", "nadie", 404, R"({"id":")" + someone_text + R"("})",
         error_text(CoreError::Kind::HandleNotFound)},
        {"a server error", "bea", "bea", 500, R"({"id":")" + someone_text + R"("})", unreadable},
        {"forbidden", "bea", "bea", 403, "", unreadable},
        {"not JSON", "bea", "bea", 200, "<html></html>", unreadable},
        {"an empty body", "bea", "bea", 200, "", unreadable},
        {"an empty object", "bea", "bea", 200, "{}", unreadable},
        {"a number for the id", "bea", "bea", 200, R"({"id":5})", unreadable},
        {"the id twice", "bea", "bea", 200, R"({"id":")" + someone_text + R"(","id":")" + someone_text + R"("})",
         unreadable},
        {"text after the record", "bea", "bea", 200, R"({"id":")" + someone_text + R"("} x)", unreadable},
        {"an id of 51 characters", "bea", "bea", 200, R"({"id":")" + someone_text.substr(1) + R"("})", unreadable},
        {"a string, not a record", "bea", "bea", 200, R"(")" + someone_text + R"(")", unreadable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub->set_row({row.asked, row.status, row.body});
        const LookupOutcome outcome = look_up(row.typed);
        // Taking the query in each pass keeps queries and rows in step, and it shows the cleaned
        // handle was sent: "  @@Ana.B " goes out as "ana.b".
        EXPECT_EQ(stub->next_query(), "/api/usuarios?usuario=" + row.asked);
        if (row.error) {
            // The ASSERT ends the test before std::get could throw on the wrong alternative.
            ASSERT_TRUE(std::holds_alternative<LookupFailed>(outcome));
            EXPECT_EQ(std::get<LookupFailed>(outcome).error, *row.error);
        } else {
            ASSERT_TRUE(std::holds_alternative<LookupFound>(outcome));
            EXPECT_EQ(std::get<LookupFound>(outcome).id, someone.user_id().bytes());
        }
    }
}

TEST_F(FriendLookup, ABadNameOrARefusedAddressSendsNothing) {
    const std::string format = error_text(CoreError::Kind::HandleFormat);
    // The lengths sit just outside the accepted range: 2 and 25 characters fail here, while "bea"
    // with 3 and a name of 24 pass in the test above. The others have two separators in a row, a
    // separator at either end, a character that is not allowed, or nothing after the @.
    const std::vector<std::string> bad{"ab", std::string(25, 'c'), "a..b", "a._b", "_ab", "ab_", "a!b", "añb", "@"};
    for (const std::string& typed : bad) {
        SCOPED_TRACE(typed);
        const LookupOutcome outcome = look_up(typed);
        ASSERT_TRUE(std::holds_alternative<LookupFailed>(outcome));
        EXPECT_EQ(std::get<LookupFailed>(outcome).error, format);
    }
    // One check covers the whole loop: had a bad name been sent, its query would be read here in
    // place of "primera".
    expect_next_query_is_for("primera");

    // Plain http to a host other than the local ones: refused before any
    // request, though this mapped address would reach the stand-in.
    const std::string port = stub->base_url().substr(std::string("http://127.0.0.1:").size());
    const std::vector<std::string> refused{"http://[::ffff:127.0.0.1]:" + port, "ftp://127.0.0.1:" + port,
                                           "no address"};
    for (const std::string& base : refused) {
        SCOPED_TRACE(base);
        util::set_page_base_url(base);
        // The handle is the one that succeeds in the first test, so the failure can come only from
        // the address.
        const LookupOutcome outcome = look_up("ana.b");
        ASSERT_TRUE(std::holds_alternative<LookupFailed>(outcome));
        EXPECT_EQ(std::get<LookupFailed>(outcome).error, error_text(CoreError::Kind::DirectoryUnavailable));
    }
    util::set_page_base_url(stub->base_url());
    expect_next_query_is_for("segunda");
}

// The events carry the handle as given, and each asks for a frame.
TEST_F(FriendLookup, TheTasksReportTheirHandleAndOutcome) {
    // The row is set for "ana.b" although the task is given "@Ana.B": the request uses the cleaned
    // form, and the event keeps the typed one.
    stub->set_row({"ana.b", 200, R"({"id":")" + someone_text + R"("})"});
    auto [sender, receiver] = task::make_unbounded_channel<SocialEvent>();
    auto context = std::make_shared<gui::GuiContext>([] {});
    runtime.block_on(friend_found_task(sender, "@Ana.B", context));
    EXPECT_TRUE(context->next_deadline());
    // block_on has returned, so the event must already be in the channel and no waiting is needed.
    auto found = receiver.try_recv();
    ASSERT_TRUE(found && std::holds_alternative<social_event::FriendFound>(*found));
    const auto& result = std::get<social_event::FriendFound>(*found);
    EXPECT_EQ(result.handle, "@Ana.B");
    ASSERT_TRUE(std::holds_alternative<LookupFound>(result.outcome));
    EXPECT_EQ(std::get<LookupFound>(result.outcome).id, someone.user_id().bytes());

    // A value other than the default, so an event that failed to carry the id along would not
    // compare equal.
    const UserId friend_id{7};
    // This test sets no row for "nadie", and the lookup is expected to end as HandleNotFound.
    runtime.block_on(friend_handle_task(sender, context, "nadie", friend_id));
    auto checked = receiver.try_recv();
    ASSERT_TRUE(checked && std::holds_alternative<social_event::HandleResult>(*checked));
    const auto& handle = std::get<social_event::HandleResult>(*checked);
    EXPECT_EQ(handle.handle, "nadie");
    EXPECT_EQ(handle.friend_id, friend_id);
    ASSERT_TRUE(std::holds_alternative<LookupFailed>(handle.outcome));
    EXPECT_EQ(std::get<LookupFailed>(handle.outcome).error, error_text(CoreError::Kind::HandleNotFound));
    // Both events have been taken, so this shows that each task sent exactly one.
    EXPECT_FALSE(receiver.try_recv());

    // With the screen gone the task ends quietly.
    receiver = task::Receiver<SocialEvent>();
    // The sender is still alive but its receiving end was destroyed by the assignment above. There
    // is nothing to assert: the test passes if block_on returns without an exception.
    runtime.block_on(friend_found_task(sender, "ana.b", context));
}

}  // namespace
}  // namespace tolvenar::social
