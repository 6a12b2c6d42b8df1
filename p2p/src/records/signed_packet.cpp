/*
 * Writes and reads signed packets that carry a DNS message of TXT records. Building writes the DNS
 * message behind room left for the header, checks its size, then fills in key, signature and
 * stamp. Parsing checks size and signature before the DNS reader sees the bytes. Both ways share
 * signable_form, so signer and verifier cover the same bytes, and read_txt_records, so a built
 * packet lists its records as a parsed one would. The state kept between calls is the last stamp
 * handed out and the result of starting sodium. Neither way asks next_packet_timestamp for a
 * stamp; the caller of build passes one in.
 */
#include "records/signed_packet.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tolvenar::p2p::records {

namespace {

constexpr std::uint16_t TYPE_TXT = 16;
constexpr std::uint16_t CLASS_IN = 1;
constexpr std::size_t DNS_HEADER_BYTES = 12;
constexpr int MAX_COMPRESSION_JUMPS = 32;

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

Failure<RecordError> refuse(RecordError::Kind kind) { return fail(RecordError{kind, {}}); }

bool init_sodium() {
    // The static runs sodium_init once, even with several threads, and keeps its result, so a
    // failed start is not retried. A result of 1 means it was already started, hence >= 0.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

// Writes a dotted name, pointing at an earlier copy of the same name where
// one exists, so that several records under one owner cost two bytes each.
Result<void, RecordError> put_name(std::vector<std::uint8_t>& out, const std::string& name,
                                   std::vector<std::pair<std::string, std::uint16_t>>& written) {
    std::string rest = name;
    while (!rest.empty() && rest.back() == '.') rest.pop_back();
    while (!rest.empty()) {
        auto known = std::find_if(written.begin(), written.end(), [&](const auto& w) { return w.first == rest; });
        if (known != written.end()) {
            // The two top bits mark a pointer and the other 14 hold the offset. It ends the name,
            // so no zero byte follows.
            put_u16(out, static_cast<std::uint16_t>(0xC000 | known->second));
            return {};
        }
        // Pointers count from the start of the DNS message, so the packet header is taken off.
        // Every suffix is remembered: if "_t.x" is written at offset 12, "x" is noted at 15. A
        // later "_t.x" then becomes C0 0C, and "y.x" becomes the label "y" followed by C0 0F.
        const std::size_t offset = out.size() - SIGNED_PACKET_HEADER_BYTES;
        if (offset < 0x3FFF) written.emplace_back(rest, static_cast<std::uint16_t>(offset));
        const auto dot = rest.find('.');
        const std::string label = rest.substr(0, dot);
        // The length must fit the low six bits, as the top two mark a pointer. An empty label, as
        // in "a..b", would write a zero byte and end the name early.
        if (label.empty() || label.size() > 63) return fail(RecordError{RecordError::Kind::InvalidName, name});
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
        rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    }
    out.push_back(0);
    return {};
}

// A cursor over bytes it does not own. Each step checks the room left before it moves, so m_pos
// never passes the end and size minus m_pos cannot wrap. A failed read may leave its output partly
// filled, so callers give up on the whole message.
class DnsReader {
public:
    explicit DnsReader(std::span<const std::uint8_t> message) : m_message(message) {}

    bool u16(std::uint16_t& v) {
        if (m_message.size() - m_pos < 2) return false;
        v = static_cast<std::uint16_t>(m_message[m_pos] << 8 | m_message[m_pos + 1]);
        m_pos += 2;
        return true;
    }
    bool u32(std::uint32_t& v) {
        std::uint16_t hi, lo;
        if (!u16(hi) || !u16(lo)) return false;
        v = std::uint32_t(hi) << 16 | lo;
        return true;
    }
    bool skip(std::size_t n) {
        if (m_message.size() - m_pos < n) return false;
        m_pos += n;
        return true;
    }
    // Reads a possibly compressed name; pointers may only go backwards and
    // their number is bounded, so hostile loops end.
    bool name(std::string& out) {
        out.clear();
        std::size_t pos = m_pos;
        bool jumped = false;
        int jumps = 0;
        std::size_t total = 0;
        while (true) {
            if (pos >= m_message.size()) return false;
            const std::uint8_t len = m_message[pos];
            if ((len & 0xC0) == 0xC0) {
                if (pos + 1 >= m_message.size()) return false;
                const std::size_t target = std::size_t(len & 0x3F) << 8 | m_message[pos + 1];
                // Backward pointers alone do not rule out a loop: a pointer at 20 may go to 12,
                // where labels lead forward to 20 again. The jump count ends that, as does the
                // length limit below.
                if (target >= pos || ++jumps > MAX_COMPRESSION_JUMPS) return false;
                // Reading resumes after the first pointer, wherever the name itself continues;
                // later jumps must not move m_pos.
                if (!jumped) m_pos = pos + 2;
                jumped = true;
                pos = target;
                continue;
            }
            // Top bits 01 and 10 are neither a label nor a pointer; refusing them keeps len at 63
            // or less.
            if ((len & 0xC0) != 0) return false;
            if (len == 0) {
                if (!jumped) m_pos = pos + 1;
                return true;
            }
            if (pos + 1 + len > m_message.size()) return false;
            total += len + 1;
            if (total > 255) return false;
            if (!out.empty()) out += '.';
            out.append(reinterpret_cast<const char*>(&m_message[pos + 1]), len);
            pos += 1 + len;
        }
    }
    std::size_t pos() const { return m_pos; }
    // Does not advance, and n must not exceed the bytes left.
    std::span<const std::uint8_t> slice(std::size_t n) const { return m_message.subspan(m_pos, n); }

private:
    std::span<const std::uint8_t> m_message;
    std::size_t m_pos = 0;
};

// Needs the DNS message without the packet header, since compression pointers count from its first
// byte. One bad answer refuses the whole message.
Result<std::vector<TxtRecord>, RecordError> read_txt_records(std::span<const std::uint8_t> message) {
    const auto bad = [] { return refuse(RecordError::Kind::Malformed); };
    DnsReader r(message);
    std::uint16_t id, flags, qd, an, ns, ar;
    if (!r.u16(id) || !r.u16(flags) || !r.u16(qd) || !r.u16(an) || !r.u16(ns) || !r.u16(ar)) return bad();
    std::string name;
    for (std::uint16_t i = 0; i < qd; ++i) {
        // The 4 bytes are the question's type and class.
        if (!r.name(name) || !r.skip(4)) return bad();
    }
    std::vector<TxtRecord> out;
    for (std::uint16_t i = 0; i < an; ++i) {
        std::uint16_t type, cls, rdlen;
        std::uint32_t ttl;
        if (!r.name(name) || !r.u16(type) || !r.u16(cls) || !r.u32(ttl) || !r.u16(rdlen)) return bad();
        // Clamped because slice does no check of its own. With a stated length of 10 and 4 bytes
        // left, the slice holds 4 and the comparison below refuses it.
        auto rdata = r.slice(std::min<std::size_t>(rdlen, message.size() - r.pos()));
        if (rdata.size() != rdlen || !r.skip(rdlen)) return bad();
        // Skipped only after the cursor has passed the data, so the next record starts in the
        // right place.
        if (type != TYPE_TXT || cls != CLASS_IN) continue;
        TxtRecord record{name, ttl, {}};
        std::size_t p = 0;
        while (p < rdata.size()) {
            const std::size_t len = rdata[p];
            if (p + 1 + len > rdata.size()) return bad();
            record.strings.emplace_back(reinterpret_cast<const char*>(rdata.data() + p + 1), len);
            p += 1 + len;
        }
        out.push_back(std::move(record));
    }
    // Authority and additional sections are not used by the directory.
    return out;
}

std::atomic<std::uint64_t> g_last_stamp{0};

}  // namespace

std::string to_text(const RecordError& error) {
    using Kind = RecordError::Kind;
    std::string text = [&] {
        switch (error.kind) {
            case Kind::CryptoUnavailable: return "the crypto library did not start";
            case Kind::TooShort: return "signed packet too short";
            case Kind::TooLarge: return "the DNS message is larger than 1000 bytes";
            case Kind::BadSignature: return "invalid signature";
            case Kind::Malformed: return "malformed DNS message";
            case Kind::InvalidName: return "invalid DNS name";
            case Kind::StringTooLong: return "a TXT character-string must be shorter than 256 bytes";
            case Kind::TooManyRecords: return "too many DNS records";
            case Kind::RecordTooLarge: return "TXT record too large";
        }
        // Reached only by a kind outside the enumeration.
        return "record error";
    }();
    // A name refused by put_name shows up here, as in "invalid DNS name: a..b".
    if (!error.detail.empty()) text += ": " + error.detail;
    return text;
}

// A stamp of 5 and a 12-byte message give "3:seqi5e1:v12:" and then the 12 bytes. Any change to
// this text makes existing signatures fail to verify.
std::vector<std::uint8_t> signable_form(std::uint64_t timestamp_us, std::span<const std::uint8_t> dns_message) {
    const std::string prefix =
        "3:seqi" + std::to_string(timestamp_us) + "e1:v" + std::to_string(dns_message.size()) + ":";
    std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
    out.insert(out.end(), dns_message.begin(), dns_message.end());
    return out;
}

std::uint64_t next_packet_timestamp(std::uint64_t now_us) {
    std::uint64_t previous = g_last_stamp.load();
    while (true) {
        const std::uint64_t next = std::max(now_us, previous + 1);
        // On failure the exchange reloads previous, so the next round starts from the stamp
        // another thread took. With 100 stored, a clock of 90 gives 101 and a clock of 200 gives
        // 200.
        if (g_last_stamp.compare_exchange_weak(previous, next)) return next;
    }
}

Result<SignedPacket, RecordError> SignedPacket::build(const SecretArray<32>& seed,
                                                      std::span<const TxtRecord> records,
                                                      std::uint64_t timestamp_us) {
    if (!init_sodium()) return refuse(RecordError::Kind::CryptoUnavailable);
    // The header's room is reserved first and filled last, because the signature needs the
    // finished message.
    std::vector<std::uint8_t> out(SIGNED_PACKET_HEADER_BYTES, 0);
    put_u16(out, 0);       // id
    put_u16(out, 0x8400);  // response, authoritative
    put_u16(out, 0);       // questions
    // Checked before the cast, which would otherwise wrap the count.
    if (records.size() > 0xFFFF) return refuse(RecordError::Kind::TooManyRecords);
    put_u16(out, static_cast<std::uint16_t>(records.size()));
    put_u16(out, 0);
    put_u16(out, 0);
    std::vector<std::pair<std::string, std::uint16_t>> names;
    for (const auto& record : records) {
        auto named = put_name(out, record.name, names);
        if (named.is_error()) return fail(named.release_error());
        put_u16(out, TYPE_TXT);
        put_u16(out, CLASS_IN);
        put_u32(out, record.ttl);
        std::size_t rdlen = 0;
        for (const auto& s : record.strings) {
            if (s.size() >= 256) return refuse(RecordError::Kind::StringTooLong);
            rdlen += 1 + s.size();
        }
        // Each string costs one length byte more than its text: 256 strings of 255 bytes make
        // 65,536, one too many for the 16-bit field.
        if (rdlen > 0xFFFF) return refuse(RecordError::Kind::RecordTooLarge);
        put_u16(out, static_cast<std::uint16_t>(rdlen));
        for (const auto& s : record.strings) {
            out.push_back(static_cast<std::uint8_t>(s.size()));
            out.insert(out.end(), s.begin(), s.end());
        }
        // Stops early once the limit is passed; the count in the header no longer matches then,
        // but the check after the loop refuses the message.
        if (out.size() - SIGNED_PACKET_HEADER_BYTES > MAX_DNS_MESSAGE_BYTES) break;
    }
    const std::size_t dns_len = out.size() - SIGNED_PACKET_HEADER_BYTES;
    if (dns_len > MAX_DNS_MESSAGE_BYTES) return refuse(RecordError::Kind::TooLarge);

    SignedPacket packet;
    SecretArray<64> secret;
    crypto_sign_seed_keypair(packet.m_public_key.data(), secret.data(), seed.data());
    const auto dns = std::span<const std::uint8_t>(out).subspan(SIGNED_PACKET_HEADER_BYTES);
    const auto message = signable_form(timestamp_us, dns);
    crypto_sign_detached(out.data() + 32, nullptr, message.data(), message.size(), secret.data());
    std::memcpy(out.data(), packet.m_public_key.data(), 32);
    // Big-endian, in bytes 96 to 103, behind the key at 0 and the signature at 32.
    for (int i = 0; i < 8; ++i) out[96 + i] = static_cast<std::uint8_t>(timestamp_us >> (56 - 8 * i));

    packet.m_timestamp_us = timestamp_us;
    packet.m_records.assign(records.begin(), records.end());
    // Must come before the read-back, since dns_message() views m_bytes.
    packet.m_bytes = std::move(out);
    // Read back what was written, so names come out exactly as a reader sees them.
    auto parsed = read_txt_records(packet.dns_message());
    // Also catches what put_name lets through, such as a name of short labels that is over 255
    // bytes in all.
    if (parsed.is_error()) return fail(parsed.release_error());
    packet.m_records = parsed.release_value();
    return packet;
}

Result<SignedPacket, RecordError> SignedPacket::parse(std::span<const std::uint8_t> bytes) {
    if (!init_sodium()) return refuse(RecordError::Kind::CryptoUnavailable);
    // The smallest packet is 104 + 12 = 116 bytes, which also covers the fixed offsets read below.
    if (bytes.size() < SIGNED_PACKET_HEADER_BYTES + DNS_HEADER_BYTES) return refuse(RecordError::Kind::TooShort);
    const auto dns = bytes.subspan(SIGNED_PACKET_HEADER_BYTES);
    if (dns.size() > MAX_DNS_MESSAGE_BYTES) return refuse(RecordError::Kind::TooLarge);
    SignedPacket packet;
    std::memcpy(packet.m_public_key.data(), bytes.data(), 32);
    for (int i = 0; i < 8; ++i) packet.m_timestamp_us = packet.m_timestamp_us << 8 | bytes[96 + i];
    const auto message = signable_form(packet.m_timestamp_us, dns);
    // The stamp is part of the signed message, so changing it breaks the signature just as
    // changing a record does.
    if (crypto_sign_verify_detached(bytes.data() + 32, message.data(), message.size(), packet.m_public_key.data()) != 0)
        return refuse(RecordError::Kind::BadSignature);
    auto records = read_txt_records(dns);
    if (records.is_error()) return fail(records.release_error());
    packet.m_records = records.release_value();
    packet.m_bytes.assign(bytes.begin(), bytes.end());
    return packet;
}

}  // namespace tolvenar::p2p::records
