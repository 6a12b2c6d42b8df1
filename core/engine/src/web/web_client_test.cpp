#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "util/http_client.h"
#include "web/abuse_report.h"
#include "web/requests.h"
#include "web/testing/maker_service_stub.h"

namespace tolvenar::web {
namespace {

using testing::MakerServiceStub;

// Gives null when the URL is refused. A fatal gtest assertion cannot be used in a function that
// returns a value, so this only records the failure and each caller must ASSERT the pointer before
// using it.
util::SharedPageEndpoint endpoint_of(const std::string& url) {
    auto page = util::normalize_page_url(url);
    EXPECT_TRUE(page);
    return page ? *page : nullptr;
}

TEST(PageClient, TheUrlPolicyAndTheRedirectsFollowed) {
    struct PolicyRow {
        const char* url;
        bool allowed;
    };
    const PolicyRow policy[] = {
        {"https://any.example:8443/x", true}, {"http://localhost:1/", true},    {"http://127.0.0.1/", true},
        {"http://[::1]:8080/", true},         {"http://LOCALHOST/", true},      {"http://pages.example/", false},
        {"http://127.0.0.2/", false},         {"ftp://pages.example/", false},  {"file:///etc/passwd", false},
        {"https://", false},
    };
    for (const PolicyRow& row : policy) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(util::url_text_allowed(row.url), row.allowed);
    }

    MakerServiceStub stub;
    const util::SharedPageEndpoint page = endpoint_of(stub.base_url());
    ASSERT_TRUE(page);
    struct LiveRow {
        const char* name;
        std::string path;
        std::optional<long> status;  // none: the request fails
        std::size_t requests;        // as the stand-in saw them
    };
    // "/salto/N" redirects down to "/salto/0", which points at "/fin". From 3 that is four
    // redirects and five requests, ending in 200; from 4 the stub also sees five requests, but the
    // last one answers with a fifth redirect, which fails the transfer. "/lejos" is different: its
    // 302 comes back as an ordinary status.
    const LiveRow live[] = {
        {"four redirects are followed", "salto/3", 200, 5},
        {"the fifth is refused", "salto/4", std::nullopt, 5},
        {"plain http on another host is not followed", "lejos", 302, 1},
    };
    for (const LiveRow& row : live) {
        SCOPED_TRACE(row.name);
        // The stub's log keeps growing over the rows, so each row counts from where the previous
        // one ended.
        const std::size_t before = stub.log().size();
        util::PageTransfer transfer;
        // The base URL ends in a slash, which is why the paths in the rows have none in front.
        transfer.url = page->url() + row.path;
        std::string body;
        transfer.on_chunk = [&body](std::string_view chunk) {
            body.append(chunk);
            return true;
        };
        auto status = util::page_transfer(page->client(), transfer);
        if (row.status) {
            ASSERT_TRUE(status) << util::transfer_failure_text(status.error());
            EXPECT_EQ(*status, *row.status);
            EXPECT_EQ(body, *row.status == 200 ? "fin" : "");  // a redirect's own body is not the answer
        } else {
            ASSERT_FALSE(status);
            EXPECT_EQ(util::transfer_failure_text(status.error()), "demasiadas redirecciones");
            // The same failure has two texts: the precise cause above, and this general one once
            // it is turned into a page error.
            EXPECT_EQ(util::page_error_text(status.error()).detail_text(), "la página de descargas no respondió bien");
        }
        EXPECT_EQ(stub.log().size() - before, row.requests);
        // The last entry is the final hop, so this also shows that a followed redirect still
        // carries the user agent.
        EXPECT_EQ(stub.log().back().user_agent, "Tolvenar/0.6.8");
    }
    // A refused redirect stays a refused answer for the callers.
    auto refused = page_get_form(*page, "lejos", std::nullopt, 100);
    // page_transfer hands back the 302 as a status, whereas page_get_form turns that same answer
    // into an error.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::DirectoryUnavailable);
}

// Gives each test a folder of its own. The process id and the test name in its path keep test
// processes that run at the same time apart, and TearDown removes it even when a fatal assertion
// ended the test early.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("descarga-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

TEST_F(Download, BoundsOfSizeDeadlineAndFolder) {
    // The deadline is 60 s plus one second for each 32,768 bytes. It counts the announced size
    // when there is one, even above the limit: 100 times 32,768 bytes gives 160 s. Without one it
    // counts the limit: 100,663,296 / 32,768 = 3,072, so 3,132 s.
    EXPECT_EQ(util::download_deadline(0, 1), std::chrono::seconds(60));
    EXPECT_EQ(util::download_deadline(32768 * 100, 1), std::chrono::seconds(160));
    EXPECT_EQ(util::download_deadline(std::nullopt, 100'663'296), std::chrono::seconds(3132));

    MakerServiceStub stub;
    constexpr std::uint64_t SIZE = 100'000;
    const std::string base = stub.base_url();
    struct Row {
        const char* name;
        std::string path;
        std::optional<std::uint64_t> announced;
        std::uint64_t limit;
        std::filesystem::path file;
        std::optional<std::string> error;  // its beginning
        bool file_exists;
    };
    const std::filesystem::path file = folder / "descargando-web.tmp";
    // An announced or declared size over the limit is refused before any file exists. A chunked
    // answer declares no length, so the excess shows only while the body is being written, and a
    // partial file stays behind. "nada" has no scripted answer, which the stub serves as 404.
    const Row rows[] = {
        {"exactly the limit", "tamano/100000", SIZE, SIZE, file, std::nullopt, true},
        {"announced one byte over", "tamano/100000", SIZE + 1, SIZE, file,
         "la descarga de la página es demasiado grande", false},
        {"declared over the limit", "tamano/100000", std::nullopt, SIZE - 1, file,
         "la descarga de la página es demasiado grande", false},
        {"chunks over the limit", "trozos/100000", std::nullopt, SIZE - 1, file,
         "la descarga de la página es demasiado grande", true},
        {"a missing folder", "tamano/10", std::nullopt, SIZE, folder / "no-hay" / "f",
         "no se pudo guardar la descarga: ", false},
        {"a status refused", "nada", std::nullopt, SIZE, file, "la página de descargas respondió 404 Not Found", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Most rows share one path, so a file left by the row before would falsify the check that
        // a refused download creates none.
        std::filesystem::remove(row.file);
        const util::PageFile page_file{base + row.path, row.announced, std::nullopt};
        auto done = util::download_page_file(page_file, row.file, row.limit);
        EXPECT_EQ(std::filesystem::exists(row.file), row.file_exists);
        if (row.error) {
            ASSERT_FALSE(done);
            EXPECT_TRUE(std::string(done.error().detail_text()).starts_with(*row.error)) << done.error().detail_text();
            // The chunk that goes over is not written.
            if (row.file_exists) {
                // An upper bound, not an exact size: the pieces the client receives need not match
                // the server's 16 KiB chunks.
                EXPECT_LE(std::filesystem::file_size(row.file), row.limit);
            }
            continue;
        }
        ASSERT_TRUE(done) << done.error().detail_text();
        EXPECT_EQ(done->bytes, SIZE);
        const std::string expected(SIZE, 'a');
        // Hashing the expected content here checks the digest reported by the download against the
        // bytes "/tamano/" is known to send.
        EXPECT_EQ(done->sha256, crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(expected.data()),
                                                         expected.size())));
        EXPECT_EQ(std::filesystem::file_size(row.file), SIZE);
    }
}

