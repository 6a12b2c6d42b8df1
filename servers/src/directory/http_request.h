// How the directory reads an HTTP/1.1 request from its byte stream: where a
// head ends and what in it the directory acts on. The bytes come from
// anyone, so whatever is not understood is refused rather than guessed at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/signed_packet.h"

namespace tolvenar::directory {

inline constexpr std::size_t MAX_HEAD_BYTES = 8192;
// A record's transfer form: signature, time stamp and DNS message.
inline constexpr std::size_t MAX_BODY_BYTES = 72 + p2p::records::MAX_DNS_MESSAGE_BYTES;

// Whether the bytes read so far hold a whole head.
struct HeadScan {
    enum class State : std::uint8_t {
        Partial,  // more bytes are needed
        Whole,    // the head ends at `end`, after its blank line
        TooLong,  // no head ends within MAX_HEAD_BYTES
    };
    State state = State::Partial;
    std::size_t end = 0;
};

HeadScan scan_head(std::string_view buffer);

// The parts of a request head the directory acts on.
struct RequestHead {
    int error = 0;  // the status to answer with before closing; 0 when the head is usable
    std::string method;
    std::string target;
    bool keep_alive = true;
    bool expect_continue = false;
    std::size_t content_length = 0;  // at most MAX_BODY_BYTES when the head is usable
};

// Reads a head given without its closing blank line.
RequestHead parse_head(std::string_view text);

}  // namespace tolvenar::directory
