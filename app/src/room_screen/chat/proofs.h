// Signed chat lines: every line, picture and file offer the user sends is
// followed by a proof, an Ed25519 signature by the seal's chat key over a
// short statement tying the content's hash to the room, the slot and the time.
#pragma once

#include "room_screen/screen_state.h"

#include <array>
#include <cstdint>
#include <span>

namespace tolvenar::room_screen::chat {

// What was sent, as the statement names it.
enum class ProofKind : std::uint8_t {
    Text = 0,     // "texto": the line as put in Chat or ChatReply
    Picture = 1,  // "imagen": the JPEG bytes as put in ChatImage
    File = 2,     // "archivo": the cleaned name as put in FileOffer
};

inline constexpr std::string_view CHAT_STATEMENT_LABEL = "tolvenar-mensaje/1";

// The six lines the chat key signs, joined by line feeds with none at the
// end. It holds the room key, so it stays in a zeroing buffer.
SecureBytes chat_statement(ProofKind kind, std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                           std::uint64_t unix_seconds, std::span<const std::uint8_t, 32> content_hash);

// Signs the content just sent and queues the proof behind it on the same
// channel. Silent by design: without a session, a host too old for proofs,
// a room key or a seal made for this key and slot, nothing is sent.
void sign_chat_item(RoomScreenState& state, ProofKind kind, std::span<const std::uint8_t> content);

}  // namespace tolvenar::room_screen::chat
