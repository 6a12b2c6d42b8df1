/*
 * Fixes the report's exact text, its signature and the meaning of the service's answers. The first
 * tests build reports in memory and compare the text or its parsed form. The last two go through
 * post_report against a ReportStub, which gives a set answer and keeps the bodies it received, so
 * both the outcome and what was sent can be checked.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "web/abuse_report.h"
#include "web/testing/report_stub.h"

namespace tolvenar::web {
namespace {

using Json = nlohmann::json;

// The fixed seed gives the same identity on each call, so results of separate calls can be
// compared.
identity::IdentityKey test_identity() {
    std::array<std::uint8_t, 32> seed{};
    seed.fill(7);
    return identity::IdentityKey::from_seed(seed);
}

// A view without a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(AbuseReport, AnEmptyReportSendsNullForEveryAbsentPart) {
    AbuseReport report;
    report.kind = ReportKind::Profile;
    report.reason = ReportReason::Spam;
    report.details = "   ";
    report.reported_name = "Ana";
    report.reporter_name = "Bo";
    report.slot = 3;
    // Compared as text, not parsed, so that key order and the lack of spaces are checked too. The
    // blank details give "" and not null, as that field is not optional.
    EXPECT_EQ(report_datos(report),
              R"({"comunidad":null,"detalle":"","dispositivo":null,"imagen":null,"motivo":"spam","nombre":"Ana",)"
              R"("peer":3,"prueba":null,"quien":"Bo","sala":null,"sobre":null,"texto":null,"tipo":"perfil"})");
}

TEST(AbuseReport, WellFormedPartsAreWrittenAndMalformedOnesAreNull) {
    AbuseReport report;
    report.kind = ReportKind::Text;
    report.reason = ReportReason::Harassment;
    // 400 characters with spaces around: trimmed first, then cut to 300.
    std::string details = "  ";
    // In UTF-8 "é" takes two bytes, so a cut at 300 bytes would leave only 150 of them and fail
    // the comparison below.
    for (int i = 0; i < 400; ++i) details += "é";
    report.details = details + " \n";
    report.text = "a \"quoted\" / line\n";
    report.image = wire::Bytes{0xff, 0xd8, 0xff};
    report.room = std::array<std::uint8_t, 32>{};
    report.room->fill(0xab);
    report.seal = wire::Seal{};
    report.seal->sealed.assign(112, 1);
    report.proof = ReportProof{42, wire::Bytes(64, 2)};
    report.device = test_identity().user_id();
    const Json datos = Json::parse(report_datos(report));
    std::string expected_details;
    for (int i = 0; i < 300; ++i) expected_details += "é";
    EXPECT_EQ(datos["detalle"], expected_details);
    EXPECT_EQ(datos["texto"], "a \"quoted\" / line\n");
    // The bits of ff d8 ff split into the six-bit values 63, 61, 35 and 63, which Base64 writes as
    // "/9j/".
    EXPECT_EQ(datos["imagen"], "/9j/");
    std::string room_hex;
    for (int i = 0; i < 32; ++i) room_hex += "ab";
    EXPECT_EQ(datos["sala"], room_hex);
    EXPECT_EQ(datos["sobre"]["cifrado"].get<std::string>().size(), 224u);
    EXPECT_EQ(datos["sobre"]["clave"], std::string(64, '0'));
    EXPECT_EQ(datos["prueba"]["hora"], 42);
    EXPECT_EQ(datos["prueba"]["firma"].get<std::string>().size(), 128u);
    EXPECT_EQ(datos["dispositivo"], identity::id_text(test_identity().user_id()));
    // "/" and non-ASCII go as they are; only the required characters are escaped.
    EXPECT_NE(report_datos(report).find(R"("a \"quoted\" / line\n")"), std::string::npos);

    // Each part is now one byte short and nothing else has changed, so the nulls can come only
    // from the size checks.
    report.seal->sealed.assign(111, 1);
    report.proof->signature.assign(63, 2);
    const Json short_parts = Json::parse(report_datos(report));
    EXPECT_TRUE(short_parts["sobre"].is_null());
    EXPECT_TRUE(short_parts["prueba"].is_null());
}

TEST(AbuseReport, TheBodyCarriesTheDatosTextExactlyAsSignedAndHashed) {
    const identity::IdentityKey identity = test_identity();
    AbuseReport report;
    report.kind = ReportKind::Image;
    report.reason = ReportReason::Other;
    report.reported_name = "Zoë";
    const std::string body_text = report_request_body(identity, report, 1700000000);
    const Json body = Json::parse(body_text);
    ASSERT_EQ(body.size(), 4u);
    // These nine characters show that "datos" comes first in the sorted keys and that no space
    // follows the colon.
    EXPECT_EQ(body_text.substr(0, 9), R"({"datos":)");
    // Parsing has undone the escaping, so this is the string that was hashed.
    const std::string datos = body["datos"];
    EXPECT_EQ(datos, report_datos(report));
    EXPECT_EQ(body["hora"], 1700000000);
    EXPECT_EQ(body["id"], identity::id_text(identity.user_id()));
    const std::string signed_text = report_signed_text(identity.user_id(), 1700000000, datos);
    EXPECT_EQ(signed_text, "tolvenar-denuncia/1\n" + identity::id_text(identity.user_id()) + "\n1700000000\n" +
                               encoding::hex_encode(crypto::sha256(bytes_of(datos))));
    auto signature = encoding::hex_decode(body["firma"].get<std::string>());
    ASSERT_TRUE(signature);
    // Must hold before the fixed 64-byte span is formed below, which would otherwise read past the
    // end of a shorter signature.
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(crypto::ed25519_verify(identity.user_id().bytes(), bytes_of(signed_text),
                                       std::span<const std::uint8_t, 64>(signature->data(), 64)));
    // A re-encoded "datos" (here with a space) no longer matches the digest.
    EXPECT_NE(report_signed_text(identity.user_id(), 1700000000, datos + " "), signed_text);
}

TEST(AbuseReport, EachAnswerOfTheServiceGivesItsOutcome) {
    testing::ReportStub stub;
    const identity::IdentityKey identity = test_identity();
    struct Row {
        const char* name;
        int status;
        std::string body;
        std::optional<CoreError::Kind> error;
    };
    // The size of an answer matters even where its content does not: 4096 bytes that are not JSON
    // still pass with status 200, while 4097 turn the same status into an error.
    const Row rows[] = {
        {"accepted", 200, "{}", std::nullopt},
        {"other success counts as failure", 201, "{}", CoreError::Kind::ReportFailed},
        {"rate limited", 429, "{}", CoreError::Kind::TooManyReports},
        {"server error", 500, "{}", CoreError::Kind::ReportFailed},
        {"answer of exactly the limit", 200, std::string(4096, 'x'), std::nullopt},
        {"answer above the limit", 200, std::string(4097, 'x'), CoreError::Kind::DirectoryUnavailable},
    };
    std::size_t sent = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        stub.answer(row.status, row.body);
        auto page = util::normalize_page_url(stub.base_url());
        ASSERT_TRUE(page);
        AbuseReport report;
        report.details = row.name;
        auto outcome = post_report(**page, identity, report);
        ++sent;
        if (row.error) {
            ASSERT_TRUE(outcome.is_error());
            EXPECT_EQ(outcome.error().kind(), *row.error);
        } else {
            EXPECT_FALSE(outcome.is_error());
        }
        // One request for each call, failed ones included, so a refused report is not sent again
        // by itself. It also ensures that back() below has an element.
        ASSERT_EQ(stub.bodies().size(), sent);
        // Parsed twice, as "datos" is JSON text inside a JSON string. The row's name, sent as the
        // details, ties the request to its row.
        EXPECT_EQ(Json::parse(Json::parse(stub.bodies().back())["datos"].get<std::string>())["detalle"], row.name);
        EXPECT_EQ(stub.content_types().back(), "application/json");
    }
}

TEST(AbuseReport, ANetworkFailureIsTheDirectoryError) {
    std::string closed_port;
    {
        testing::ReportStub stub;
        // The address outlives the stub, so the URL is still well formed and the failure comes
        // from the connection, not from normalize_page_url.
        closed_port = stub.base_url();
    }
    auto page = util::normalize_page_url(closed_port);
    ASSERT_TRUE(page);
    auto outcome = post_report(**page, test_identity(), AbuseReport{});
    ASSERT_TRUE(outcome.is_error());
    EXPECT_EQ(outcome.error().kind(), CoreError::Kind::DirectoryUnavailable);
}

}  // namespace
}  // namespace tolvenar::web
