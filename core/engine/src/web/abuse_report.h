// Abuse reports to the web service: one filled-in report becomes the
// identity-signed request to "api/denuncias", and its answer an outcome.
// Rooms have no server, so a report carries what the reporter saw and, when
// the room gave it, the reported member's sealed identity.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/core_error.h"
#include "identity/user_id.h"
#include "result/result.h"
#include "util/http_client.h"
#include "wire/records.h"

namespace tolvenar::web {

// What is reported; the value is the kind sent ("texto" … "mensaje-comunidad").
enum class ReportKind : std::uint8_t {
    Text = 0,
    Image = 1,
    File = 2,
    Screen = 3,
    Profile = 4,
    Community = 5,
    CommunityMessage = 6,
};

// Why; the value is the one stored and sent ("acoso" … "otro").
enum class ReportReason : std::uint8_t {
    Harassment = 0,
    Hate = 1,
    Sexual = 2,
    Violence = 3,
    Minors = 4,
    Spam = 5,
    Scam = 6,
    Impersonation = 7,
    Other = 8,
};
inline constexpr std::size_t REPORT_REASON_COUNT = 9;

std::string_view report_kind_text(ReportKind kind);
std::string_view report_reason_text(ReportReason reason);

// The reported item's own signature.
struct ReportProof {
    std::uint64_t stamp = 0;
    wire::Bytes signature;  // 64 bytes when well formed
};

struct AbuseReport {
    ReportKind kind = ReportKind::Text;
    ReportReason reason = ReportReason::Other;
    std::string details;
    std::string reported_name;
    std::string reporter_name;
    std::optional<std::string> text;
    std::optional<wire::Bytes> image;
    std::optional<std::array<std::uint8_t, 32>> room;
    std::uint16_t slot = 0;
    std::optional<wire::Seal> seal;  // sent only when `sealed` is 112 bytes
    std::optional<ReportProof> proof;
    std::optional<identity::UserId> device;
    std::optional<std::array<std::uint8_t, 32>> community;
};

// Details longer than this many characters are cut after trimming.
inline constexpr std::size_t REPORT_DETAILS_MAX_CHARS = 300;

// The report object, compact, keys in ascending byte order: the "datos" text.
std::string report_datos(const AbuseReport& report);
// The four signed lines: label, device ID text, stamp, SHA-256 of `datos`.
std::string report_signed_text(const identity::UserId& device, std::uint64_t stamp, std::string_view datos);
// The request body {datos, firma, hora, id}.
std::string report_request_body(const identity::IdentityKey& identity, const AbuseReport& report,
                                std::uint64_t stamp);

// Signs and posts one report; waits for the answer, so tasks run it on the
// blocking pool. 200 is success, 429 TooManyReports, any other status
// ReportFailed, a transport failure DirectoryUnavailable.
Result<void, CoreError> post_report(const util::PageEndpoint& page, const identity::IdentityKey& identity,
                                    const AbuseReport& report, const util::StopCheck* stop = nullptr);

}  // namespace tolvenar::web
