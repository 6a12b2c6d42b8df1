/*
 * Checks the rules for turning what a peer sends into member records and chat entries. The member
 * tests pass profiles, backdrops and banner animations through the real cleaning and decoding
 * code, with sizes just at, under and over each limit. The chat tests cover which entry the
 * history drops, how pictures and files are numbered, what a proof check holds for the user's own
 * and for others' entries, and where long text is cut.
 */
#include "room_screen/screen_records.h"

#include "crypto/sha256.h"
#include "pictures/jpeg.h"
#include "room/clean.h"

#include <gtest/gtest.h>

namespace tolvenar::room_screen {
namespace {

// Builds the record through new_room_member, so each test sees the values a joining peer would
// get. The first of the two flags is what the record reports as muted, and slot 7 returns in
// texture names such as "avatar-7".
RoomMemberView member(std::string name, std::optional<Bytes> avatar, std::uint16_t slot = 7) {
    return new_room_member(wire::PeerInfo{slot, {std::move(name), std::move(avatar)}, {true, false}, std::nullopt});
}

TEST(RoomMembers, ProfilesAreCleanedAndTheirInvariantsHold) {
    struct Row {
        const char* name;
        std::string given;
        std::optional<Bytes> avatar;
        std::string shown;
        bool picture;
    };
    // Each row changes one input. A name with nothing left after cleaning takes the fallback,
    // while a picture of any length but 36,864 bytes is dropped and leaves the name as it was.
    const Row rows[] = {
        {"an empty name", "", std::nullopt, "An\xc3\xb3nimo", false},
        {"only control characters", "\x01\x02\x7f", std::nullopt, "An\xc3\xb3nimo", false},
        {"40 characters keep 32", std::string(40, 'a'), std::nullopt, std::string(32, 'a'), false},
        {"a picture one byte short", "Ana", Bytes(36'863, 1), "Ana", false},
        {"a picture one byte long", "Ana", Bytes(36'865, 1), "Ana", false},
        {"a picture", "Ana", Bytes(36'864, 1), "Ana", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RoomMemberView m = member(row.given, row.avatar);
        EXPECT_EQ(m.slot(), 7);
        EXPECT_EQ(m.name(), row.shown);
        EXPECT_TRUE(m.muted);
        EXPECT_EQ(m.avatar().has_value(), row.picture);
        EXPECT_EQ(m.avatar_pixels().has_value(), row.picture);
        EXPECT_EQ(m.avatar_shared() != nullptr, row.picture);
        if (row.picture) {
            EXPECT_EQ(m.avatar()->name(), "avatar-7");
            EXPECT_EQ(*m.avatar_shared(), *m.avatar_pixels());
        }
        // Only the picture branch may dereference avatar_pixels, which is empty in the other rows.
        const auto expected = row.picture ? avatar::card_colors(0, std::span<const std::uint8_t>(*m.avatar_pixels()))
                                          : avatar::DEFAULT_CARD_COLORS;
        EXPECT_EQ(m.card_colors(), expected);
        EXPECT_EQ(m.voice_gain, 1.f);
        EXPECT_FALSE(m.link_direct);
    }
    // A new profile replaces the picture and its colours together.
    RoomMemberView m = member("Ana", Bytes(36'864, 1));
    // A profile without a picture removes the old one; it does not mean "unchanged".
    apply_member_profile(m, wire::Profile{"Bea", std::nullopt});
    EXPECT_EQ(m.name(), "Bea");
    EXPECT_FALSE(m.avatar());
    EXPECT_FALSE(m.avatar_shared());
    EXPECT_EQ(m.card_colors(), avatar::DEFAULT_CARD_COLORS);
}

TEST(RoomMembers, BackdropsAndBannerAnimationsTakeTheirByteRanges) {
    gui::Picture picture{64, 40, Bytes(64 * 40 * 4, 120)};
    // The decoder needs a real JPEG here, made from 64 x 40 pixels of four bytes each.
    const Bytes jpeg = pictures::encode_jpeg(picture, 80).value();
    struct Row {
        const char* name;
        std::optional<Bytes> bytes;
        bool shown;
    };
    // The encoded picture must be shorter than both sizes, or resize would cut it instead of
    // padding it.
    Bytes at_limit = jpeg, over = jpeg;
    at_limit.resize(131'072, 0);  // padding after the picture's end
    over.resize(131'073, 0);
    const Row rows[] = {
        {"a JPEG", jpeg, true},
        {"131,072 bytes", at_limit, true},
        {"131,073 bytes", over, false},
        {"2 bytes", Bytes{0xFF, 0xD8}, false},
        {"not a JPEG", Bytes(100, 7), false},
        {"none", std::nullopt, false},
    };
    RoomMemberView m = member("Ana", std::nullopt);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from a valid backdrop, so a refused one must clear it; otherwise a
        // decode that did nothing would pass.
        decode_member_backdrop(m, jpeg);
        decode_member_backdrop(m, row.bytes);
        EXPECT_EQ(m.backdrop_texture.has_value(), row.shown) << "the old backdrop goes either way";
        if (row.shown) {
            EXPECT_EQ(m.backdrop_texture->name(), "fondo-7");
        }
    }

    // Only the six signature bytes are meaningful and the rest are zeros, so acceptance rests on
    // the signature and the length: 524,288 bytes pass and one more does not.
    Bytes gif(524'288, 0);
    std::copy_n("GIF89a", 6, gif.begin());
    EXPECT_TRUE(room::accept_gif_bytes(gif));
    // An empty frame set stands in for an animation already built, so that there is something to
    // discard.
    m.banner_gif_frames.emplace();
    m.set_banner_gif(gif);
    EXPECT_TRUE(m.banner_gif());
    EXPECT_FALSE(m.banner_gif_frames) << "a new animation is built again";
    gif.push_back(0);
    EXPECT_FALSE(room::accept_gif_bytes(gif));
    Bytes png(100, 0);
    std::copy_n("\x89PNG", 4, png.begin());
    // The record still holds the GIF from above, so this also shows that refused bytes clear the
    // earlier animation.
    m.set_banner_gif(png);
    EXPECT_FALSE(m.banner_gif());
}

TEST(RoomChat, TheRingKeepsTheNewestThousandInArrivalOrder) {
    ChatHistory chat;
    // Pushes 0 to 1000, one more than fits, so "0" falls out and index 0 holds "1".
    for (int i = 0; i < 1001; ++i) chat.push_system(std::to_string(i));
    ASSERT_EQ(chat.size(), 1000u);
    EXPECT_EQ(std::get<ChatSystem>(chat[0]).text, "1");
    EXPECT_EQ(std::get<ChatSystem>(chat[999]).text, "1000");

    // Pictures and files share one counter.
    std::uint64_t next = 0;
    // Captures the counter by reference, so each call moves it on for the file entry too.
    auto image = [&] {
        ChatImage item;
        item.item_id = take_item_id(next);
        return item;
    };
    ChatFile file;
    chat.push(image());
    file.item_id = take_item_id(next);
    chat.push(std::move(file));
    chat.push(image());
    // The ring was already full, so the three pushes drop three more old lines and land at 997 to
    // 999.
    EXPECT_EQ(std::get<ChatImage>(chat[997]).item_id, 0u);
    EXPECT_EQ(std::get<ChatFile>(chat[998]).item_id, 1u);
    EXPECT_EQ(std::get<ChatImage>(chat[999]).item_id, 2u);
}

TEST(RoomChat, ProofChecksHashOnlyOthersEntries) {
    auto [tx, rx] = task::make_unbounded_channel<wire::GuestMessage>();
    std::optional<CallLink> connection(std::in_place);
    connection->commands = std::move(tx);
    connection->session = session::Session::for_guest();
    connection->own_slot = 4;
    // The first key byte is 9 so that the check below can tell this key from an empty one.
    connection->session->set_guest_connection(
        session::GuestConnection{SecretArray<32>(std::array<std::uint8_t, 32>{9}), std::nullopt, nullptr});
    const std::string text = "hola";
    const std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    // Slot 4 is the user's own, so the hash stays zero and no key is copied.
    const ProofCheck own = build_proof_check(connection, 4, content);
    EXPECT_EQ(own.content_hash, (std::array<std::uint8_t, 32>{}));
    EXPECT_FALSE(own.room_key);
    const ProofCheck other = build_proof_check(connection, 5, content);
    EXPECT_EQ(other.content_hash, crypto::sha256(content));
    ASSERT_TRUE(other.room_key);
    EXPECT_EQ(other.room_key->bytes()[0], 9);
    EXPECT_FALSE(other.proof);

    // Without the call the own slot reads 0 and no key is kept.
    connection.reset();
    EXPECT_EQ(build_proof_check(connection, 0, content).content_hash, (std::array<std::uint8_t, 32>{}));
    // Slot 4 now counts as someone else, yet there is no session left to take a key from.
    EXPECT_FALSE(build_proof_check(connection, 4, content).room_key);
}

TEST(RoomChat, LineTextsFoldTheirSpacesAndStopAt2000Characters) {
    // The literal is split because "\x01c" would be read as one hex escape. The control character
    // vanishes without leaving a space.
    EXPECT_EQ(normalize_text_2000_owned("a \t\n  b\x01" "c"), "a bc");
    // This is 2001 characters in 2003 bytes. The cut keeps 2000 characters, which are 2001 bytes,
    // so counting bytes would split the last letter.
    const std::string long_text = std::string(1999, 'x') + "\xc3\xa9\xc3\xa9";
    const std::string cut = normalize_text_2000_owned(long_text);
    EXPECT_EQ(cut, std::string(1999, 'x') + "\xc3\xa9");
}

}  // namespace
}  // namespace tolvenar::room_screen
