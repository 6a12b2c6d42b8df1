// The name directory's lookup request against its stand-in on loopback: the
// query as it goes out, the answer as it comes back, and the bound on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/http_client.h"
#include "web/directory.h"
#include "web/testing/usuarios_stub.h"

namespace tolvenar::web {
namespace {

using testing::UsuariosStub;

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
        page->url += row.path;
        auto answer = handle_lookup_request(*page, "usuario", row.value);
        ASSERT_TRUE(answer) << to_text(answer.error());
        EXPECT_EQ(answer->status, row.status);
        EXPECT_EQ(answer->body, row.body);
        EXPECT_EQ(stub->next_query(), row.target);
    }
}

TEST(NameDirectory, AnAnswerPastItsBoundOrNoServerAtAllIsTheDirectoryDown) {
    const std::string longest(LOOKUP_ANSWER_MAX_BYTES, 'a');
    auto stub =
        UsuariosStub::start(USUARIOS_STUB_PATH, {{"justo", 200, longest}, {"largo", 200, longest + "a"}});
    ASSERT_TRUE(stub);
    auto page = util::normalize_page_url(stub->base_url() + "api/usuarios");
    ASSERT_TRUE(page);
    auto kept = handle_lookup_request(*page, "usuario", "justo");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, longest);
    auto cut = handle_lookup_request(*page, "usuario", "largo");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), CoreError::Kind::DirectoryUnavailable);

    // The port is free again once the stand-in is gone.
    const std::string gone = stub->base_url();
    stub.reset();
    auto closed = util::normalize_page_url(gone);
    ASSERT_TRUE(closed);
    auto refused = handle_lookup_request(*closed, "usuario", "ana");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::DirectoryUnavailable);
}

}  // namespace
}  // namespace tolvenar::web