TEST(WebRequests, EachAnswerMapsToItsOutcome) {
    MakerServiceStub stub;
    const util::SharedPageEndpoint page = endpoint_of(stub.base_url());
    ASSERT_TRUE(page);
    // 128 hex digits stand for the 64 bytes of a signature; the row with 127 drops one to make it
    // malformed.
    const std::string firma(128, 'a');
    const std::string reply = R"({"texto":"t","firma":")" + firma + R"("})";
    struct Row {
        const char* name;
        int status;
        std::string body;
        bool signed_ok;     // fetch_signed_reply succeeds
        bool post_ok;       // post_json gives an answer
    };
    // Both calls get the same answer but judge it differently. post_json passes on whatever status
    // and body arrive, even a 500 with HTML, as long as the body fits in 4,096 bytes.
    // fetch_signed_reply also needs a well-formed signed document, so 4,096 spaces fit yet still
    // fail there.
    const Row rows[] = {
        {"a signed reply", 200, reply, true, true},
        {"with an extra key", 200, R"({"otra":1,"texto":"t","firma":")" + firma + R"("})", true, true},
        {"127 hex digits", 200, R"({"texto":"t","firma":")" + firma.substr(1) + R"("})", false, true},
        {"invalid UTF-8", 200, R"({"texto":"\xff","firma":")" + firma + R"("})", false, true},
        {"a server error", 500, "<html>fallo</html>", false, true},
        {"an answer of 4,096 bytes", 200, std::string(4096, ' ') , false, true},
        {"an answer of 4,097 bytes", 200, std::string(4097, ' '), false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer_path("/api/estado", row.status, row.body);
        stub.answer_path("/api/x", row.status, row.body);
        auto fetched = fetch_signed_reply(*page, "api/estado", std::pair<std::string_view, std::string_view>("id", "a b@c"));
        EXPECT_EQ(fetched.has_value(), row.signed_ok);
        if (!fetched) {
            EXPECT_EQ(fetched.error().kind(), CoreError::Kind::DirectoryUnavailable);
        }
        // Checked before the POST below, while the fetch is still the newest log entry. The value
        // is form-encoded: the space becomes a plus and the at sign %40.
        EXPECT_EQ(stub.log().back().target, "/api/estado?id=a+b%40c");
        auto posted = post_json(*page, "api/x", "{}");
        EXPECT_EQ(posted.has_value(), row.post_ok);
        if (posted) {
            EXPECT_EQ(posted->status, row.status);
        } else {
            EXPECT_EQ(posted.error().kind(), CoreError::Kind::DirectoryUnavailable);
        }
    }
}

TEST(WebRequests, AReportIsSentByteForByteAndVerifies) {
    MakerServiceStub stub;
    const util::SharedPageEndpoint page = endpoint_of(stub.base_url());
    ASSERT_TRUE(page);
    std::array<std::uint8_t, 32> seed{};
    // A fixed seed gives the same key, and so the same device id, on every run.
    seed.fill(9);
    const identity::IdentityKey identity = identity::IdentityKey::from_seed(seed);
    AbuseReport report;
    report.kind = ReportKind::CommunityMessage;
    report.reason = ReportReason::Scam;
    // The texts mix a slash, quotes, a control byte and two-byte UTF-8, so that any difference in
    // escaping changes the bytes compared below.
    report.details = "a/b \xc3\xa9 \"q\" \x01";
    report.reported_name = "An/a";
    report.reporter_name = "B\xc3\xa9";
    report.text = "t/\"\x01";
    report.image = wire::Bytes{1, 2, 3};
    report.room = std::array<std::uint8_t, 32>{};
    report.slot = 4;
    report.seal = wire::Seal{};
    report.seal->sealed.assign(112, 1);
    report.proof = ReportProof{7, wire::Bytes(64, 2)};
    report.device = identity.user_id();
    report.community = std::array<std::uint8_t, 32>{};
    ASSERT_TRUE(post_report(*page, identity, report));
    const auto logged = stub.log_of("/api/denuncias");
    ASSERT_EQ(logged.size(), 1u);
    // The stub has rebuilt the signed statement from the body it received, with the digest of
    // "datos", and verified it with the key taken from "id".
    EXPECT_TRUE(logged[0].signature_ok);
    const std::string zeros(64, '0'), id = identity::id_text(identity.user_id());
    // The inner document, written out by hand with its keys in alphabetical order. Binary fields
    // are hex, except the image, which is base64: bytes 1, 2, 3 give "AQID".
    const std::string datos =
        R"({"comunidad":")" + zeros + R"(","detalle":"a/b é \"q\" \u0001","dispositivo":")" + id +
        R"(","imagen":"AQID","motivo":"estafa","nombre":"An/a","peer":4,"prueba":{"firma":")" +
        std::string(128, '0').replace(0, 128, encoding::hex_encode(wire::Bytes(64, 2))) +
        R"(","hora":7},"quien":"Bé","sala":")" + zeros + R"(","sobre":{"cifrado":")" +
        encoding::hex_encode(wire::Bytes(112, 1)) + R"(","clave":")" + encoding::hex_encode(report.seal->chat_key) +
        R"(","efimera":")" + encoding::hex_encode(report.seal->ephemeral) +
        R"("},"texto":"t/\"\u0001","tipo":"mensaje-comunidad"})";
    const auto body = nlohmann::json::parse(logged[0].body);
    // The sending time is not known beforehand, so it is read back from the request and used to
    // rebuild the rest.
    const std::uint64_t hora = body.at("hora").get<std::uint64_t>();
    const std::string statement = report_signed_text(identity.user_id(), hora, datos);
    // Ed25519 signatures are deterministic: the same key and statement give the same 64 bytes,
    // which lets the whole body be compared as text.
    const auto signature = identity.sign(std::span(reinterpret_cast<const std::uint8_t*>(statement.data()),
                                                   statement.size()));
    // "datos" travels as a JSON string, not as a nested object, so dumping it escapes its quotes a
    // second time. The signature covers the unescaped text.
    nlohmann::json quoted = datos;
    const std::string expected = R"({"datos":)" + quoted.dump() + R"(,"firma":")" + encoding::hex_encode(signature) +
                                 R"(","hora":)" + std::to_string(hora) + R"(,"id":")" + id + R"("})";
    EXPECT_EQ(logged[0].body, expected);
    EXPECT_EQ(logged[0].content_type, "application/json");
}

TEST(WebRequests, AStalledAnswerEndsWhenItsDeadlineSaysSo) {
    MakerServiceStub stub;
    const util::SharedPageEndpoint page = endpoint_of(stub.base_url());
    ASSERT_TRUE(page);
    stub.stall("/api/estado", true);
    // Set by the helper thread and read through the stop check during the fetch, hence atomic.
    std::atomic<bool> passed{false};
    const util::StopCheck deadline = [&passed] { return passed.load(); };
    std::thread later([&] {
        // The deadline passes only once the stub has logged the request, so the fetch is cut while
        // waiting for an answer and not before it was sent. No clock is involved.
        stub.wait_for_path("/api/estado", 1);
        passed = true;
    });
    auto fetched = fetch_signed_reply(*page, "api/estado", std::nullopt, &deadline);
    // Joined before the fatal assertion, which returns from the test on failure; destroying a
    // thread that is still joinable would end the whole program.
    later.join();
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), CoreError::Kind::DirectoryUnavailable);
    stub.stall("/api/estado", false);
}

}  // namespace
}  // namespace tolvenar::web
