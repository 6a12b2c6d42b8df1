/*
 * Signs small status documents and sanction lists with the test maker key and checks what the
 * parsers, the reward lookup and the badge proof check make of them around one fixed time. Most
 * tests are tables whose rows hold a name, an input and the expected result, and SCOPED_TRACE puts
 * the row's name into a failure message. In the parser tests the text goes through maker_signed
 * before parsing, so a row that expects nothing is refused for its text and not for its signature.
 * The badge proof tests add a second layer, a member's signature over the room key, slot, status
 * document and worn badge.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "crypto/blake3_modes.h"
#include "documents/badge_proof.h"
#include "documents/document_text.h"
#include "documents/status_document.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"

namespace tolvenar::documents {
namespace {

using testing::maker_signed;
using testing::test_maker_key;

// The code under test gets its time as an argument, so this fixed value makes the boundary rows
// exact to the second: an expiry equal to it has passed, one a second later has not.
constexpr std::uint64_t STATUS_NOW = 1'800'000'000;

// Builds the unsigned text: label, id, hora 60 seconds before STATUS_NOW, caduca, then the extra
// lines. These come last, so a key repeated there follows the first one and shows which of the two
// the parser keeps.
std::string status_text(const identity::UserId& id, std::string_view extra_lines,
                        std::uint64_t caduca = STATUS_NOW + 60) {
    std::string text(STATUS_LABEL);
    text += "\nid " + identity::id_text(id) + "\nhora " + std::to_string(STATUS_NOW - 60) + "\ncaduca " +
            std::to_string(caduca);
    // The newline is added only with extra lines, so a plain document ends right after the caduca
    // digits.
    if (!extra_lines.empty()) text += "\n" + std::string(extra_lines);
    return text;
}

// Changes only a to z, so digits, tabs and blanks in a fixture stay as they are.
std::string upper_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A document without id or hora, or with caduca not later than now, gives nothing. Of a repeated
// id or caduca the last line decides, whether that rescues or ruins the document: an expired
// 1,800,000,000 followed by 1,800,000,005 is accepted, while a good value followed by "soon" is
// refused.
TEST(StatusDocument, RequiredKeysExpiryAndOverrides) {
    const auto id = identity::IdentityKey::generate().user_id();
    const std::string id_text = identity::id_text(id);
    const std::string hora = "hora " + std::to_string(STATUS_NOW - 60);
    const std::string label(STATUS_LABEL);
    struct Row {
        const char* name;
        std::string text;
        bool present;
    };
    // Blanks are tolerated around an ID but not before the caduca number: two blanks after "id"
    // pass, two after "caduca" fail. The "wrong label" row swaps only the first line, so the rest
    // is a valid status document and the label alone causes the refusal.
    const Row rows[] = {
        {"complete", status_text(id, ""), true},
        {"crlf lines",
         label + "\r\nid " + id_text + "\r\n" + hora + "\r\ncaduca " + std::to_string(STATUS_NOW + 1) + "\r\n", true},
        {"caduca equals now", status_text(id, "", STATUS_NOW), false},
        {"caduca one after now", status_text(id, "", STATUS_NOW + 1), true},
        {"no hora", label + "\nid " + id_text + "\ncaduca " + std::to_string(STATUS_NOW + 60), false},
        {"no id", label + "\n" + hora + "\ncaduca " + std::to_string(STATUS_NOW + 60), false},
        {"id in upper case with blanks",
         label + "\nid  " + upper_ascii(id_text) + " \n" + hora + "\ncaduca " + std::to_string(STATUS_NOW + 60), true},
        // 51 characters: never an ID, whatever the random key.
        {"later bad id wins", status_text(id, "id " + id_text.substr(1)), false},
        {"later bad caduca wins", status_text(id, "caduca soon"), false},
        {"later good caduca wins", status_text(id, "caduca " + std::to_string(STATUS_NOW + 5), STATUS_NOW), true},
        {"caduca with blank", status_text(id, "caduca  " + std::to_string(STATUS_NOW + 60)), false},
        {"wrong label", std::string(SANCTIONS_LABEL) + status_text(id, "").substr(label.size()), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto status = parse_status_document(maker_signed(row.text), test_maker_key(), STATUS_NOW);
        // ASSERT returns from the whole test, so a row with the wrong outcome also ends the rows
        // after it.
        ASSERT_EQ(status.has_value(), row.present);
        if (status) {
            EXPECT_EQ(status->id, id);
        }
    }
}

// A malformed optional line does not refuse the document. It leaves its field empty and also
// clears the value that an earlier good line had set.
TEST(StatusDocument, OptionalFields) {
    const auto id = identity::IdentityKey::generate().user_id();
    std::array<std::uint8_t, 32> sobre;
    // Gives the bytes 0xa0 to 0xbf. Each starts with a letter in hex, so the upper-case row really
    // differs from the lower-case one.
    for (std::size_t i = 0; i < sobre.size(); ++i) sobre[i] = static_cast<std::uint8_t>(0xa0 + i);
    std::string sobre_hex;
    for (std::uint8_t b : sobre) {
        static const char* digits = "0123456789abcdef";
        // High half first, in lower case: 0xa5 becomes "a5".
        sobre_hex += digits[b >> 4];
        sobre_hex += digits[b & 15];
    }
    // The result expected from "baneo\t0": no end, and the defaults of no flags and no reason.
    Sanction ban;
    ban.kind = SanctionKind::Ban;
    ban.until = 0;

    struct Row {
        const char* name;
        std::string lines;
        std::optional<std::uint32_t> level;
        std::optional<std::array<std::uint8_t, 32>> sealing_key;
        std::optional<Sanction> sanction;
        // Rows that leave this out expect no badges.
        std::size_t badges = 0;
    };
    // A level counts from 1 to 99,999 and may carry a leading plus. The sealing key needs its hex
    // digits in lower case with nothing after them. In the last row only the two insignia lines
    // give badges; the objetivo line leaves badge a without a goal, and the unknown line is passed
    // over.
    const Row rows[] = {
        {"nothing optional", "", std::nullopt, std::nullopt, std::nullopt},
        {"nivel", "nivel +42", 42, std::nullopt, std::nullopt},
        {"nivel bounds", "nivel 99999", 99999, std::nullopt, std::nullopt},
        {"nivel 0", "nivel 0", std::nullopt, std::nullopt, std::nullopt},
        {"nivel 100000", "nivel 100000", std::nullopt, std::nullopt, std::nullopt},
        {"later bad nivel clears", "nivel 5\nnivel x", std::nullopt, std::nullopt, std::nullopt},
        {"sobre", "sobre " + sobre_hex, std::nullopt, sobre, std::nullopt},
        {"sobre in upper case", "sobre " + upper_ascii(sobre_hex), std::nullopt, std::nullopt, std::nullopt},
        {"sobre with a trailing blank", "sobre " + sobre_hex + " ", std::nullopt, std::nullopt, std::nullopt},
        {"later bad sobre clears", "sobre " + sobre_hex + "\nsobre 00", std::nullopt, std::nullopt, std::nullopt},
        {"sancion", "sancion baneo\t0", std::nullopt, std::nullopt, ban},
        {"later bad sancion clears", "sancion baneo\t0\nsancion nada\t0", std::nullopt, std::nullopt,
         std::nullopt},
        {"badges, goals skipped",
         "insignia a\toro\tcorona\tA\nobjetivo a\tsala\t3\ninsignia b\tazul\tnota\tB\notra linea",
         std::nullopt, std::nullopt, std::nullopt, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto status = parse_status_document(maker_signed(status_text(id, row.lines)), test_maker_key(), STATUS_NOW);
        ASSERT_TRUE(status.has_value());
        // Comparing optionals checks presence and value together, so an expected nullopt fails if
        // the parser left any value behind.
        EXPECT_EQ(status->level, row.level);
        EXPECT_EQ(status->sealing_key, row.sealing_key);
        EXPECT_EQ(status->sanction, row.sanction);
        ASSERT_EQ(status->badges.size(), row.badges);
        for (const Badge& badge : status->badges) EXPECT_FALSE(badge.goal.has_value());
    }
}

// Parses sanction values directly, with no signed document around them. Kind and until are
// required; flags and reason may be missing.
TEST(Sanctions, Values) {
    // Builds an expected sanction from its kind and end, then lets the row's callback set just the
    // flags and reason that differ from the defaults.
    auto sanction = [](SanctionKind kind, std::uint64_t until, auto change) {
        Sanction s;
        s.kind = kind;
        s.until = until;
        change(s);
        return s;
    };
    auto none = [](Sanction&) {};
    struct Row {
        const char* name;
        std::string value;
        std::optional<Sanction> sanction;
    };
    // Flag words must match exactly, and one that does not is skipped without harming the others:
    // "otra" is dropped, and " enlaces" with its leading blank sets nothing. The reason is cleaned
    // too: " Spam \x01!" loses its leading blank and control character and becomes "Spam !". It
    // runs to the end of the value, so a tab inside it separates nothing and is removed, which
    // turns "a\tb" into "ab".
    const Row rows[] = {
        {"ban without end", "baneo\t0", sanction(SanctionKind::Ban, 0, none)},
        {"restriction with flags and reason", "restriccion\t+100\timagenes,pantalla,otra,sobre_mi\t Spam \x01!",
         sanction(SanctionKind::Restriction, 100, [](Sanction& s) {
             s.images = s.screen = s.about_me = true;
             s.reason = "Spam !";
         })},
        {"all flags", "baneo\t1\tenlaces,archivos,perfil", sanction(SanctionKind::Ban, 1, [](Sanction& s) {
             s.links = s.files = s.profile = true;
         })},
        {"flags match exactly", "baneo\t1\tImagenes, enlaces", sanction(SanctionKind::Ban, 1, none)},
        {"reason is the whole rest", "baneo\t1\t\ta\tb", sanction(SanctionKind::Ban, 1, [](Sanction& s) {
             s.reason = "ab";
         })},
        {"reason cut to 140", "baneo\t1\t\t" + std::string(150, 'r'), sanction(SanctionKind::Ban, 1, [](Sanction& s) {
             s.reason = std::string(140, 'r');
         })},
        {"no until", "baneo", std::nullopt},
        {"empty until", "baneo\t", std::nullopt},
        {"bad until", "baneo\t1 ", std::nullopt},
        {"unknown kind", "Baneo\t0", std::nullopt},
        {"kind with blank", "baneo \t0", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_sanction_value(row.value), row.sanction);
    }
}

// Reads one list at two times. Its seven entry lines cover an endless sanction for a, one for b
// that ends exactly at STATUS_NOW, two for c of which the later decides, and malformed lines,
// among them both lines for d. Malformed lines are skipped without refusing the list.
TEST(Sanctions, ListKeepsOnlyActiveOnes) {
    const auto a = identity::IdentityKey::generate().user_id();
    const auto b = identity::IdentityKey::generate().user_id();
    const auto c = identity::IdentityKey::generate().user_id();
    const auto d = identity::IdentityKey::generate().user_id();
    const std::string text = std::string(SANCTIONS_LABEL) + "\n" +                                 //
                             identity::id_text(a) + "\tbaneo\t0\n" +                               // no end
                             " " + upper_ascii(identity::id_text(b)) + " \trestriccion\t" +        //
                             std::to_string(STATUS_NOW) + "\n" +                                          // ends now
                             identity::id_text(c) + "\tbaneo\t" + std::to_string(STATUS_NOW + 1) + "\n" + //
                             identity::id_text(c) + "\trestriccion\t0\tarchivos\n" +               // replaces
                             identity::id_text(d) + " baneo 0\n" +                                 // no tab
                             "not-an-id\tbaneo\t0\n" +                                             //
                             identity::id_text(d) + "\tnada\t0";
    auto list = parse_sanction_list(maker_signed(text), test_maker_key(), STATUS_NOW);
    ASSERT_TRUE(list.has_value());
    // Only a and c may remain, so the size also shows that no malformed line made an entry.
    EXPECT_EQ(list->size(), 2u);
    ASSERT_TRUE(list->contains(a));
    EXPECT_EQ(list->at(a).kind, SanctionKind::Ban);
    EXPECT_FALSE(list->contains(b));
    ASSERT_TRUE(list->contains(c));
    EXPECT_EQ(list->at(c).kind, SanctionKind::Restriction);
    // The archivos flag stands only in the second line for c, so finding it shows that this line
    // replaced the first.
    EXPECT_TRUE(list->at(c).files);

    // One second earlier the end of b still lies ahead, so the same signed text now yields b as
    // well.
    auto later = parse_sanction_list(maker_signed(text), test_maker_key(), STATUS_NOW - 1);
    ASSERT_TRUE(later.has_value());
    EXPECT_TRUE(later->contains(b));
    // A label without entries is a valid, empty list, which differs from the nothing returned for
    // a wrong label.
    EXPECT_TRUE(parse_sanction_list(maker_signed(std::string(SANCTIONS_LABEL)), test_maker_key(), STATUS_NOW)->empty());
    EXPECT_FALSE(parse_sanction_list(maker_signed(std::string(STATUS_LABEL)), test_maker_key(), STATUS_NOW));
}

// Merges the rewards of two premio lines: badge a brings b, Z and a, badge b brings a, -x and 0.
// The shared a must appear once.
TEST(Rewards, OwnedRewardIdsFollowTheSanction) {
    const auto id = identity::IdentityKey::generate().user_id();
    const std::string badges = "insignia a\toro\tcorona\tA\npremio a\tb,Z,a\ninsignia b\toro\tcorona\tB\n"
                               "premio b\ta,-x,0";
    struct Row {
        const char* name;
        std::string sanction_line;
        std::vector<std::string> rewards;
    };
    // Sorted by byte value: '-' is 0x2d, '0' is 0x30, 'Z' is 0x5a and 'a' is 0x61, so upper case
    // comes before lower case.
    const std::vector<std::string> all = {"-x", "0", "Z", "a", "b"};
    // An active sanction of either kind withholds all rewards, while one that ends exactly now
    // withholds none. Each sanction line brings its own newline because it is appended straight
    // after the last premio line.
    const Row rows[] = {
        {"no sanction", "", all},
        {"sanction without end", "\nsancion baneo\t0", {}},
        {"sanction ends later", "\nsancion restriccion\t" + std::to_string(STATUS_NOW + 1), {}},
        {"sanction ends now", "\nsancion restriccion\t" + std::to_string(STATUS_NOW), all},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto status = parse_status_document(maker_signed(status_text(id, badges + row.sanction_line)), test_maker_key(),
                                            STATUS_NOW);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(owned_reward_ids(*status, STATUS_NOW), row.rewards);
    }
}

// A member's badge proof for one room and slot, as the member's device makes it.
wire::BadgeProof make_proof(const identity::IdentityKey& member, const wire::Signed& status,
                            std::optional<std::string> worn, bool by_name, std::span<const std::uint8_t, 32> room_key,
                            std::uint16_t slot) {
    // The digest must be taken before worn is moved into the proof below. The signature covers
    // this digest, so a later change to worn, by_name or the status no longer matches it.
    const auto digest = room_badge_binding(room_key, slot, status, worn, by_name);
    const auto signature = member.sign(digest);
    return wire::BadgeProof{status, std::move(worn), by_name, wire::Bytes(signature.begin(), signature.end())};
}

// Rebuilds the hashed bytes by hand. A change to their order or widths fails here even when the
// signing and checking sides still agree with each other.
TEST(BadgeProof, BindingLayout) {
    std::array<std::uint8_t, 32> room_key;
    room_key.fill(0x11);
    const wire::Signed status{"abc", wire::Bytes(64, 0x22)};
    std::vector<std::uint8_t> fed(room_key.begin(), room_key.end());
    // The slot 0x1234 as two little-endian bytes, the text length 3 as eight little-endian bytes,
    // then the text "abc" itself.
    const std::uint8_t tail[] = {0x34, 0x12, 3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    fed.insert(fed.end(), std::begin(tail), std::end(tail));
    fed.insert(fed.end(), status.signature.begin(), status.signature.end());
    // Both variants share all bytes up to the end of the status signature and differ only in what
    // follows.
    std::vector<std::uint8_t> worn_fed = fed;
    // The first byte tells whether a badge is worn and the second is by_name. A worn badge's id
    // follows as the final field, without a length.
    fed.insert(fed.end(), {0, 1});
    worn_fed.insert(worn_fed.end(), {1, 0, 'o', 'r', 'o'});

    // The context string takes part in the hash, so it must match the program's letter for letter.
    const auto digest = crypto::blake3_derive_key("tolvenar 2026 member badge binding", fed);
    const auto worn_digest = crypto::blake3_derive_key("tolvenar 2026 member badge binding", worn_fed);
    EXPECT_TRUE(std::ranges::equal(room_badge_binding(room_key, 0x1234, status, std::nullopt, true), digest.bytes()));
    EXPECT_TRUE(std::ranges::equal(room_badge_binding(room_key, 0x1234, status, "oro", false), worn_digest.bytes()));
}

// Starts from one good proof and varies one thing per row. `present` says whether the proof is
// accepted at all; `badge` and `sanctioned` say what an accepted one yields. An unknown badge or
// an active sanction does not refuse the proof: the member is still identified, but without a
// badge.
TEST(BadgeProof, Checks) {
    const auto member = identity::IdentityKey::generate();
    const auto other = identity::IdentityKey::generate();
    std::array<std::uint8_t, 32> room;
    room.fill(7);
    std::array<std::uint8_t, 32> other_room;
    other_room.fill(8);
    const std::string badges = "insignia oro\toro\tcorona\tGold\npremio oro\tmarco:oro\nnivel 12";
    const auto status = maker_signed(status_text(member.user_id(), badges));
    const auto banned = maker_signed(status_text(member.user_id(), badges + "\nsancion baneo\t0"));
    const auto ended =
        maker_signed(status_text(member.user_id(), badges + "\nsancion baneo\t" + std::to_string(STATUS_NOW)));
    // Correctly signed with caduca equal to now, so its time alone must refuse it.
    const auto expired = maker_signed(status_text(member.user_id(), badges, STATUS_NOW));

    // Takes the proof by value, so each row changes its own copy and `good` stays intact.
    auto tampered = [](wire::BadgeProof proof, auto change) {
        change(proof);
        return proof;
    };
    const auto good = make_proof(member, status, "oro", false, room, 3);
    struct Row {
        const char* name;
        wire::BadgeProof proof;
        std::uint16_t slot;
        bool present;
        bool badge = false;
        bool sanctioned = false;
    };
    // The rows with a changed field keep the old binding, which no longer fits. In the maker row
    // the status is signed with the member's own key while the binding is valid, so only the check
    // of the maker's signature can refuse it.
    const Row rows[] = {
        {"good", good, 3, true, true},
        {"other slot", good, 4, false},
        {"other room", make_proof(member, status, "oro", false, other_room, 3), 3, false},
        {"signed by another device", make_proof(other, status, "oro", false, room, 3), 3, false},
        {"worn changed", tampered(good, [](auto& p) { p.worn = "plata"; }), 3, false},
        {"by_name changed", tampered(good, [](auto& p) { p.by_name = true; }), 3, false},
        {"binding of 63 bytes", tampered(good, [](auto& p) { p.binding.pop_back(); }), 3, false},
        {"status not signed by the maker",
         make_proof(member, testing::sign_with(member.key_pair(), status.text), "oro", false, room, 3), 3, false},
        {"expired status", make_proof(member, expired, "oro", false, room, 3), 3, false},
        {"nothing worn", make_proof(member, status, std::nullopt, true, room, 3), 3, true, false},
        {"unknown badge worn", make_proof(member, status, "plata", false, room, 3), 3, true, false},
        {"active sanction", make_proof(member, banned, "oro", false, room, 3), 3, true, false, true},
        {"ended sanction", make_proof(member, ended, "oro", false, room, 3), 3, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The room key and slot come from the checking side because the proof carries neither;
        // that ties a proof to one place.
        auto checked = verify_badge_proof(row.proof, test_maker_key(), room, row.slot, STATUS_NOW);
        ASSERT_EQ(checked.has_value(), row.present);
        if (!checked) continue;
        EXPECT_EQ(checked->member, member.user_id());
        // The level comes through even under an active sanction, which withholds only the badge
        // and the rewards.
        EXPECT_EQ(checked->level, 12u);
        EXPECT_EQ(checked->by_name, row.proof.by_name);
        EXPECT_EQ(checked->badge.has_value(), row.badge);
        if (checked->badge) {
            EXPECT_EQ(checked->badge->label, "Gold");
        }
        // An ended sanction is reported as none; an active one is passed on to the caller.
        EXPECT_EQ(checked->sanction.has_value(), row.sanctioned);
        // Rewards do not depend on the badge being worn: the rows with nothing or an unknown badge
        // worn still expect marco:oro.
        EXPECT_EQ(checked->rewards, row.sanctioned ? std::vector<std::string>{} : std::vector<std::string>{"marco:oro"});
    }
}

}  // namespace
}  // namespace tolvenar::documents
