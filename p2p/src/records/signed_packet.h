// Signed DNS packets of the record directory: a public key, an Ed25519
// signature, a microsecond time stamp and a DNS message of TXT records.
// The directory and every reader verify the signature before trusting one.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result/result.h"
#include "secret/secure_bytes.h"

namespace tolvenar::p2p::records {

inline constexpr std::size_t MAX_DNS_MESSAGE_BYTES = 1000;
inline constexpr std::size_t SIGNED_PACKET_HEADER_BYTES = 104;  // key, signature, stamp

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// One TXT record: a dotted owner name (e.g. "_tolvenar.<origin>"), its time
// to live and its character-strings.
struct TxtRecord {
    std::string name;
    std::uint32_t ttl = 60;
    std::vector<std::string> strings;
    bool operator==(const TxtRecord&) const = default;
};

// Why a packet could not be built or read.
struct RecordError {
    enum class Kind : std::uint8_t {
        CryptoUnavailable,  // "the crypto library did not start"
        TooShort,           // "signed packet too short": no room for key, signature, stamp and DNS header
        TooLarge,           // "the DNS message is larger than 1000 bytes"
        BadSignature,       // "invalid signature"
        Malformed,          // "malformed DNS message"
        InvalidName,        // "invalid DNS name": an empty label or one over 63 bytes
        StringTooLong,      // "a TXT character-string must be shorter than 256 bytes"
        TooManyRecords,     // "too many DNS records": more than a DNS message can count
        RecordTooLarge,     // "TXT record too large": its strings exceed 65,535 bytes
    };
    Kind kind = Kind::Malformed;
    std::string detail;

    bool operator==(const RecordError&) const = default;
};

// The readable text of an error, for logs and error details.
std::string to_text(const RecordError& error);

class SignedPacket {
public:
    // Builds and signs a packet with the key pair of `seed`. Refuses a
    // character-string of 256 bytes or more and a DNS message over 1,000 bytes.
    static Result<SignedPacket, RecordError> build(const SecretArray<32>& seed,
                                                   std::span<const TxtRecord> records,
                                                   std::uint64_t timestamp_us);
    // Reads and verifies a packet. Any malformed or unsigned input is refused.
    static Result<SignedPacket, RecordError> parse(std::span<const std::uint8_t> bytes);

    const PublicKey& public_key() const { return m_public_key; }
    std::uint64_t timestamp_us() const { return m_timestamp_us; }
    // The TXT records of the answer section, in packet order; other record types are skipped.
    const std::vector<TxtRecord>& records() const { return m_records; }
    // The whole packet as it travels: key, signature, stamp, DNS message.
    const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    std::span<const std::uint8_t> dns_message() const {
        return std::span<const std::uint8_t>(m_bytes).subspan(SIGNED_PACKET_HEADER_BYTES);
    }

private:
    PublicKey m_public_key{};
    std::uint64_t m_timestamp_us = 0;
    std::vector<TxtRecord> m_records;
    std::vector<std::uint8_t> m_bytes;
};

// The bytes that the packet's signature covers.
std::vector<std::uint8_t> signable_form(std::uint64_t timestamp_us, std::span<const std::uint8_t> dns_message);

// Time stamps of this process strictly increase: the larger of `now_us` and
// the previous stamp plus one.
std::uint64_t next_packet_timestamp(std::uint64_t now_us);

}  // namespace tolvenar::p2p::records
