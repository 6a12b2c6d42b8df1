/*
 * Feeds the sanitizers small tables of inputs and compares what comes back with the exact value
 * expected. Each row runs under a SCOPED_TRACE, so a failure names the row, and the EXPECT checks
 * let later rows run. The limits are tested at the boundary and one step past it, which pins down
 * whether a bound is inclusive. Some tables also fix the order of the cleaning steps and which
 * fields survive when another is dropped.
 */
#include "wire/sanitize.h"

#include <gtest/gtest.h>

namespace tolvenar::wire {
namespace {

using wire::Bytes;

// The loop also stops at size, so jpeg(2) holds FF D8 alone, a cut-off marker, and nothing is
// written past the end.
Bytes jpeg(std::size_t size) {
    Bytes b(size, 0x11);
    const std::uint8_t mark[] = {0xFF, 0xD8, 0xFF};
    for (std::size_t i = 0; i < 3 && i < size; ++i) b[i] = mark[i];
    return b;
}

TEST(Sanitize, RoomProfile) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    // The third row fixes the order of steps: 31 a's, a space, b and seven c's make 40 characters,
    // and the cut to 32 leaves the space at the end because trimming came earlier. A line feed is
    // removed, not turned into a space, and a name with nothing left becomes "Anónimo".
    const Row rows[] = {
        {"blanks and controls", " \t\x01\u200B \u00A0", "Anónimo"},
        {"line feed joins words", "Ana\nBel", "AnaBel"},
        {"cut 32 not trimmed again", std::string(31, 'a') + " b" + std::string(7, 'c'),
         std::string(31, 'a') + " "},
        {"trimmed", "  Eva  ", "Eva"},
        {"counts characters", std::string(40, 'x') + "ñ", std::string(32, 'x')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(sanitize_room_profile({row.in, std::nullopt}).name, row.out);
    }
    // The avatar must have exactly AVATAR_BYTES bytes; one fewer or one more drops it while the
    // profile itself is still returned.
    for (std::size_t size : {AVATAR_BYTES - 1, AVATAR_BYTES, AVATAR_BYTES + 1}) {
        SCOPED_TRACE(size);
        auto p = sanitize_room_profile({"a", Bytes(size, 1)});
        EXPECT_EQ(p.avatar.has_value(), size == AVATAR_BYTES);
    }
    EXPECT_EQ(profile_from_name("\u2066"), (wire::Profile{"Anónimo", std::nullopt}));
}

TEST(Sanitize, CardBanners) {
    struct Row {
        const char* name;
        std::optional<Bytes> banner;
        bool kept;
    };
    Bytes png = {0x89, 'P', 'N', 'G', 0x0D};
    // Both size bounds are inclusive: three bytes that are just the marker pass, and so does a
    // banner of exactly MAX_BANNER_BYTES. The png row is long enough and fails on its first bytes.
    const Row rows[] = {
        {"largest jpeg", jpeg(MAX_BANNER_BYTES), true},
        {"one byte too many", jpeg(MAX_BANNER_BYTES + 1), false},
        {"only the mark", jpeg(3), true},
        {"too short", jpeg(2), false},
        {"png", png, false},
        {"absent", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto card = sanitize_card({"bio", 1, row.banner});
        EXPECT_EQ(card.banner.has_value(), row.kept);
    }
    EXPECT_EQ(sanitize_card({"", 8, std::nullopt}).theme, 8);
    // Theme 8 is the last one kept; 9 falls back to 0 and is not clamped to 8.
    EXPECT_EQ(sanitize_card({"", 9, std::nullopt}).theme, 0);
    // The bio keeps four lines, and the break before the fifth goes with it.
    EXPECT_EQ(sanitize_card({"1\n2\n3\n4\n5", 0, std::nullopt}).bio, "1\n2\n3\n4");
}

TEST(Sanitize, FriendCard) {
    struct Row {
        const char* handle;
        const char* out;
    };
    // A usable handle loses its outer blanks and leading @ signs, however many, and is lowercased.
    // An unusable one becomes an empty string, and the rest of the card is still returned.
    const Row rows[] = {
        {"  @Ana.Bel ", "ana.bel"},
        {"ana..bel", ""},
        {"ab", ""},
        {"@@zoe_3", "zoe_3"},
    };
    const wire::Array<8> digest = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.handle);
        // The banner starts with the JPEG marker and is dropped all the same: a friend card
        // carries no banner, just the pictures digest, which passes through unchanged. Theme 12 is
        // above 8 and so becomes 0.
        auto card = sanitize_friend_card({{"hola\u200E", 12, jpeg(100)}, row.handle, digest});
        EXPECT_EQ(card.handle, row.out);
        EXPECT_EQ(card.card.bio, "hola");
        EXPECT_EQ(card.card.theme, 0);
        EXPECT_FALSE(card.card.banner.has_value());
        EXPECT_EQ(card.pictures, digest);
    }
}

TEST(Sanitize, DecorAnnouncement) {
    struct Row {
        const char* name;
        std::size_t text_bytes;
        std::size_t signature_bytes;
        bool kept;
    };
    const Row rows[] = {
        {"largest", MAX_SIGNED_TEXT_BYTES, 64, true},
        {"text too long", MAX_SIGNED_TEXT_BYTES + 1, 64, false},
        {"short signature", 10, 63, false},
    };
    // The status stands or falls by its own sizes; the pronouns and colors must come through in
    // all three rows, including those where the status is dropped.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        wire::FriendLook look;
        look.decor.pronouns = "  she /  her ";
        look.decor.colors = wire::Array<6>{1, 2, 3, 4, 5, 6};
        look.status = wire::Signed{std::string(row.text_bytes, 't'), Bytes(row.signature_bytes, 's')};
        auto out = sanitize_decor_announcement(look);
        EXPECT_EQ(out.status.has_value(), row.kept);
        EXPECT_EQ(out.decor.pronouns, "she / her");
        EXPECT_EQ(out.decor.colors, look.decor.colors);
    }
    wire::Decor decor;
    EXPECT_TRUE(decor_is_empty(decor));
    decor.pronouns = "they";
    EXPECT_FALSE(decor_is_empty(decor));
    decor = {};
    // Six zero bytes still count as colors: emptiness depends on whether the optional holds a
    // value, not on what the value is.
    decor.colors = wire::Array<6>{};
    EXPECT_FALSE(decor_is_empty(decor));
}

