// Charters: normalisation and the checks with their messages, the size
// limits of sealing and opening, tolerant roles, revisions, order and
// permissions.
#include <gtest/gtest.h>

#include <functional>

#include "codec/compact.h"
#include "community/charter.h"
#include "community/test_support.h"
#include "text/text_rules.h"

namespace tolvenar::community {
namespace {

using testing::Community;
using testing::sample_charter;

// What sealing at revision 1 would encode, refused or not.
std::size_t signed_size(Charter charter) {
    // Cleaning can shorten the texts, and the limit applies to the cleaned charter, so the size is
    // taken after normalize_charter. Revision 1 is what seal_charter picks at time 1 with no
    // earlier charter, which is how SealAndOpenLimits calls it.
    charter = normalize_charter(std::move(charter));
    charter.revision = 1;
    const std::size_t body = encode_charter_body(charter).size();
    // A body of n bytes costs its own length field, the n bytes, one byte for the length of the
    // signature and the 64 bytes of the signature itself: varint_length(n) + n + 65.
    return codec::varint_length(body) + body + 1 + crypto::ED25519_SIGNATURE_LEN;
}

// A single-line board of exactly `bytes` bytes and few characters.
std::string board_of(std::size_t bytes) {
    // The board is limited to 160 characters, so reaching a large byte count takes wide ones.
    // Whole four-byte characters go in while they fit and zero to three letters fill the rest: 10
    // bytes give two wide characters and "aa", four characters in all.
    std::string board;
    while (board.size() + 4 <= bytes) board += "\xF0\x9F\x98\x80";  // U+1F600
    board.append(bytes - board.size(), 'a');
    return board;
}

// Each row changes one thing in a fresh sample charter and names the error that validate_charter
// must return first. No value means the charter is valid, so a row without an error expects an
// empty optional.
TEST(Charter, ChecksGiveTheirMessageInOrder) {
    struct Row {
        const char* name;
        std::function<void(Charter&)> change;
        std::optional<CharterError> error;
    };
    const MemberMark mark{1, 2, 3, 4, 5, 6, 7, 8};
    const Row rows[] = {
        {"valid", [](Charter&) {}, std::nullopt},
        {"dissolved skips every check", [](Charter& c) {
             // With no channels and an empty name this charter would fail twice; only a test of
             // the dissolved flag ahead of the other checks lets it through.
             c.dissolved = true;
             c.channels.clear();
             c.name.clear();
         },
         std::nullopt},
        {"blank name", [](Charter& c) { c.name = " \t "; }, CharterError::NeedsName},
        {"name of 33", [](Charter& c) { c.name = std::string(33, 'n'); }, CharterError::NeedsName},
        {"board of 161", [](Charter& c) { c.board = std::string(161, 'b'); }, CharterError::BoardTooLong},
        {"no channel", [](Charter& c) { c.channels.clear(); }, CharterError::ChannelCount},
        {"thirteen channels",
         [](Charter& c) {
             // The ids 0 to 12 all differ and 0 is an accepted id, so the count of thirteen is the
             // only thing wrong.
             c.channels.clear();
             for (std::uint16_t i = 0; i < 13; ++i) c.channels.push_back({i, "c", 2, 0});
         },
         CharterError::ChannelCount},
        {"channel 0 is fine", [](Charter& c) { c.channels[0].id = 0; }, std::nullopt},
        {"same channel id", [](Charter& c) { c.channels[1].id = c.channels[0].id; }, CharterError::SameChannel},
        {"blank channel name", [](Charter& c) { c.channels[1].name = " "; }, CharterError::ChannelName},
        {"seventeen removed", [&](Charter& c) { c.removed.assign(17, mark); }, CharterError::TooManyRemoved},
        {"picture of 0 chunks", [](Charter& c) { c.picture = CharterPicture{{}, 0}; }, CharterError::PictureTooBig},
        {"picture of 7 chunks", [](Charter& c) { c.picture = CharterPicture{{}, 7}; }, CharterError::PictureTooBig},
        {"seven roles",
         [](Charter& c) {
             // Seven distinct ids, none of them 0, with names that are not blank, leave only the
             // number of roles to object to.
             for (std::uint8_t i = 1; i <= 7; ++i) c.roles.push_back({i, "r", 0, 0, 0});
         },
         CharterError::TooManyRoles},
        {"25 assignments", [&](Charter& c) { c.assignments.assign(25, {mark, 1}); },
         CharterError::TooManyAssignments},
        {"role 0", [](Charter& c) { c.roles = {{0, "mod", 0, 1, 0}}; }, CharterError::SameRole},
        {"same role id", [](Charter& c) { c.roles = {{1, "a", 0, 1, 0}, {1, "b", 0, 1, 0}}; }, CharterError::SameRole},
        {"blank role name", [](Charter& c) { c.roles = {{1, " ", 0, 1, 0}}; }, CharterError::RoleName},
        {"unknown role given", [&](Charter& c) { c.assignments = {{mark, 1}}; }, CharterError::RoleGivenBadly},
        {"one member twice",
         [&](Charter& c) {
             // Both roles exist, so the refusal comes from the repeated mark and not from an
             // unknown role as in the row before.
             c.roles = {{1, "a", 0, 1, 0}, {2, "b", 0, 1, 0}};
             c.assignments = {{mark, 1}, {mark, 2}};
         },
         CharterError::RoleGivenBadly},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Charter charter = sample_charter();
        row.change(charter);
        // Some rows break more than one rule, which fixes the order of the checks. The 25
        // assignments repeat one mark and name a role that does not exist, yet TooManyAssignments
        // must win over RoleGivenBadly.
        EXPECT_EQ(validate_charter(charter), row.error);
    }
    EXPECT_STREQ(charter_error_text(CharterError::ChannelCount), "a community has between 1 and 12 channels");
}

TEST(Charter, NormalisationCleansTextsAndMasksPermissions) {
    Community c;
    Charter charter = sample_charter();
    // Cleaning gives "Losde", one space and forty x, 46 characters in all. The cut at 32 then
    // keeps the first six and 26 x.
    charter.name = "  Los\tde  " + std::string(40, 'x');
    // Blank lines vanish, runs of spaces shrink to one and line ends are trimmed; of the six lines
    // with text the first four stay, so "cinco" is the last.
    charter.board = "uno\n\n dos  tres \n\n\ncuatro\ncinco\nseis";
    // All eight permission bits are set, and only the low four survive, so 255 becomes 15.
    charter.roles = {{1, " mod\n", 0, 255, 0}};
    const SignedCharter sealed = c.seal(charter);
    EXPECT_EQ(text::count_chars(sealed.charter.name), 32u);
    // A tab between words goes rather than becoming a space.
    EXPECT_EQ(sealed.charter.name.substr(0, 7), "Losde x");
    EXPECT_EQ(sealed.charter.board, "uno\ndos tres\ncuatro\ncinco");
    EXPECT_EQ(sealed.charter.roles[0].name, "mod");
    EXPECT_EQ(sealed.charter.roles[0].permissions, 15u);
}

TEST(Charter, SealAndOpenLimits) {
    Community c;
    Charter charter = sample_charter();
    // The board's bytes, corrected while its length field grows.
    std::size_t bytes = charter.board.size();
    // Each pass adds what is missing to the board. If 50 bytes are missing and a length field
    // grows by one on the way, the first pass ends one byte over and the next takes it back. Four
    // passes are the cap, so a size that never settles cannot hang the test.
    for (int i = 0; i < 4 && signed_size(charter) != MAX_SIGNED_CHARTER; ++i) {
        bytes = bytes + MAX_SIGNED_CHARTER - signed_size(charter);
        charter.board = board_of(bytes);
    }
    // The two checks that follow mean something only when the size is exactly at the limit, so the
    // test stops here if the search missed it.
    ASSERT_EQ(signed_size(charter), MAX_SIGNED_CHARTER);
    EXPECT_TRUE(seal_charter(c.owner, charter, nullptr, 1));
    // One more letter makes the encoding too long while the text itself still passes validation,
    // so the error has to be DoesNotFit and not BoardTooLong.
    charter.board += "a";
    auto too_big = seal_charter(c.owner, charter, nullptr, 1);
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error(), CharterError::DoesNotFit);

