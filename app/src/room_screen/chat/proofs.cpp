/*
 * Builds the text that a chat signature covers and sends the finished proof to the host.
 * sign_chat_item checks the session, the host's version, the room key and the seal before it
 * hashes anything; chat_statement then writes the lines, and the seal's chat key signs them. The
 * hash and time in the statement are the ones put in the proof, so a verifier can rebuild the same
 * bytes.
 */
#include "room_screen/chat/proofs.h"

#include "crypto/sha256.h"
#include "encoding/hex.h"
#include "room_screen/shared_operations.h"

#include <charconv>
#include <chrono>

namespace tolvenar::room_screen::chat {

namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view kind_text(ProofKind kind) {
    switch (kind) {
        case ProofKind::Text: return "texto";
        case ProofKind::Picture: return "imagen";
        case ProofKind::File: return "archivo";
    }
    return "texto";
}

void append_hex(SecureBytes& out, std::span<const std::uint8_t, 32> bytes) {
    std::array<char, 64> digits;
    encoding::hex_encode_into(bytes, digits);
    out.append(as_bytes(std::string_view(digits.data(), digits.size())));
    // The room key passes through here, so its digits are wiped from the stack once they are in
    // the SecureBytes.
    secure_zero(digits.data(), digits.size());
}

template <class Number>
void append_decimal(SecureBytes& out, Number value) {
    // Twenty digits hold the largest 64-bit value, 18446744073709551615, so to_chars can't run out
    // of room for the types used here.
    std::array<char, 20> digits;
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    out.append(as_bytes(std::string_view(digits.data(), static_cast<std::size_t>(written.ptr - digits.data()))));
}

}  // namespace

SecureBytes chat_statement(ProofKind kind, std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
                           std::uint64_t unix_seconds, std::span<const std::uint8_t, 32> content_hash) {
    // The longest case: label 18, "archivo" 7, room key 64, slot 65535 5, time 20, hash 64, and
    // five line feeds, 183 bytes in all. A longer label or kind word must raise this sum.
    constexpr std::size_t MOST = 18 + 1 + 7 + 1 + 64 + 1 + 5 + 1 + 20 + 1 + 64;
    SecureBytes statement = SecureBytes::with_capacity(MOST);
    const std::uint8_t line_feed[1] = {'\n'};
    statement.append(as_bytes(CHAT_STATEMENT_LABEL));
    statement.append(line_feed);
    statement.append(as_bytes(kind_text(kind)));
    statement.append(line_feed);
    append_hex(statement, room_key);
    statement.append(line_feed);
    append_decimal(statement, slot);
    statement.append(line_feed);
    append_decimal(statement, unix_seconds);
    statement.append(line_feed);
    append_hex(statement, content_hash);
    return statement;
}

void sign_chat_item(RoomScreenState& state, ProofKind kind, std::span<const std::uint8_t> content) {
    if (!state.call || !state.call->session) return;
    const auto& session = *state.call->session;
    if (!hosting(state) && !session.host_minor_ge_10()) return;
    const auto room_key = session.room_key();
    if (!room_key) return;
    const auto& seal = state.seal_sent;
    // A seal made before the room key or the slot changed would sign for values that no longer
    // hold.
    if (!seal || !(seal->room_key == *room_key) || seal->slot != own_slot(state)) return;
    const auto since_epoch = state.wall_now().time_since_epoch();
    // A clock before 1970 gives a negative count, which the unsigned cast would turn into a huge
    // time.
    const std::uint64_t now =
        since_epoch.count() < 0
            ? 0
            : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
    wire::Proof proof;
    proof.hash = crypto::sha256(content);
    proof.time = now;
    const SecureBytes statement = chat_statement(kind, seal->room_key.bytes(), seal->slot, now, proof.hash);
    const auto signature = seal->chat_signer.sign(statement.bytes());
    proof.signature.assign(signature.begin(), signature.end());
    send_to_host(state, wire::guest::Proof{std::move(proof)});
}

}  // namespace tolvenar::room_screen::chat
