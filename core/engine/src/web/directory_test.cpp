// The name directory's lookup request against its stand-in on loopback: the
// query as it goes out, the answer as it comes back, and the bound on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/ed25519.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "util/http_client.h"
#include "util/page_links.h"
#include "util/stamp.h"
#include "util/strict_json.h"
#include "web/directory.h"
#include "web/requests.h"
#include "web/testing/usuarios_stub.h"

namespace tolvenar::web {
namespace {

using testing::UsuariosStub;

// Each row runs one text through form_urlencoded, the encoder that with_query_pair applies to both
// the key and the value. The third row holds characters that would otherwise end or split a query
// pair. "ñ" is two bytes in UTF-8, so it becomes two escapes, and an empty text stays empty.
TEST(NameDirectory, FormEncodingKeepsOnlyTheUnreservedBytes) {
    struct Row {
        std::string text, encoded;
    };
    const std::vector<Row> rows{
        {"ana.b_9-*", "ana.b_9-*"},
        {"a b@c", "a+b%40c"},
        {"&=?#+%/", "%26%3D%3F%23%2B%25%2F"},
        {"ñ", "%C3%B1"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(form_urlencoded(row.text), row.encoded);
    }
}

// The pair joins the address's own query with "&", or starts one with "?";
// the status and body come back unjudged.
TEST(NameDirectory, TheQueryPairJoinsTheAddressAndTheAnswerComesBackWhole) {
    auto stub = UsuariosStub::start(USUARIOS_STUB_PATH,
                                    {{"a b@c", 200, R"({"id":"x"})"}, {"bo", 500, "<html>fallo</html>"}});
    ASSERT_TRUE(stub);
    struct Row {
        const char* name;
        std::string path, value, target;
        std::uint16_t status;
        std::string body;
    };
    const std::vector<Row> rows{
        {"no query yet", "api/usuarios", "a b@c", "/api/usuarios?usuario=a+b%40c", 200, R"({"id":"x"})"},
        {"a query of its own", "api/usuarios?v=2", "a b@c", "/api/usuarios?v=2&usuario=a+b%40c", 200,
         R"({"id":"x"})"},
        {"a server error", "api/usuarios", "bo", "/api/usuarios?usuario=bo", 500, "<html>fallo</html>"},
        {"nobody", "api/usuarios", "nadie", "/api/usuarios?usuario=nadie", 404, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto page = util::normalize_page_url(stub->base_url());
        ASSERT_TRUE(page);
        // The row's path goes into the endpoint's address itself, so the lookup has only the query
        // pair to add. The second row's path already ends in "?v=2", which is what calls for "&"
        // in place of "?".
        auto at_path = (*page)->at((*page)->url() + row.path);
        auto answer = handle_lookup_request(*at_path, "usuario", row.value);
        ASSERT_TRUE(answer) << to_text(answer.error());
        EXPECT_EQ(answer->status, row.status);
        EXPECT_EQ(answer->body, row.body);
        // Compared in its encoded form: the space of "a b@c" goes out as "+" and the "@" as "%40".
        EXPECT_EQ(stub->next_query(), row.target);
    }
}

TEST(NameDirectory, AnAnswerPastItsBoundOrNoServerAtAllIsTheDirectoryDown) {
    const std::string longest(LOOKUP_ANSWER_MAX_BYTES, 'a');
    // The two answers lie on either side of the bound: "justo" gives exactly
    // LOOKUP_ANSWER_MAX_BYTES (4096) bytes and must arrive whole, "largo" gives 4097 and must fail
    // although its status is 200.
    auto stub =
        UsuariosStub::start(USUARIOS_STUB_PATH, {{"justo", 200, longest}, {"largo", 200, longest + "a"}});
    ASSERT_TRUE(stub);
    auto page = util::normalize_page_url(stub->base_url() + "api/usuarios");
    ASSERT_TRUE(page);
    auto kept = handle_lookup_request(**page, "usuario", "justo");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, longest);
    auto cut = handle_lookup_request(**page, "usuario", "largo");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), CoreError::Kind::DirectoryUnavailable);

