// Test helpers for the message codecs: hex byte strings and a filler that
// gives every field of a record a value unlike its default, so one
// round-trip row per variant exercises every field.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codec/compact.h"
#include "crypto/ed25519.h"
#include "wire/peer_types.h"
#include "wire/records.h"

namespace tolvenar::wire::testing {

// Runs one operation to its end on a fresh context.
template <class T>
T run(asio::awaitable<T> operation) {
    asio::io_context context;
    std::optional<T> out;
    // The closure is a named local because the coroutine reaches out and operation through its
    // captures; a temporary lambda would be destroyed before context.run() resumes the body.
    auto body = [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(operation)); };
    // Rethrowing in the completion handler sends the operation's exception out of context.run()
    // and on to the caller of run().
    asio::co_spawn(context, body(), [](std::exception_ptr error) {
        if (error) std::rethrow_exception(error);
    });
    context.run();
    if (!out) ADD_FAILURE() << "the operation never ended";
    return std::move(*out);
}

// Characters that are not hex digits are skipped, so spaces and line breaks may separate bytes:
// "0A ff" gives 0A FF. A 0x prefix does not work, as its zero counts as a digit: "0x1F" gives the
// single byte 01, and the unpaired F is dropped.
inline Bytes hex(std::string_view text) {
    Bytes out;
    // Holds the high digit while it waits for its partner; -1 means none is waiting.
    int nibble = -1;
    for (char c : text) {
        int v = -1;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        if (v < 0) continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
            nibble = -1;
        }
    }
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A valid device key for fields that must carry one.
inline DeviceId sample_device_id() {
    std::array<std::uint8_t, 32> seed{};
    // The fixed seed gives the same key on every call, so two separately filled records compare
    // equal in this field.
    seed.fill(42);
    return DeviceId{crypto::Ed25519KeyPair::from_seed(seed).public_key()};
}

// The seed picks both the key and the last byte of the IPv4 address, so different seeds give
// different addresses. It is narrowed to a byte, which makes seeds 256 apart, such as 1 and 257,
// give the same result.
inline invite::EndpointAddr sample_endpoint_addr(int seed) {
    std::array<std::uint8_t, 32> key_seed{};
    key_seed.fill(static_cast<std::uint8_t>(seed));
    invite::EndpointAddr addr;
    addr.id = crypto::Ed25519KeyPair::from_seed(key_seed).public_key();
    addr.addrs.insert(invite::RelayUrl{"https://relay.example/"});
    addr.addrs.insert(invite::IpAddr::v4({192, 168, 1, static_cast<std::uint8_t>(seed)}, 8916));
    return addr;
}

// Overload resolution walks a value of any supported shape: a record hands its fields back to
// fill, as do optionals, vectors and variants, until a plain type is reached. Many overloads
// advance seed, so neighbouring fields of one type differ and a codec that swaps them fails the
// comparison. The result depends on the starting seed alone, so a run can be repeated.
struct Filler {
    int seed = 1;

