// The one error type of the network side. Its display texts are also the
// keys of the text lookup, so they must stay exactly as written here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvenar {

// Why a host refused a join, as carried by its Rejected message.
enum class JoinRefusal : std::uint8_t {
    BadInvite = 0,        // "the invite is no longer valid"
    RoomFull = 1,         // "the room is full"
    VersionMismatch = 2,  // "your version of Tolvenar is not compatible with the room's"
};

std::string_view join_refusal_text(JoinRefusal refusal);

class CoreError {
public:
    enum class Kind : std::uint8_t {
        Note = 0,                   // a constant English explanation
        NetworkStart = 1,           // "could not start the network: {detail}"
        Connect = 2,                // no connection to the host
        NoAnswer = 3,               // no answer to the greeting in time
        Refused = 4,                // the host's Rejected answer
        NoRoom = 5,                 // no usable record under a short code
        PublicRelaysOnly = 6,       // a short code without the public relays
        NoPcWaiting = 7,            // no PC waits under a phone-link code
        PcSilent = 8,               // the linked PC does not answer
        Unlinked = 9,               // the PC no longer knows this device
        AlreadyClosed = 10,         // the room has closed
        Protocol = 11,              // "protocol error: {detail}"
        Detail = 12,                // a text composed at run time
        HandleFormat = 13,          // an "@" name of the wrong form
        HandleReserved = 14,        // a reserved "@" name
        HandleTaken = 15,           // an "@" name in use
        HandleNotFound = 16,        // nobody with that "@" name
        DirectoryUnavailable = 17,  // the "@" directory is down
        TooManyReports = 18,        // report rate exceeded
        ReportFailed = 19,          // a report could not be sent
        FileTooLarge = 20,          // a file of 0 or above 100 MB
        FileGone = 21,              // the offer's sender has left
        Busy = 22,                  // the host stayed busy for every retry
    };

    static CoreError note(const char* text) { return CoreError(Kind::Note, text); }
    static CoreError network_start(std::string detail) { return CoreError(Kind::NetworkStart, std::move(detail)); }
    static CoreError protocol(std::string detail) { return CoreError(Kind::Protocol, std::move(detail)); }
    static CoreError detail(std::string text) { return CoreError(Kind::Detail, std::move(text)); }
    static CoreError refused(JoinRefusal refusal) {
        CoreError e(Kind::Refused);
        e.m_refusal = refusal;
        return e;
    }
    // The variants without payload.
    explicit CoreError(Kind kind) : m_kind(kind) {}

    Kind kind() const { return m_kind; }
    // The detail text of NetworkStart, Protocol and Detail, or the Note's text.
    std::string_view detail_text() const { return m_note ? std::string_view(m_note) : std::string_view(m_detail); }
    JoinRefusal refusal() const { return m_refusal; }

    bool operator==(const CoreError& other) const {
        return m_kind == other.m_kind && detail_text() == other.detail_text() && m_refusal == other.m_refusal;
    }

private:
    CoreError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}
    CoreError(Kind kind, const char* note) : m_kind(kind), m_note(note) {}

    Kind m_kind;
    std::string m_detail;
    const char* m_note = nullptr;
    JoinRefusal m_refusal = JoinRefusal::BadInvite;
};

// Appends the display text of the error to a sink.
void core_error_text(const CoreError& error, std::string& sink);
// The display text as a value.
std::string to_text(const CoreError& error);

}  // namespace tolvenar
