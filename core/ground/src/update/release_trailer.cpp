/*
 * Packs and unpacks the fixed-size trailer of a release and decides whether a file on disk was
 * signed with a given key. Encoding and decoding share one byte layout, and the signed message is
 * cut from the encoded form, so signer and checker work on the same bytes. The file check goes
 * from raw trailer bytes through magic, lengths and signature to a hash of the content; the signed
 * digest is what ties the content to the signature. Passing the check offers nothing to the
 * process-wide slot, which takes a separate call.
 */
#include "update/release_trailer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "crypto/blake3_modes.h"
#include "crypto/ed25519.h"

namespace tolvenar::update {

namespace {

// Least significant byte first, whatever the host's byte order: 0x02030405 in 4 bytes becomes 05
// 04 03 02.
void trailer_put_le(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t trailer_get_le(const std::uint8_t* in, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | in[i];
    return value;
}

// Must run straight after the failed call, before another one overwrites errno. A returned error
// is built before ReleaseFd closes the descriptor, so that close cannot disturb it.
std::error_code release_errno() { return std::error_code(errno, std::generic_category()); }

// Closes on every path out.
class ReleaseFd {
public:
    explicit ReleaseFd(int fd) : m_fd(fd) {}
    ~ReleaseFd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    // Two owners would close the same descriptor twice.
    ReleaseFd(const ReleaseFd&) = delete;
    ReleaseFd& operator=(const ReleaseFd&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

}  // namespace

// Offsets: version parts at 0, 4 and 8, content length at 12, digest at 20, signature at 52, magic
// at 116. The signed part ends where the signature begins, and 116 + 16 fills the 132 bytes.
TrailerBytes encode_release_trailer(const ReleaseTrailer& trailer) {
    TrailerBytes out{};
    trailer_put_le(out.data(), trailer.version.major, 4);
    trailer_put_le(out.data() + 4, trailer.version.minor, 4);
    trailer_put_le(out.data() + 8, trailer.version.patch, 4);
    trailer_put_le(out.data() + 12, trailer.content_length, 8);
    std::memcpy(out.data() + 20, trailer.digest.data(), 32);
    std::memcpy(out.data() + 52, trailer.signature.data(), 64);
    std::memcpy(out.data() + 116, RELEASE_MAGIC.data(), RELEASE_MAGIC.size());
    return out;
}

ReleaseTrailer decode_release_trailer(std::span<const std::uint8_t, RELEASE_TRAILER_BYTES> bytes) {
    ReleaseTrailer trailer;
    trailer.version.major = static_cast<std::uint32_t>(trailer_get_le(bytes.data(), 4));
    trailer.version.minor = static_cast<std::uint32_t>(trailer_get_le(bytes.data() + 4, 4));
    trailer.version.patch = static_cast<std::uint32_t>(trailer_get_le(bytes.data() + 8, 4));
    trailer.content_length = trailer_get_le(bytes.data() + 12, 8);
    std::memcpy(trailer.digest.data(), bytes.data() + 20, 32);
    std::memcpy(trailer.signature.data(), bytes.data() + 52, 64);
    return trailer;
}

bool has_release_magic(std::span<const std::uint8_t, RELEASE_TRAILER_BYTES> bytes) {
    return std::equal(RELEASE_MAGIC.begin(), RELEASE_MAGIC.end(), bytes.begin() + 116);
}

std::array<std::uint8_t, RELEASE_MESSAGE_BYTES> release_message(const ReleaseTrailer& trailer) {
    std::array<std::uint8_t, RELEASE_MESSAGE_BYTES> message{};
    std::memcpy(message.data(), release_context_label.data(), release_context_label.size());
    // The signature and magic lie past the bytes copied below, so a trailer can be passed here
    // before it is signed.
    const TrailerBytes bytes = encode_release_trailer(trailer);
    std::memcpy(message.data() + release_context_label.size(), bytes.data(), RELEASE_SIGNED_BYTES);
    return message;
}

bool verify_release_signature(const ReleaseTrailer& trailer, std::span<const std::uint8_t, 32> release_key) {
    const auto message = release_message(trailer);
    return crypto::ed25519_verify(release_key, message, trailer.signature);
}

ReleaseCheck verify_release_file(const std::filesystem::path& path, std::span<const std::uint8_t, 32> release_key) {
    ReleaseFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.fd() < 0) return ReleaseIoError{release_errno()};
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0) return ReleaseIoError{release_errno()};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Without this, the offset size - RELEASE_TRAILER_BYTES below would wrap around.
    if (size < RELEASE_TRAILER_BYTES) return ReleaseInvalid{};
    TrailerBytes bytes{};
    std::size_t have = 0;
    // pread may return fewer bytes than asked for, so the read goes on from what it already has.
    while (have < bytes.size()) {
        const ssize_t got = ::pread(file.fd(), bytes.data() + have, bytes.size() - have,
                                    static_cast<off_t>(size - RELEASE_TRAILER_BYTES + have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReleaseIoError{release_errno()};
        // The size was long enough a moment ago, so the file has shrunk since fstat: an I/O error,
        // not a verdict on the release.
        if (got == 0) return ReleaseIoError{std::make_error_code(std::errc::io_error)};
        have += static_cast<std::size_t>(got);
    }
    if (!has_release_magic(bytes)) return ReleaseInvalid{};
    const ReleaseTrailer trailer = decode_release_trailer(bytes);
    // A length so large that the sum overflows differs from every size.
    if (trailer.content_length > UINT64_MAX - RELEASE_TRAILER_BYTES ||
        trailer.content_length + RELEASE_TRAILER_BYTES != size)
        return ReleaseInvalid{};
    // Even a well-signed length is bounded, which caps the hashing below at 96 MiB.
    if (trailer.content_length > RELEASE_MAX_CONTENT) return ReleaseInvalid{};
    if (!verify_release_signature(trailer, release_key)) return ReleaseInvalid{};

    // The same descriptor, from the start: the content the trailer was read
    // from, whatever replaces the file meanwhile.
    crypto::Blake3Hasher hasher;
    std::vector<std::uint8_t> block(RELEASE_HASH_BLOCK);
    std::uint64_t left = trailer.content_length;
    std::uint64_t at = 0;
    while (left > 0) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        const ssize_t got = ::pread(file.fd(), block.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return ReleaseIoError{release_errno()};
        if (got == 0) break;  // a file cut short hashes what it has
        hasher.update(std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(got)));
        left -= static_cast<std::uint64_t>(got);
        at += static_cast<std::uint64_t>(got);
    }
    // Changed content and content that ended early both show up here as a different digest.
    if (hasher.finalize() != trailer.digest) return ReleaseInvalid{};
    return ReleaseValid{trailer};
}

// Checks nothing itself: the path and trailer should come from a ReleaseValid outcome.
void offer_release(std::filesystem::path path, const ReleaseTrailer& trailer) {
    release_slot().offer(LocalRelease{std::move(path), trailer});
}

}  // namespace tolvenar::update
