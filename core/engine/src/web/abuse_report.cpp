#include "web/abuse_report.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "crypto/sha256.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "identity/id_text.h"
#include "text/text_rules.h"
#include "util/stamp.h"
#include "web/requests.h"

namespace tolvenar::web {

namespace {

// A sorted map keeps the keys in ascending byte order whatever the order of
// insertion, as the signed digest of "datos" needs.
using Json = nlohmann::json;

constexpr std::string_view REPORT_LABEL = "tolvenar-denuncia/1";
constexpr std::string_view REPORT_PATH = "api/denuncias";
constexpr std::size_t SEALED_BYTES = 112;
constexpr std::size_t SIGNATURE_BYTES = 64;

Json optional_hex(const std::optional<std::array<std::uint8_t, 32>>& bytes) {
    if (!bytes) return nullptr;
    return encoding::hex_encode(*bytes);
}

Json seal_object(const std::optional<wire::Seal>& seal) {
    if (!seal || seal->sealed.size() != SEALED_BYTES) return nullptr;
    return Json{{"cifrado", encoding::hex_encode(seal->sealed)},
                {"clave", encoding::hex_encode(seal->chat_key)},
                {"efimera", encoding::hex_encode(seal->ephemeral)}};
}

Json proof_object(const std::optional<ReportProof>& proof) {
    if (!proof || proof->signature.size() != SIGNATURE_BYTES) return nullptr;
    return Json{{"firma", encoding::hex_encode(proof->signature)}, {"hora", proof->stamp}};
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (body->size() + n > POST_ANSWER_MAX_BYTES) return 0;  // aborts the transfer
    body->append(data, n);
    return n;
}

}  // namespace

std::string_view report_kind_text(ReportKind kind) {
    switch (kind) {
    case ReportKind::Text: return "texto";
    case ReportKind::Image: return "imagen";
    case ReportKind::File: return "archivo";
    case ReportKind::Screen: return "pantalla";
    case ReportKind::Profile: return "perfil";
    case ReportKind::Community: return "comunidad";
    case ReportKind::CommunityMessage: return "mensaje-comunidad";
    }
    return "texto";
}

std::string_view report_reason_text(ReportReason reason) {
    switch (reason) {
    case ReportReason::Harassment: return "acoso";
    case ReportReason::Hate: return "odio";
    case ReportReason::Sexual: return "sexual";
    case ReportReason::Violence: return "violencia";
    case ReportReason::Minors: return "menores";
    case ReportReason::Spam: return "spam";
    case ReportReason::Scam: return "estafa";
    case ReportReason::Impersonation: return "suplantacion";
    case ReportReason::Other: return "otro";
    }
    return "otro";
}

std::string report_datos(const AbuseReport& report) {
    Json datos = Json::object();
    datos["comunidad"] = optional_hex(report.community);
    datos["detalle"] = text::cut_chars(text::trim_white_space(report.details), REPORT_DETAILS_MAX_CHARS);
    datos["dispositivo"] = report.device ? Json(identity::id_text(*report.device)) : Json(nullptr);
    datos["imagen"] = report.image ? Json(encoding::base64_encode(*report.image)) : Json(nullptr);
    datos["motivo"] = report_reason_text(report.reason);
    datos["nombre"] = report.reported_name;
    datos["peer"] = report.slot;
    datos["prueba"] = proof_object(report.proof);
    datos["quien"] = report.reporter_name;
    datos["sala"] = optional_hex(report.room);
    datos["sobre"] = seal_object(report.seal);
    datos["texto"] = report.text ? Json(*report.text) : Json(nullptr);
    datos["tipo"] = report_kind_text(report.kind);
    return compact_json(datos);
}

std::string report_signed_text(const identity::UserId& device, std::uint64_t stamp, std::string_view datos) {
    const auto digest = crypto::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(datos.data()), datos.size()));
    std::string text(REPORT_LABEL);
    text += '\n';
    text += identity::id_text(device);
    text += '\n';
    text += std::to_string(stamp);
    text += '\n';
    text += encoding::hex_encode(digest);
    return text;
}

std::string report_request_body(const identity::IdentityKey& identity, const AbuseReport& report,
                                std::uint64_t stamp) {
    const std::string datos = report_datos(report);
    const std::string signed_text = report_signed_text(identity.user_id(), stamp, datos);
    Json body = Json::object();
    body["datos"] = datos;
    body["firma"] = statement_signature_hex(identity, signed_text);
    body["hora"] = stamp;
    body["id"] = identity::id_text(identity.user_id());
    return compact_json(body);
}

Result<PostAnswer, CoreError> post_json(util::PageUrl& page, std::string_view path, std::string_view body) {
    const CoreError unavailable(CoreError::Kind::DirectoryUnavailable);
    // The page address ends in "/" and has no query or fragment, so a plain
    // relative path resolves by appending it.
    const std::string url = page.url + std::string(path);
    CURL* h = page.client.handle();
    if (h == nullptr) return fail(unavailable);
    std::string answer;
    struct curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "content-type: application/json");
    // Bodies above 1 KiB would otherwise wait for "100 Continue".
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    // A request that connects and then stalls ends within the web waits
    // of the rest of the program.
    curl_easy_setopt(h, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (code != CURLE_OK) return fail(unavailable);
    return PostAnswer{static_cast<std::uint16_t>(status), text::encode_chars(text::decode_chars(answer))};
}

Result<void, CoreError> post_report(util::PageUrl& page, const identity::IdentityKey& identity,
                                    const AbuseReport& report) {
    const std::string body = report_request_body(identity, report, util::take_stamp());
    auto answer = TRY(post_json(page, REPORT_PATH, body));
    if (answer.status == 200) return {};
    if (answer.status == 429) return fail(CoreError(CoreError::Kind::TooManyReports));
    return fail(CoreError(CoreError::Kind::ReportFailed));
}

}  // namespace tolvenar::web
