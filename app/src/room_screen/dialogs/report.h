// Reporting a member, a chat line, a picture, a file, a screen or a profile
// to the maker's web service. The room keeps at most one report in
// progress; the report window shows it and a task posts it.
#pragma once

#include "room_screen/dialogs/report_records.h"
#include "room_screen/screen_state.h"
#include "web/abuse_report.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace tolvenar::room_screen {

// Opens (or replaces) the report window; nobody reports themselves. A
// screen target asks its sharer for a key frame at once.
void open_report_dialog(RoomScreenState& state, std::uint16_t slot, std::string name, ReportTarget target);

// The target of a chat picture: its bytes, proof and room key.
ReportTarget image_report_target(const ChatImage& image);

// A frame of a watched screen as it is shown: the capture of a report
// waiting on that screen.
void offer_report_capture(RoomScreenState& state, std::uint16_t slot, const gui::Picture& frame);

// How long a screen capture waits for its first frame.
inline constexpr std::chrono::seconds REPORT_CAPTURE_LIMIT{6};

// The first 400 characters, "…" appended when anything was cut.
std::string report_text_quote(std::string_view text);

// The room key a report is bound to and the member's seal under it.
struct SealLookup {
    std::optional<SecretArray<32>> room_key;
    std::optional<wire::Seal> seal;
};
SealLookup report_seal_lookup(const RoomScreenState& state, std::uint16_t slot, const ReportTarget& target);

// Normalises the page address and posts the report on the blocking pool,
// as the request waits on the network: none when the service took it, else
// the English text to show ("too many reports", or "could not be sent" for
// every other failure). A refused page address sends nothing.
asio::awaitable<std::optional<std::string>> send_abuse_report(
    std::string page_address, std::shared_ptr<const settings_store::IdentityKey> identity, web::AbuseReport report);

// Posts the report to the page address and reports the outcome on the
// room's channel (no text on success), then asks for a repaint.
asio::awaitable<void> report_task(JobResultSender results, std::string page_address,
                                  std::shared_ptr<gui::RepaintSink> repaint,
                                  std::shared_ptr<const settings_store::IdentityKey> identity, web::AbuseReport report);

}  // namespace tolvenar::room_screen
