/*
 * Turns a CoreError into the sentence shown for it. core_error_text first handles the kinds that
 * carry a detail or a join refusal, and sends the rest to fixed_text, which needs nothing but the
 * kind. Both tables return views of string literals, so the results stay valid for the whole run.
 */
#include "errors/core_error.h"

namespace tolvenar {

std::string_view join_refusal_text(JoinRefusal refusal) {
    switch (refusal) {
        case JoinRefusal::BadInvite: return "the invite is no longer valid";
        case JoinRefusal::RoomFull: return "the room is full";
        case JoinRefusal::VersionMismatch: return "your version of Tolvenar is not compatible with the room's";
    }
    // Reached only by a value outside the three cases, which then reads like a bad invite.
    return "the invite is no longer valid";
}

namespace {

// Covers the kinds whose text depends on no other data in the error.
std::string_view fixed_text(CoreError::Kind kind) {
    using K = CoreError::Kind;
    switch (kind) {
        case K::Connect:
            return "could not connect to the room. Check that it is still open and that the invite is the latest one";
        case K::NoAnswer: return "no answer. Is the room still open?";
        case K::NoRoom:
            return "there is no open room with that code. Check that it is spelled correctly and that you are online";
        case K::PublicRelaysOnly: return "short codes only work with the public relays. Ask for the invite link";
        case K::NoPcWaiting:
            return "no PC is waiting with that code. Check that it is spelled correctly and has not expired";
        case K::PcSilent: return "your PC is not answering. Is it on with Tolvenar open?";
        case K::Unlinked: return "this device is no longer linked to that PC";
        case K::AlreadyClosed: return "the room is already closed";
        case K::HandleFormat: return "a @ has 3 to 24 lowercase letters, numbers, dots or underscores";
        case K::HandleReserved: return "that @ is reserved";
        case K::HandleTaken: return "that @ is already taken";
        case K::HandleNotFound: return "nobody has that @, or they don't want to be found by it";
        case K::DirectoryUnavailable:
            return "the @ directory is not available right now. Try again later or use the friend link";
        case K::TooManyReports: return "you have sent many reports. Try again later";
        case K::ReportFailed: return "the report could not be sent right now. Try again later";
        case K::FileTooLarge: return "files can be up to 100 MB";
        case K::FileGone: return "that file is no longer available: whoever sent it has left the room";
        case K::Busy: return "the room is busy right now. Try again in a moment";
        // Kinds handled by core_error_text end up here too if passed in, and give an empty view. A
        // new kind needs a case in one of the two switches, or its message is empty.
        default: return {};
    }
}

}  // namespace

// Appends to the sink without clearing it, so a caller can put its own words in front.
void core_error_text(const CoreError& error, std::string& sink) {
    using K = CoreError::Kind;
    switch (error.kind()) {
        case K::Note:
        // Both kinds carry their whole message in the detail, so it goes out without a prefix.
        case K::Detail: sink += error.detail_text(); return;
        case K::NetworkStart:
            sink += "could not start the network: ";
            sink += error.detail_text();
            return;
        // The detail alone may be a short phrase such as "connection lost", so the prefix says
        // what sort of failure it was.
        case K::Protocol:
            sink += "protocol error: ";
            sink += error.detail_text();
            return;
        // The kind says only that the join was refused; the reason is a second value inside the
        // error.
        case K::Refused: sink += join_refusal_text(error.refusal()); return;
        default: sink += fixed_text(error.kind()); return;
    }
}

// Starts from an empty string, so the result holds this error's text and nothing else.
std::string to_text(const CoreError& error) {
    std::string out;
    core_error_text(error, out);
    return out;
}

}  // namespace tolvenar