TEST(Sanitize, RemoteInputAndPresence) {
    // Text with nothing left after cleaning yields no input at all, not an empty Text.
    EXPECT_EQ(sanitize_remote_input(wire::remote::Text{"\n\t\r"}), std::nullopt);
    auto long_text = sanitize_remote_input(wire::remote::Text{std::string(100, 'k')});
    ASSERT_TRUE(long_text);
    EXPECT_EQ(std::get<wire::remote::Text>(*long_text).text, std::string(64, 'k'));
    // The control characters U+007F and U+0085 go, but U+200B stays, so this cleaning is looser
    // than the one for room names.
    auto mixed = sanitize_remote_input(wire::remote::Text{"a\x7F\u0085b\u200Bñ"});
    EXPECT_EQ(std::get<wire::remote::Text>(*mixed).text, "ab\u200Bñ");
    const wire::RemoteInput move = wire::remote::Move{1920, 1080};
    EXPECT_EQ(sanitize_remote_input(move), move);

    auto presence = normalize_optional_line_text(wire::Presence{wire::Availability::DoNotDisturb, "  Chess \n"});
    EXPECT_EQ(presence.availability, wire::Availability::DoNotDisturb);
    EXPECT_EQ(presence.activity, "Chess");
    // A blank activity becomes nullopt, not an empty string, and the availability beside it is
    // kept.
    EXPECT_EQ(normalize_optional_line_text(wire::Presence{wire::Availability::Away, " "}).activity, std::nullopt);
}

}  // namespace
}  // namespace tolvenar::wire
