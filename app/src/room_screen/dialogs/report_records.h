// The records of a report in progress: what is reported, the capture of a
// reported screen and the pending report the report window shows. Plain
// records, so that the room screen's state can hold them.
#pragma once

#include "gui/texture.h"
#include "room_screen/screen_records.h"
#include "secret/secure_bytes.h"
#include "task/clock.h"
#include "wire/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolvenar::room_screen {

// What is reported; the variant's index is the kind sent (0..4). Each
// carries its item's proof check: the proof, the content hash and the
// room key at arrival.
struct ReportText {
    std::string text;
    ProofCheck proof;
};
struct ReportImage {
    SharedBytes bytes;
    ProofCheck proof;
    std::uint64_t item_id = 0;  // the chat picture, whose texture the window shows
};
struct ReportFile {
    std::string file_name;
    ProofCheck proof;
};
struct ReportScreen {};
struct ReportProfile {};
using ReportTarget = std::variant<ReportText, ReportImage, ReportFile, ReportScreen, ReportProfile>;

// The capture of a reported screen: none (another target), waiting since
// the key frame was asked for, captured, or failed.
struct CaptureNone {};
struct CaptureWaiting {
    task::SteadyTime since{};
};
struct CaptureCaptured {
    gui::Texture texture;  // "denuncia-captura"
    Bytes jpeg;
};
struct CaptureFailed {};
using ReportCapture = std::variant<CaptureNone, CaptureWaiting, CaptureCaptured, CaptureFailed>;

inline constexpr std::uint8_t NO_REPORT_REASON = 255;
inline constexpr std::size_t REPORT_DETAILS_CHARS = 300;

// The one report in progress; absent, no report window.
struct PendingReport {
    ReportCapture capture;
    std::optional<std::string> error_line;  // the last sending error, cleared when a send starts
    std::string name;
    std::string details;
    ReportTarget target;
    std::string display_text;  // the name, then the about-me text on a line of its own
    std::optional<Bytes> picture;  // the avatar as JPEG
    std::uint16_t slot = 0;
    std::uint8_t reason = NO_REPORT_REASON;
    bool sending = false;
};

}  // namespace tolvenar::room_screen