    // Bytes after the signature are read past, but count against the limit.
    std::vector<std::uint8_t> bytes_in = encode_signed_charter(c.seal(sample_charter()));
    bytes_in.resize(MAX_OPENED_CHARTER, 0);
    EXPECT_TRUE(open_signed_charter(c.id(), bytes_in));
    // Nothing changes but the length, now one past MAX_OPENED_CHARTER, so the size alone causes
    // the refusal.
    bytes_in.push_back(0);
    EXPECT_FALSE(open_signed_charter(c.id(), bytes_in));
}

TEST(Charter, OpensOnlyForItsCommunityWithAStrictSignature) {
    Community c, other;
    const SignedCharter sealed = c.seal(sample_charter());
    const auto bytes = encode_signed_charter(sealed);
    auto opened = open_signed_charter(c.id(), bytes);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->body, sealed.body);
    EXPECT_EQ(opened->charter, sealed.charter);

    // The community id goes into the signed digest, so the same bytes cannot open under another
    // id.
    auto foreign = open_signed_charter(other.id(), bytes);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), CharterError::NotOpened);
    auto flipped = bytes;
    flipped[5] ^= 1;
    EXPECT_FALSE(open_signed_charter(c.id(), flipped));
    // A signature of 63 bytes.
    codec::CompactWriter w;
    // The short signature is written with its own correct length, so the bytes still parse and the
    // refusal comes from the length of 63.
    w.write_bytes(sealed.body);
    w.write_bytes(std::span(sealed.signature).first(63));
    EXPECT_FALSE(open_signed_charter(c.id(), w.take()));
}

