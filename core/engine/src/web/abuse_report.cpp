/*
 * Turns one report into the JSON text "datos", signs a statement that holds its SHA-256 digest,
 * and wraps both in the body that post_report sends. The text is built once and the same string is
 * hashed and sent, since a second serialization differing by one byte would break the match with
 * the signature. Parts that are absent or of the wrong size become null instead of errors, so
 * every report has the same keys.
 */
#include "web/abuse_report.h"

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
// Both sizes are exact, not upper limits. Hex doubles them: 112 bytes become 224 characters and 64
// become 128.
constexpr std::size_t SEALED_BYTES = 112;
constexpr std::size_t SIGNATURE_BYTES = 64;

Json optional_hex(const std::optional<std::array<std::uint8_t, 32>>& bytes) {
    if (!bytes) return nullptr;
    return encoding::hex_encode(*bytes);
}

Json seal_object(const std::optional<wire::Seal>& seal) {
    // A seal of 111 bytes is treated like a missing one: the report still goes out, with null in
    // its place.
    if (!seal || seal->sealed.size() != SEALED_BYTES) return nullptr;
    return Json{{"cifrado", encoding::hex_encode(seal->sealed)},
                {"clave", encoding::hex_encode(seal->chat_key)},
                {"efimera", encoding::hex_encode(seal->ephemeral)}};
}

Json proof_object(const std::optional<ReportProof>& proof) {
    // The stamp goes with its signature or not at all.
    if (!proof || proof->signature.size() != SIGNATURE_BYTES) return nullptr;
    return Json{{"firma", encoding::hex_encode(proof->signature)}, {"hora", proof->stamp}};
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
    // Reached only by a value outside the enumerators, such as one cast from a number. Without a
    // default case, compilers can warn when a new kind has no text.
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
    // Trimming comes first, so that white space at the ends does not use up the 300 characters.
    datos["detalle"] = text::cut_chars(text::trim_white_space(report.details), REPORT_DETAILS_MAX_CHARS);
    // Both branches are made Json explicitly because the conditional operator needs one common
    // type.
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
    // The digest ties the signature to the exact bytes of the text while keeping the signed
    // statement short.
    const auto digest = crypto::sha256(
        std::span(reinterpret_cast<const std::uint8_t*>(datos.data()), datos.size()));
    std::string text(REPORT_LABEL);
    text += '\n';
    text += identity::id_text(device);
    text += '\n';
    text += std::to_string(stamp);
    text += '\n';
    // The last line has no newline after it; adding one would change the signed bytes.
    text += encoding::hex_encode(digest);
    return text;
}

std::string report_request_body(const identity::IdentityKey& identity, const AbuseReport& report,
                                std::uint64_t stamp) {
    const std::string datos = report_datos(report);
    const std::string signed_text = report_signed_text(identity.user_id(), stamp, datos);
    Json body = Json::object();
    // Stored as a string, not as a nested object: once unescaped, the receiver holds the very
    // bytes that were hashed, whatever its own JSON writer would do.
    body["datos"] = datos;
    body["firma"] = statement_signature_hex(identity, signed_text);
    body["hora"] = stamp;
    body["id"] = identity::id_text(identity.user_id());
    return compact_json(body);
}

Result<void, CoreError> post_report(const util::PageEndpoint& page, const identity::IdentityKey& identity,
                                    const AbuseReport& report, const util::StopCheck* stop) {
    // One stamp serves both the signed text and "hora", so the two agree.
    const std::string body = report_request_body(identity, report, util::take_stamp());
    auto answer = TRY(post_json(page, REPORT_PATH, body, stop));
    // Only 200 is success; a 201 ends as ReportFailed. Transport errors have already returned
    // through TRY.
    if (answer.status == 200) return {};
    if (answer.status == 429) return fail(CoreError(CoreError::Kind::TooManyReports));
    return fail(CoreError(CoreError::Kind::ReportFailed));
}

}  // namespace tolvenar::web
