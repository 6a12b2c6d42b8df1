/*
 * Tests the chat proofs from both ends: what sign_chat_item sends, and what a receiving member can
 * check. The first tests drive one scripted room and look at its sent messages, with and without
 * the conditions that signing needs. The later ones use Relay, which carries messages from a
 * sender's room to a receiver's room and gives them the sender's slot, as the host would.
 * Signatures are checked by verifies, which writes the statement by itself instead of calling
 * chat_statement, so a change to the signed format shows up as a failure.
 */
#include "room_screen/chat/proofs.h"

#include "encoding/hex.h"
#include "room_screen/frame_driver.h"
#include "room_screen/room_events.h"
#include "room_screen/room_test_support.h"
#include "room_screen/shared_operations.h"
#include "transfer/file_name.h"
#include "transfer/registry.h"

#include <gtest/gtest.h>
#include <sodium.h>

namespace tolvenar::room_screen::chat {
namespace {

using room_screen::testing::Role;
using room_screen::testing::ScriptedRoom;
namespace host = wire::host;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// This device as the given slot, with a seal made for it and the room's key.
void give_seal(ScriptedRoom& room, std::uint16_t slot) {
    // The call's slot and the seal's slot are set together, because sign_chat_item sends nothing
    // when they differ.
    room.state->call->own_slot = slot;
    room.state->seal_sent = seal::SealedEnvelope{wire::Seal{}, crypto::Ed25519KeyPair::generate(),
                                                 SecretArray<32>(ScriptedRoom::room_key()), slot};
}

// The statement as a verifier writes it from what a report carries, and a
// check by libsodium alone.
bool verifies(std::string_view kind, std::span<const std::uint8_t, 32> room_key, std::uint16_t slot,
              std::span<const std::uint8_t> content, const wire::Proof& proof,
              std::span<const std::uint8_t, 32> chat_key) {
    // The hash is worked out again from the content, not taken from the proof. Content that
    // differs by one byte therefore fails here, before the signature is looked at.
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, content.data(), content.size());
    if (std::memcmp(hash, proof.hash.data(), sizeof hash) != 0) return false;
    const std::string statement = "tolvenar-mensaje/1\n" + std::string(kind) + "\n" + encoding::hex_encode(room_key) +
                                  "\n" + std::to_string(slot) + "\n" + std::to_string(proof.time) + "\n" +
                                  encoding::hex_encode(std::span<const std::uint8_t>(hash, sizeof hash));
    // The length is checked first because libsodium gets just a pointer and reads
    // crypto_sign_BYTES from it.
    return proof.signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(proof.signature.data(), reinterpret_cast<const unsigned char*>(statement.data()),
                                       statement.size(), chat_key.data()) == 0;
}

TEST(ChatProofs, EachKindVerifiesFromWhatAReportCarries) {
    struct Row {
        const char* name;
        ProofKind kind;
        const char* kind_text;
        std::uint16_t slot;
    };
    // The slots include both ends of the 16-bit range, so the decimal line is tried with one digit
    // and with five.
    const Row rows[] = {{"a line", ProofKind::Text, "texto", 7},
                        {"a picture", ProofKind::Picture, "imagen", 65535},
                        {"a file", ProofKind::File, "archivo", 0}};
    // The line feed inside the content adds no line to the statement, since the content enters it
    // just as a hash.
    const std::string content = "hola\nqué tal";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room;
        give_seal(room, row.slot);
        sign_chat_item(*room.state, row.kind, bytes_of(content));
        const auto proofs = room.sent_of<wire::guest::Proof>();
        ASSERT_EQ(proofs.size(), 1u);
        EXPECT_EQ(proofs[0].proof.time, 1'800'000'000u);
        EXPECT_TRUE(verifies(row.kind_text, ScriptedRoom::room_key(), row.slot, bytes_of(content), proofs[0].proof,
                             room.state->seal_sent->chat_signer.public_key()));
        // The same proof must fail for a neighbouring slot. For 65535 the sum is narrowed back to
        // 16 bits and becomes 0, which is still a different slot.
        EXPECT_FALSE(verifies(row.kind_text, ScriptedRoom::room_key(), row.slot + 1, bytes_of(content), proofs[0].proof,
                              room.state->seal_sent->chat_signer.public_key()))
            << "the slot is bound";
    }
    // A clock before 1970 signs time 0.
    ScriptedRoom early;
    give_seal(early, 2);
    // Five seconds before the epoch gives a count of -5, which sign_chat_item clamps to 0.
    early.clock->set_wall_time(task::WallTime(std::chrono::seconds(-5)));
    sign_chat_item(*early.state, ProofKind::Text, bytes_of("x"));
    const auto proofs = early.sent_of<wire::guest::Proof>();
    ASSERT_EQ(proofs.size(), 1u);
    EXPECT_EQ(proofs[0].proof.time, 0u);
}

TEST(ChatProofs, AFailedPreconditionSendsNothing) {
    struct Row {
        const char* name;
        std::uint8_t host_minor;
        bool seal;
        std::uint16_t seal_slot;
        bool other_key;
    };
    // Each row breaks one condition and keeps the others, so a check that went missing would let
    // its own row send a proof. In the first row the seal's slot is not used, as no seal is made.
    const Row rows[] = {
        {"no seal yet", 14, false, 2, false},
        {"a seal for the old slot", 14, true, 5, false},
        {"a seal for the old room key", 14, true, 2, true},
        {"a host too old for proofs", 9, true, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedRoom room(Role::Guest, row.host_minor);
        if (row.seal) {
            std::array<std::uint8_t, 32> key = ScriptedRoom::room_key();
            // One flipped bit is enough to make the seal's key differ from the room's key.
            if (row.other_key) key[0] ^= 1;
            room.state->seal_sent = seal::SealedEnvelope{wire::Seal{}, crypto::Ed25519KeyPair::generate(),
                                                         SecretArray<32>(key), row.seal_slot};
        }
        sign_chat_item(*room.state, ProofKind::Text, bytes_of("hola"));
        EXPECT_TRUE(room.sent().empty());
        // The user must not be told either: a proof that can't be made is left out without a
        // toast.
        EXPECT_TRUE(room.toast_texts().empty());
    }
    ScriptedRoom gone(Role::NoCall);
    give_seal(gone, 0);
    sign_chat_item(*gone.state, ProofKind::Text, bytes_of("hola"));
    EXPECT_TRUE(gone.sent().empty());
}

// What one member sends, handed to another as the host relays it.
struct Relay {
    ScriptedRoom sender;
    ScriptedRoom receiver;
    static constexpr std::uint16_t SLOT = 3;
    Relay() { give_seal(sender, SLOT); }
    void pass_on() {
        // Called for its effect on last_sent, which the loop reads next; the returned value is not
        // needed.
        sender.sent();
        for (auto& message : sender.last_sent) {
            std::optional<wire::HostMessage> relayed;
            // Just the kinds these tests need are relayed. Any other message leaves relayed empty
            // and is dropped.
            if (auto* chat = std::get_if<wire::guest::Chat>(&message)) relayed = host::Chat{SLOT, chat->text};
            if (auto* offer = std::get_if<wire::guest::FileOffer>(&message))
                relayed = host::FileOffer{SLOT, offer->token, offer->name, offer->size, {}};
            if (auto* proof = std::get_if<wire::guest::Proof>(&message)) relayed = host::PeerProof{SLOT, proof->proof};
            if (relayed) (void)handle_room_event(*receiver.state, std::move(*relayed));
        }
    }
};

TEST(ChatProofs, IdenticalLinesAttachToTheirOwnEntries) {
    Relay relay;
    // Both lines arrive before their proofs: each proof takes the newest
    // entry that has none yet.
    send_to_host(*relay.sender.state, wire::guest::Chat{"otra vez"});
    // The order here is line, line, proof, proof. If the second proof went to the newest entry
    // without a look at whether it already had one, the first line would end up with none.
    send_to_host(*relay.sender.state, wire::guest::Chat{"otra vez"});
    for (int i = 0; i < 2; ++i) sign_chat_item(*relay.sender.state, ProofKind::Text, bytes_of("otra vez"));
    relay.pass_on();
    const auto& chat = relay.receiver.state->chat;
    ASSERT_EQ(chat.size(), 2u);
    const auto& first = std::get<ChatText>(chat[0]).proof;
    const auto& second = std::get<ChatText>(chat[1]).proof;
    ASSERT_TRUE(first.proof);
    ASSERT_TRUE(second.proof);
    // Equal text gives equal hashes, so the hash can't tell the two entries apart; the receiver
    // has to go by which entry still lacks a proof.
    EXPECT_EQ(first.proof->hash, second.proof->hash);
}

TEST(ChatProofs, OfferedFileNamesThatNeedSeveralCleaningsVerifyAtTheReceiver) {
    // The names need different amounts of cleaning: a leading dot and space, a reserved device
    // name with a very long ending, and a plain name with a space.
    const std::string names[] = {". a", "CON." + std::string(200, 'x'), "informe final.pdf"};
    for (const std::string& raw : names) {
        SCOPED_TRACE(raw);
        Relay relay;
        // Cleaned once before the offer, the same step send_files_to_room takes before it starts
        // the read job.
        const std::string cleaned = transfer::sanitize_file_name(raw);
        offer_read_file(*relay.sender.state, FileRead{cleaned, Bytes{1, 2, 3}});
        relay.pass_on();
        ASSERT_EQ(relay.receiver.state->chat.size(), 1u);
        const auto& entry = std::get<ChatFile>(relay.receiver.state->chat[0]);
        ASSERT_TRUE(entry.proof.proof) << "the proof found its entry";
        ASSERT_TRUE(entry.proof.room_key);
        // The check uses the name as the receiver stored it. If cleaning on the way changed even
        // one byte of the name that was signed, the hashes would differ and this would fail.
        EXPECT_TRUE(verifies("archivo", entry.proof.room_key->bytes(), entry.author_slot, bytes_of(entry.file_name),
                             *entry.proof.proof, relay.sender.state->seal_sent->chat_signer.public_key()));
    }
    // The registry is not part of a ScriptedRoom, so the offers made above are cleared by hand and
    // don't reach later tests.
    transfer::clear_transfer_registry();
}

}  // namespace
}  // namespace tolvenar::room_screen::chat