TEST(Charter, RolesPartTheReaderCannotReadIsDropped) {
    Community c;
    Charter charter = sample_charter();
    charter.revision = 5;
    const auto full = encode_charter_body(charter);
    // The main part alone: the body without its two empty role lists.
    const std::vector<std::uint8_t> no_roles(full.begin(), full.end() - 2);
    // A role whose name is not UTF-8.
    std::vector<std::uint8_t> broken = no_roles;
    const std::uint8_t bad_role[] = {1, 1, 2, 0xff, 0, 1, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8, 1};
    broken.insert(broken.end(), std::begin(bad_role), std::end(bad_role));
    for (const auto& body : {no_roles, broken}) {
        // Signed by hand, because sealing would encode the body itself and always write a readable
        // roles part. The signature covers the raw body, including bytes that the reader cannot
        // make sense of.
        SignedCharter signed_charter{body, {}, c.owner.sign(charter_digest(c.id(), body))};
        const auto bytes = encode_signed_charter(signed_charter);
        auto opened = open_signed_charter(c.id(), bytes);
        ASSERT_TRUE(opened);
        EXPECT_TRUE(opened->charter.roles.empty());
        EXPECT_TRUE(opened->charter.assignments.empty());
        EXPECT_EQ(opened->body, body);
        // The bytes must survive a round trip. Encoding the parsed charter afresh would write two
        // empty lists instead of the original tail, and the signature would no longer match.
        EXPECT_EQ(encode_signed_charter(*opened), bytes);
    }
}

TEST(Charter, RevisionsRiseWithinOneMillisecondAndBehindTheClock) {
    Community c;
    // The revision is the time in milliseconds, or one more than the previous revision if that is
    // higher: 1000, then 1001 in the same millisecond, then 1002 although the clock says 10.
    const SignedCharter first = c.seal(sample_charter(), 1000);
    EXPECT_EQ(first.charter.revision, 1000u);
    const SignedCharter second = c.seal(sample_charter(), 1000, &first);
    EXPECT_EQ(second.charter.revision, 1001u);
    const SignedCharter behind = c.seal(sample_charter(), 10, &second);
    EXPECT_EQ(behind.charter.revision, 1002u);
    EXPECT_TRUE(charter_order(behind, second));
    EXPECT_FALSE(charter_order(second, behind));
    // The order is strict: a charter does not come ahead of itself.
    EXPECT_FALSE(charter_order(second, second));

    Charter other = sample_charter();
    other.name = "Otros";
    other.revision = 1001;
    // Built without sealing, which would choose its own revision. It shares 1001 with the second
    // charter, and the other name makes the bodies, and so their hashes, differ.
    SignedCharter same_revision{encode_charter_body(other), other, {}};
    // Equal revisions: the body hash decides, the same way both ways round.
    EXPECT_NE(charter_order(same_revision, second), charter_order(second, same_revision));
}

TEST(Charter, PermissionsAndRoles) {
    Community c;
    const auto moderator = crypto::Ed25519KeyPair::generate();
    const auto banned = crypto::Ed25519KeyPair::generate();
    const auto plain = crypto::Ed25519KeyPair::generate();
    Charter charter = sample_charter();
    charter.roles = {{3, "mod", 1, 0xff, 2}};
    // Nothing is sealed in this test, so the mask that turns 0xff into 15 has to be applied by an
    // explicit call.
    charter = normalize_charter(charter);
    set_member_role_entry(charter, moderator.public_key(), 3);
    set_member_role_entry(charter, banned.public_key(), 3);
    set_member_role_entry(charter, c.id(), 3);
    // The owner is put on the removed list as well, and has a role, to show that neither changes
    // what an owner may do.
    charter.removed = {member_mark(banned.public_key()), member_mark(c.id())};
    EXPECT_EQ(charter_permissions_of(charter, c.id(), c.id()), 15u);
    EXPECT_EQ(charter_permissions_of(charter, c.id(), moderator.public_key()), 15u);
    // Removal outweighs the role: this member still has an assignment that would give 15.
    EXPECT_EQ(charter_permissions_of(charter, c.id(), banned.public_key()), 0u);
    EXPECT_EQ(charter_permissions_of(charter, c.id(), plain.public_key()), 0u);
    EXPECT_EQ(charter_role_of(charter, moderator.public_key())->name, "mod");
    set_member_role_entry(charter, moderator.public_key(), std::nullopt);
    EXPECT_FALSE(charter_role_of(charter, moderator.public_key()));
    // Passing no role erases the member's entry. Three were set, so those of the banned member and
    // the owner remain.
    EXPECT_EQ(charter.assignments.size(), 2u);
}

}  // namespace
}  // namespace tolvenar::community
