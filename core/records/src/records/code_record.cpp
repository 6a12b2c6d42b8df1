#include "records/code_record.h"

#include <algorithm>

#include "codes/short_code.h"
#include "encoding/base64.h"
#include "encoding/zbase32.h"
#include "records/sealed_record.h"

namespace tolvenar::records {
namespace {

CoreError no_room() { return CoreError(CoreError::Kind::NoRoom); }

std::uint64_t now_microseconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

// The decimal index before a chunk's ":" ("+" allowed in front); nothing
// for an empty, non-digit or over-64-bit index.
std::optional<std::uint64_t> chunk_index(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::string record_owner_name(const crypto::Ed25519PublicKey& key) {
    return std::string(RECORD_LABEL) + "." + encoding::zbase32_encode(key);
}

std::vector<std::string_view> split_into_chunks(std::string_view text, std::size_t size) {
    std::vector<std::string_view> pieces;
    if (text.empty()) return pieces;
    if (size == 0) size = text.size();
    for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
    return pieces;
}

Result<p2p::records::SignedPacket, CoreError> pack_room_address(const crypto::Ed25519KeyPair& key_pair,
                                                                std::optional<std::span<const std::uint8_t>> sealed,
                                                                std::size_t chunk_size) {
    std::vector<p2p::records::TxtRecord> txt;
    if (sealed) {
        const std::string text = encoding::base64url_encode(*sealed);
        const auto chunks = split_into_chunks(text, chunk_size);
        if (chunks.size() > MAX_RECORD_CHUNKS) return fail(CoreError::protocol(RECORD_DOES_NOT_FIT));
        const std::string owner = record_owner_name(key_pair.public_key());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            std::string numbered = std::to_string(i);
            numbered += ':';
            numbered += chunks[i];
            txt.push_back(p2p::records::TxtRecord{owner, RECORD_TTL_SECONDS, {std::move(numbered)}});
        }
    }
    const SecretArray<32> seed(key_pair.seed());
    auto packet = p2p::records::SignedPacket::build(seed, txt, p2p::records::next_packet_timestamp(now_microseconds()));
    if (!packet) return fail(CoreError::protocol(to_text(packet.error())));
    return packet.release_value();
}

Result<p2p::records::SignedPacket, CoreError> publish_room_code(const codes::CodeKey& code_key,
                                                                const invite::RoomInvite* invite,
                                                                std::span<const std::uint8_t> preview) {
    if (invite == nullptr) return pack_room_address(code_key.signing_key(), std::nullopt, ROOM_CHUNK_CHARS);
    std::vector<std::uint8_t> sealed;
    {
        // Both buffers zero themselves, spare capacity included, on release.
        const SecureBytes payload = invite::encode_invite(*invite);
        SecureBytes plaintext = SecureBytes::with_capacity(payload.size() + preview.size());
        plaintext.append(payload.bytes());
        plaintext.append(preview);
        sealed = seal_code_record(code_key.sealing_key(), plaintext.bytes());
    }
    return pack_room_address(code_key.signing_key(), std::span<const std::uint8_t>(sealed), ROOM_CHUNK_CHARS);
}

std::optional<std::vector<std::uint8_t>> read_code_txt_records(const p2p::records::SignedPacket& packet) {
    const std::string owner = record_owner_name(packet.public_key());
    struct Entry {
        std::uint64_t index;
        std::string data;
    };
    std::vector<Entry> entries;
    for (const p2p::records::TxtRecord& record : packet.records()) {
        if (ascii_lower(record.name) != owner) continue;
        std::string text;
        for (const std::string& s : record.strings) text += s;
        const auto colon = text.find(':');
        if (colon == std::string::npos) continue;
        const auto index = chunk_index(std::string_view(text).substr(0, colon));
        if (!index) continue;
        entries.push_back(Entry{*index, text.substr(colon + 1)});
        // One past the limit is enough to know the record is unreadable.
        if (entries.size() > MAX_RECORD_CHUNKS) return std::nullopt;
    }
    if (entries.empty()) return std::nullopt;
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.index < b.index; });
    std::string joined;
    for (const Entry& e : entries) joined += e.data;
    auto decoded = encoding::base64url_decode(joined);
    if (!decoded) return std::nullopt;
    return decoded.release_value();
}

Result<FoundRecord, CoreError> fetch_code_record(std::string_view code_text, codes::CodeMode mode,
                                                 const codes::CodeKey& code_key,
                                                 const p2p::records::SignedPacket& packet,
                                                 std::chrono::system_clock::time_point now) {
    using Clock = std::chrono::system_clock;
    // A stamp the clock cannot represent is treated like a stale record.
    constexpr auto max_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::duration::max()).count());
    if (packet.timestamp_us() > max_us) return fail(no_room());
    const Clock::time_point stamped{std::chrono::duration_cast<Clock::duration>(
        std::chrono::microseconds(static_cast<std::int64_t>(packet.timestamp_us())))};
    // A stamp a little ahead (clocks differ) counts as age 0.
    if (stamped > now && stamped - now > RECORD_MAX_AHEAD) return fail(no_room());
    const Clock::duration age = now > stamped ? now - stamped : Clock::duration::zero();
    if (age > RECORD_MAX_AGE) return fail(no_room());

    auto sealed = read_code_txt_records(packet);
    if (!sealed) return fail(no_room());
    auto plaintext = open_code_record(code_key.sealing_key(), *sealed);
    if (!plaintext) return fail(no_room());
    auto decoded = TRY(invite::decode_room_invite(plaintext->bytes()));

    const codes::CodeLength length = code_text.size() == 8 ? codes::CodeLength::Eight : codes::CodeLength::Six;
    if (codes::derive_short_code(decoded.invite.key.bytes(), length, mode) != code_text) return fail(no_room());

    std::optional<MemberPreview> preview = read_member_preview(decoded.rest);
    if (preview && age > PREVIEW_MAX_AGE) return fail(no_room());
    return FoundRecord{std::move(decoded.invite), std::move(preview)};
}

}  // namespace tolvenar::records