    void fill(bool& v) { v = true; }
    // The remainder keeps the value within 200 to 249, so it fits a byte however far seed has
    // advanced; seed 1 gives 201.
    void fill(std::uint8_t& v) { v = static_cast<std::uint8_t>(200 + seed++ % 50); }
    void fill(std::uint16_t& v) { v = static_cast<std::uint16_t>(300 + seed++); }
    void fill(std::uint64_t& v) { v = 104'857'600ull + static_cast<std::uint64_t>(seed++); }
    // Negative for any seed from 0 up, so the sign has to survive the round trip; seed 1 gives -4.
    void fill(std::int16_t& v) { v = static_cast<std::int16_t>(-3 - seed++); }
    // Mixes a two-byte UTF-8 character, quotes and a line feed, so a byte length differs from a
    // character count and text output has something to escape.
    void fill(std::string& v) { v = "h\u00e9llo \"" + std::to_string(seed++) + "\"\n"; }
    void fill(Bytes& v) { v = {0, 127, 128, 255, static_cast<std::uint8_t>(seed++)}; }
    template <std::size_t N>
    void fill(std::array<std::uint8_t, N>& v) {
        // Neighbouring bytes differ by 7, so a reversed or shifted array is noticed: seed 1 starts
        // 1, 8, 15.
        for (std::size_t i = 0; i < N; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + seed);
        ++seed;
    }
    template <std::size_t N>
    void fill(SecretArray<N>& v) {
        for (std::size_t i = 0; i < N; ++i) v.mutable_bytes()[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    void fill(SecureBytes& v) {
        Bytes keys(64);
        // As i stays below 64 it touches just the low six bits, so the bytes run from C0 to FF
        // without a repeat.
        for (std::size_t i = 0; i < 64; ++i) keys[i] = static_cast<std::uint8_t>(0xC0 ^ i);
        v = SecureBytes(keys);
    }
    void fill(DeviceId& v) { v = sample_device_id(); }
    void fill(invite::EndpointAddr& v) { v = sample_endpoint_addr(seed++); }
    // The optional is given a value first, then that value is filled, so the present case is the
    // one encoded.
    template <class T>
    void fill(std::optional<T>& v) { fill(v.emplace()); }
    template <class T>
    void fill(std::vector<T>& v) {
        // Two elements make the order and the length count; one alone would hide a swap.
        v.resize(2);
        for (auto& e : v) fill(e);
    }
    template <class... Ts>
    void fill(std::variant<Ts...>& v) {
        // The alternative follows from seed: with three alternatives, seed 5 picks index 2. Seed
        // advances before the chosen alternative is filled.
        const std::size_t index = static_cast<std::size_t>(seed++) % sizeof...(Ts);
        emplace_at(v, index, std::index_sequence_for<Ts...>{});
    }
    template <class E>
        requires std::is_enum_v<E>
    void fill(E& v) {
        // Takes the last value, counting from 0: an enum with a count of 3 gets 2. A decoder whose
        // upper bound is one too low would reject it.
        v = static_cast<E>(compact_enum_count(E{}) - 1);
    }
    template <class T>
        requires requires(T& t) { t.compact_fields(); }
    void fill(T& v) {
        // The fields must come as references, or the fill would change copies. The comma fold runs
        // left to right, so seeds are handed out in field order.
        std::apply([this](auto&... fields) { (fill(fields), ...); }, v.compact_fields());
    }

private:
    // Turns the run-time index into the compile-time one emplace needs: the fold tries each I, and
    // the one that matches builds its alternative and fills it.
    template <class V, std::size_t... I>
    void emplace_at(V& v, std::size_t index, std::index_sequence<I...>) {
        ((I == index ? (fill(v.template emplace<I>()), 0) : 0), ...);
    }
};

// A message whose last byte is a field older peers leave out: without it,
// it still decodes.
template <class T>
inline constexpr bool optional_last_byte = false;

// One round trip per alternative of a message set, each with filled fields.
template <class Message, class Encode, class Decode>
void round_trip_every_variant(Encode encode, Decode decode) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                // Each alternative runs in its own lambda, so a failed ASSERT returns from that
                // lambda alone and the remaining alternatives are still tested.
                Message message(std::in_place_index<I>);
                Filler filler;
                filler.seed = static_cast<int>(I);
                filler.fill(std::get<I>(message));
                SCOPED_TRACE(std::string(std::variant_alternative_t<I, Message>::wire_name));
                codec::CompactWriter writer;
                ASSERT_TRUE(encode(writer, message).has_value());
                // Sized once, exactly: no growth on the way.
                EXPECT_EQ(writer.capacity(), writer.size());
                EXPECT_EQ(codec::encoded_size(message), writer.size());
                const Bytes body = writer.take();
                ASSERT_FALSE(body.empty());
                // The leading tag is the alternative's position in the variant, so inserting or
                // reordering alternatives changes the encoding of those that move.
                EXPECT_EQ(body[0], I);
                auto decoded = decode(body);
                ASSERT_TRUE(decoded.has_value()) << codec::compact_error_text(decoded.error());
                EXPECT_TRUE(*decoded == message);
                // Every proper prefix is cut short.
                using Alternative = std::variant_alternative_t<I, Message>;
                // For a ten-byte body the cuts are 0, 5 and 9. For a one-byte body all three are
                // 0.
                for (std::size_t cut : {std::size_t{0}, body.size() / 2, body.size() - 1}) {
                    if (cut >= body.size()) continue;
                    // Without its optional last byte such a message still decodes, so this cut is
                    // left out. In a two-byte body that also removes the half cut, which is the
                    // same length.
                    if (optional_last_byte<Alternative> && cut == body.size() - 1) continue;
                    auto partial = decode(std::span<const std::uint8_t>(body.data(), cut));
                    if (!partial.has_value()) EXPECT_EQ(partial.error(), codec::CompactError::UnexpectedEnd);
                    else ADD_FAILURE() << "a prefix of " << cut << " bytes decoded";
                }
            }(),
            ...);
    }(std::make_index_sequence<std::variant_size_v<Message>>{});
}

}  // namespace tolvenar::wire::testing