    // The port is free again once the stand-in is gone.
    const std::string gone = stub->base_url();
    stub.reset();
    auto closed = util::normalize_page_url(gone);
    ASSERT_TRUE(closed);
    auto refused = handle_lookup_request(**closed, "usuario", "ana");
    // With nobody listening there is no status to hand back, so this is an error, unlike the 404
    // and 500 answers of the test before. It has the same kind as the answer that ran too long.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::DirectoryUnavailable);
}

// Covers the accepted shapes (null, object, pair) and the ways an object can fail: a missing
// member, a repeated one, or one of the wrong type. Members may come in either order, and the
// unknown "otro" is skipped.
TEST(NameDirectory, HeldHandleValues) {
    struct Row {
        const char* name;
        const char* json;
        // Tells apart two rows that both carry std::nullopt in `held`: for "null" it is the
        // expected value, while for an unreadable row it is only a filler that is not compared.
        bool readable;
        std::optional<HeldHandle> held;
    };
    const std::vector<Row> rows{
        {"null: no name", "null", true, std::nullopt},
        {"a name", R"({"usuario":"ana","visible":true})", true, HeldHandle{"ana", true}},
        {"a hidden name", R"({"visible":false,"usuario":"ana","otro":1})", true, HeldHandle{"ana", false}},
        {"a pair", R"(["ana",true])", true, HeldHandle{"ana", true}},
        {"no name held", R"({"usuario":null,"visible":false})", true, HeldHandle{std::nullopt, false}},
        {"visible missing", R"({"usuario":"ana"})", false, std::nullopt},
        {"given twice", R"({"usuario":"ana","usuario":"bo","visible":true})", false, std::nullopt},
        {"visible as a number", R"({"usuario":"ana","visible":1})", false, std::nullopt},
        {"a number for the name", R"({"usuario":5,"visible":true})", false, std::nullopt},
        {"a text", R"("ana")", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto tree = util::parse_json_tree(row.json);
        // Asserted for the unreadable rows too, so their JSON has to parse. The repeated "usuario"
        // therefore reaches read_held_handle, and it is that function which must refuse it.
        ASSERT_TRUE(tree);
        auto held = read_held_handle(*tree);
        // Has to be a fatal check, since the comparison below dereferences `held` whenever the row
        // is readable.
        ASSERT_EQ(held.has_value(), row.readable);
        if (row.readable) {
            // Compares the optional as a whole, so no record at all ("null") and a record whose
            // name is null remain two different results.
            EXPECT_EQ(*held, row.held);
        }
    }
}

// The six signed lines, rebuilt by the stand-in from the body and checked
// against the device's key; visible and "quitar" as their own rows.
TEST(NameDirectory, HandleActionsAreSignedAndRefusalsNameThemselves) {
    auto stub = UsuariosStub::start(USUARIOS_STUB_PATH);
    ASSERT_TRUE(stub);
    const identity::IdentityKey key = identity::IdentityKey::generate();
    const std::string id = identity::id_text(key.user_id());

    // The body and the statement are built from the same action, key and stamp, so one set of
    // values can be checked in both.
    const std::string body = handle_action_body(key, {HANDLE_ACTION_RESERVE, "ana_b", false}, 1'800'000'000);
    const std::string statement = handle_action_statement({HANDLE_ACTION_RESERVE, "ana_b", false}, key.user_id(),
                                                          1'800'000'000);
    EXPECT_EQ(statement, "tolvenar-usuario/1\nreservar\nana_b\n0\n" + id + "\n1800000000");
    // The signature depends on the key generated for this run, so the body is checked on both
    // sides of it: the text before "firma" here, and the text from "hora" to the closing brace
    // next. Together they also fix the member order, which is ascending by key.
    EXPECT_EQ(body.substr(0, body.find("\"firma\"")), R"({"accion":"reservar",)");
    EXPECT_NE(body.find(R"("hora":1800000000,"id":")" + id + R"(","usuario":"ana_b","visible":false})"),
              std::string::npos);
    // Removing a name leaves its line empty but does not drop it, hence the two line feeds in a
    // row. The statement keeps its six lines for both actions.
    EXPECT_EQ(handle_action_statement({HANDLE_ACTION_REMOVE, "", false}, key.user_id(), 5),
              "tolvenar-usuario/1\nquitar\n\n0\n" + id + "\n5");

    struct Row {
        const char* name;
        HandleAction action;
        int status;
        std::string answer;
        // None when the post must succeed. The third row shows that the status decides first:
        // "ocupado" in a 200 answer is no refusal, while the same body under 409 is HandleTaken.
        std::optional<CoreError::Kind> error;
    };
    const std::vector<Row> rows{
        {"reserved, visible", {HANDLE_ACTION_RESERVE, "ana_b", true}, 200, "{}", std::nullopt},
        {"any 2xx, whatever it says", {HANDLE_ACTION_RESERVE, "ana_b", true}, 204, "", std::nullopt},
        {"a 200 that names a refusal", {HANDLE_ACTION_REMOVE, "", false}, 200, R"({"error":"ocupado"})",
         std::nullopt},
        {"taken", {HANDLE_ACTION_RESERVE, "ana_b", false}, 409, R"({"error":"ocupado"})",
         CoreError::Kind::HandleTaken},
        {"bad form", {HANDLE_ACTION_RESERVE, "ana_b", false}, 400, R"({"error":"formato","x":1})",
         CoreError::Kind::HandleFormat},
        {"reserved by the service", {HANDLE_ACTION_RESERVE, "ana_b", false}, 403, R"({"error":"reservado"})",
         CoreError::Kind::HandleReserved},
        {"another refusal", {HANDLE_ACTION_RESERVE, "ana_b", false}, 409, R"({"error":"otro"})",
         CoreError::Kind::DirectoryUnavailable},
        {"a server page", {HANDLE_ACTION_RESERVE, "ana_b", false}, 500, "<html>fallo</html>",
         CoreError::Kind::DirectoryUnavailable},
    };
    // Starts at 0 so that the first row's stamp passes as well. It lives outside the loop because
    // the rule spans separate posts: a clock read in whole seconds would repeat between rows and
    // fail the comparison.
    std::uint64_t last_stamp = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the post, which blocks until it has its answer.
        stub->answer("/api/usuarios", row.status, row.answer);
        util::set_page_base_url(stub->base_url());
        auto directory = util::usuarios_api_url();
        ASSERT_TRUE(directory);
        auto posted = post_handle_action(**directory, key, row.action);
        EXPECT_EQ(posted.has_value(), !row.error);
        if (row.error && !posted) {
            EXPECT_EQ(posted.error().kind(), *row.error);
        }
        auto request = stub->next_request();
        ASSERT_TRUE(request);
        EXPECT_EQ(request->method, "POST");
        EXPECT_EQ(request->target, "/api/usuarios");
        EXPECT_EQ(request->check, "firmada");
        EXPECT_EQ(request->content_type, "application/json");
        auto sent = util::parse_json_strict(request->body);
        ASSERT_TRUE(sent);
        // The members are read back from the JSON as it was sent, so for "quitar" this also shows
        // that an empty name and a false "visible" are written out and not left off.
        EXPECT_EQ((*sent)["accion"], row.action.action);
        EXPECT_EQ((*sent)["usuario"], row.action.name);
        EXPECT_EQ((*sent)["visible"], row.action.visible);
        const std::uint64_t stamp = (*sent)["hora"];
        EXPECT_GT(stamp, last_stamp);  // strictly rising, several in one second
        last_stamp = stamp;
    }
}

}  // namespace
}  // namespace tolvenar::web
