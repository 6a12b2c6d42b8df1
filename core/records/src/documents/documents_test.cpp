/*
 * Exercises the document frame, the badge lines, the verification marks, the JSON envelope and the
 * system label, mostly through tables of named rows. Badge and mark cases are signed with the test
 * maker key first, so they pass through the same signature check as real documents before their
 * lines are read. Rows give either the expected value or none, which keeps an empty result apart
 * from a refused document.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/badges.h"
#include "documents/document_text.h"
#include "documents/maker_key.h"
#include "documents/signed_reply.h"
#include "documents/status_document.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"

namespace tolvenar::documents {
namespace {

using testing::maker_signed;
using testing::test_maker_key;

// The line feed is added only once something has been written, so an empty first part would leave
// no line. Empty parts therefore belong after a non-empty one.
std::string lines(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view part : parts) {
        if (!out.empty()) out.push_back('\n');
        out.append(part);
    }
    return out;
}

// 64 equal digits make 32 equal bytes, so 'a' stands for 32 times 0xaa.
std::string hex_digest(char digit) { return std::string(64, digit); }

TEST(MakerKey, BuiltInKeyReadsAndTestKeyMatchesTheBuildGuard) {
    EXPECT_TRUE(parse_maker_key(maker_key_text()).has_value());
    EXPECT_EQ(maker_key(), *parse_maker_key(maker_key_text()));
    // The build refuses to embed this text without tests, so it must be the
    // public half of the key the fixtures are signed with.
    auto id = identity::UserId::from_bytes(test_maker_key());
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(identity::id_text(*id), TOLVENAR_TEST_MAKER_KEY);
}

// Reaches the frame check through the badge list parser. The accepted rows hold no badge line, so
// a passing frame shows up as a present but empty list.
TEST(DocumentFrame, Checks) {
    const auto key = test_maker_key();
    const std::string label(BADGE_LIST_LABEL);
    const std::string filler_head = label + "\nx ";
    // The filler is one line with an unknown key, which the badge reader ignores, so only the size
    // matters. The head takes 23 bytes, the 20 of the label and 3 more, which leaves 32745 for the
    // filler.
    const std::string at_limit = filler_head + std::string(MAX_DOCUMENT_BYTES - filler_head.size(), 'y');
    ASSERT_EQ(at_limit.size(), MAX_DOCUMENT_BYTES);

    // The document is taken by value and altered after signing. Growing to 65 bytes appends a zero
    // and leaves the valid 64 in front, so the length alone must cause the refusal.
    auto resized_signature = [](wire::Signed doc, std::size_t size) {
        doc.signature.resize(size, 0);
        return doc;
    };
    auto flipped_signature = [](wire::Signed doc) {
        // One changed bit keeps the length right, so this row gets past the size test and fails at
        // the signature.
        doc.signature[10] ^= 0x01;
        return doc;
    };
    auto changed_text = [](wire::Signed doc) {
        // Works only on a text that doesn't already end in 'z'; otherwise nothing would change and
        // the signature would still hold.
        doc.text.back() = 'z';
        return doc;
    };
    const auto stranger = crypto::Ed25519KeyPair::generate();

    struct Row {
        const char* name;
        wire::Signed document;
        bool present;
    };
    // The carriage return rows differ by what follows: before a line feed it is removed and the
    // label matches, at the very end of the text it stays and the label doesn't.
    const Row rows[] = {
        {"label alone", maker_signed(label), true},
        {"label and line feed", maker_signed(label + "\n"), true},
        {"label and crlf", maker_signed(label + "\r\n"), true},
        {"label and blank", maker_signed(label + " \n"), false},
        {"label and final cr", maker_signed(label + "\r"), false},
        {"other format", maker_signed(std::string(STATUS_LABEL) + "\n"), false},
        {"label in another case", maker_signed("Tolvenar-insignias/1\n"), false},
        {"32768 bytes", maker_signed(at_limit), true},
        {"32769 bytes", maker_signed(at_limit + "y"), false},
        {"signature 63 bytes", resized_signature(maker_signed(label), 63), false},
        {"signature 65 bytes", resized_signature(maker_signed(label), 65), false},
        {"empty signature", resized_signature(maker_signed(label), 0), false},
        {"wrong signature", flipped_signature(maker_signed(label)), false},
        {"text changed after signing", changed_text(maker_signed(label + "\nx y")), false},
        {"signed by another key", testing::sign_with(stranger, label), false},
    };
    for (const auto& row : rows) {
        // Adds the row's name to failure messages, since all rows share the same checks.
        SCOPED_TRACE(row.name);
        auto badges = parse_badge_catalogue(row.document, key);
        EXPECT_EQ(badges.has_value(), row.present);
        if (badges) {
            EXPECT_TRUE(badges->empty());
        }
    }
}

TEST(DocumentFrame, LinesAndNumbers) {
    // Only the first carriage return stands before a line feed. The one in the middle and the one
    // at the end are ordinary characters of the second line.
    EXPECT_EQ(split_document_lines("a\r\nb\rc\r"), (std::vector<std::string_view>{"a", "b\rc\r"}));
    EXPECT_EQ(split_document_lines("one"), (std::vector<std::string_view>{"one"}));

    struct Row {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // The pair around 2^64 differs only in the last digit and pins the overflow test to the exact
    // limit. Leading zeros and one plus sign are accepted, blanks are not.
    const Row rows[] = {
        {"0", 0},
        {"+5", 5},
        {"00012", 12},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(read_decimal_u64(row.text), row.value);
    }
    // 4294967296 fits in 64 bits, so it is the narrower range check that refuses it.
    EXPECT_EQ(read_decimal_u32("4294967295"), 4294967295u);
    EXPECT_EQ(read_decimal_u32("4294967296"), std::nullopt);
}

TEST(DocumentFrame, CutPrintableText) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t n;
        std::string out;
    };
    // Each row pins the order of the steps: drop, count, then trim. The literal is broken after
    // \x7F because the following "c" would otherwise be read as another hex digit of the escape.
    const Row rows[] = {
        {"blanks count before the trim", "  abc", 3, "a"},
        {"controls dropped before counting", "a\x01\tb\u0085\x7F" "c", 3, "abc"},
        {"separators and direction marks", "\u2028\u202Ea\u202Ab\u2066\u2069c\u2067", 10, "abc"},
        {"characters, not bytes", "\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9"},
        {"unicode white space trimmed", "\u00a0\u3000x\u2003", 10, "x"},
        {"inner blanks stay", "a  b", 10, "a  b"},
        {"format characters outside the list stay", "a\u200Bb", 10, "a\u200Bb"},
        {"nothing left", "\x01\x02 ", 5, ""},
        {"zero", "abc", 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(cut_printable_text(row.text, row.n), row.out);
    }
}

// Image, rewards and goal keep their empty defaults; rows that need them add them to a copy.
Badge badge(std::string name, BadgeColour colour, BadgeIcon icon, std::string label, std::string description = "") {
    Badge out;
    out.name = std::move(name);
    out.colour = colour;
    out.icon = icon;
    out.label = std::move(label);
    out.description = std::move(description);
    return out;
}

// Each row is the body of a list, without its label, and the badges it must give. Most broken
// lines sit beside a good badge, which shows that they change nothing else.
TEST(BadgeList, Lines) {
    using C = BadgeColour;
    using I = BadgeIcon;
    // The second half ends in capitals, so the digest also shows that pictures accept both cases.
    const std::string digest = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    BadgeImage image{false, {}};
    // Builds the same bytes by arithmetic: byte 1 is 0x11, byte 10 is 0xaa, and byte 16 starts
    // again at 0x00.
    for (std::size_t i = 0; i < 32; ++i) image.digest[i] = static_cast<std::uint8_t>((i % 16) * 0x11);

    // The badge comes in by value, so the change lands on a copy and the shared plain badge stays
    // as it is for the other rows.
    auto with = [](Badge b, auto change) {
        change(b);
        return b;
    };
    const Badge plain = badge("fundador", C::Gold, I::Crown, "Founder");

    struct Row {
        const char* name;
        std::string body;
        std::vector<Badge> badges;
    };
    // Several rows turn on a single character. " corona" misses its icon because of the blank, "1
    // " doesn't tint, and "con blanco" is dropped as a reward for its inner blank, while the blank
    // before "marco:oro" is trimmed away.
    const Row rows[] = {
        {"four fields", "insignia fundador\toro\tcorona\tFounder", {plain}},
        {"three fields skipped", "insignia fundador\toro\tcorona", {}},
        {"unknown words keep the badge", "insignia x\tOro\t corona\tX",
         {badge("x", C::Neutral, I::Default, "X")}},
        {"every colour and icon word",
         lines({"insignia a\tnaranja\tbicho\tA", "insignia b\trojo\tchispas\tB", "insignia c\trosa\tmando\tC"}),
         {badge("a", C::Orange, I::Bug, "A"), badge("b", C::Red, I::Sparkles, "B"),
          badge("c", C::Pink, I::Gamepad, "C")}},
        // The fifth field runs to the end, tabs included; the cleaning then
        // drops them with the other controls before counting.
        {"description is the whole rest, cut to 80",
         "insignia d\tazul\trayo\tD\tone\ttwo\x01" + std::string(90, 'x'),
         {badge("d", C::Blue, I::Bolt, "D", "onetwo" + std::string(74, 'x'))}},
        {"empty name or label skipped", lines({"insignia \x01\toro\tcorona\tL", "insignia n\toro\tcorona\t  "}), {}},
        {"name and label cut", "insignia " + std::string(40, 'n') + "\toro\tcorona\t" + std::string(30, 'l'),
         {badge(std::string(32, 'n'), C::Gold, I::Crown, std::string(24, 'l'))}},
        {"same name twice kept", lines({"insignia fundador\toro\tcorona\tFounder", "insignia fundador\tverde\tnota\tOther"}),
         {plain, badge("fundador", C::Green, I::Note, "Other")}},
        {"other keys and lines without a blank skipped",
         lines({"otra cosa", "insignia", "insignia\tfundador\toro\tcorona\tFounder", "", "insignia fundador\toro\tcorona\tFounder"}),
         {plain}},
        {"image", lines({"insignia fundador\toro\tcorona\tFounder", "imagen fundador\t" + digest}),
         {with(plain, [&](Badge& b) { b.image = image; })}},
        {"image tinted only by exactly 1",
         lines({"insignia fundador\toro\tcorona\tFounder", "imagen fundador\t" + digest + "\t1",
                "insignia b\toro\tcorona\tB", "imagen b\t" + digest + "\t1 "}),
         {with(plain, [&](Badge& b) { b.image = BadgeImage{true, image.digest}; }),
          with(badge("b", C::Gold, I::Crown, "B"), [&](Badge& b) { b.image = image; })}},
        {"image with a 63-digit digest ignored",
         lines({"insignia fundador\toro\tcorona\tFounder", "imagen fundador\t" + digest.substr(1)}), {plain}},
        {"image with a non-hex digit ignored",
         lines({"insignia fundador\toro\tcorona\tFounder", "imagen fundador\t" + digest.substr(1) + "g"}), {plain}},
        {"image before its badge does nothing",
         lines({"imagen fundador\t" + digest, "insignia fundador\toro\tcorona\tFounder"}), {plain}},
        {"rewards keep valid pieces in order",
         lines({"insignia fundador\toro\tcorona\tFounder", "premio fundador\t marco:oro,,con blanco,Tema-2"}),
         {with(plain, [](Badge& b) { b.rewards = {"marco:oro", "Tema-2"}; })}},
        {"rewards replaced and cleared",
         lines({"insignia fundador\toro\tcorona\tFounder", "premio fundador\ta", "premio fundador\t,"}), {plain}},
        {"rewards without a tab skipped",
         lines({"insignia fundador\toro\tcorona\tFounder", "premio fundador\ta", "premio fundador b"}),
         {with(plain, [](Badge& b) { b.rewards = {"a"}; })}},
        {"at most 16 rewards",
         lines({"insignia fundador\toro\tcorona\tFounder",
                "premio fundador\tr1,r2,r3,r4,r5,r6,r7,r8,r9,r10,r11,r12,r13,r14,r15,r16,r17"}),
         {with(plain, [](Badge& b) {
             // Expects r1 to r16; r17 is valid in itself and falls only to the limit.
             for (int i = 1; i <= 16; ++i) b.rewards.push_back("r" + std::to_string(i));
         })}},
        {"goal", lines({"insignia fundador\toro\tcorona\tFounder", "objetivo fundador\tsala\t+25"}),
         {with(plain, [](Badge& b) { b.goal = 25; })}},
        {"goal refused",
         lines({"insignia fundador\toro\tcorona\tFounder", "objetivo fundador\tsala\t0", "objetivo fundador\tSala\t5",
                "objetivo fundador\tsala", "objetivo fundador\tsala\t5 ", "objetivo otro\tsala\t5"}),
         {plain}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto badges = parse_badge_catalogue(maker_signed(std::string(BADGE_LIST_LABEL) + "\n" + row.body), test_maker_key());
        // A failed assertion here leaves the whole test, so the list is never read when absent,
        // and later rows don't run.
        ASSERT_TRUE(badges.has_value());
        // Compares all fields, so a stray picture, reward or goal fails the row as well.
        EXPECT_EQ(*badges, row.badges);
    }
}

TEST(BadgeList, AtMost64BadgesAndLaterLinesStillApply) {
    std::string body(BADGE_LIST_LABEL);
    // Writes b0 to b64, one more than fits, so b64 is the badge that gets dropped.
    for (int i = 0; i < 65; ++i) body += "\ninsignia b" + std::to_string(i) + "\toro\tcorona\tL";
    // The first line must still work although the list is full, and the second must do nothing, as
    // its badge was never stored.
    body += "\npremio b0\tgold\npremio b64\tlost";
    auto badges = parse_badge_catalogue(maker_signed(body), test_maker_key());
    ASSERT_TRUE(badges.has_value());
    ASSERT_EQ(badges->size(), 64u);
    EXPECT_EQ(badges->back().name, "b63");
    EXPECT_EQ(badges->front().rewards, std::vector<std::string>{"gold"});
    EXPECT_EQ(find_badge_by_name(*badges, "b64"), nullptr);
    ASSERT_NE(find_badge_by_name(*badges, "b3"), nullptr);
    EXPECT_EQ(find_badge_by_name(*badges, "b3")->name, "b3");
}

TEST(BadgeList, VerificationMarks) {
    const std::string a = hex_digest('a');
    const std::string b = hex_digest('b');
    std::array<std::uint8_t, 32> mark_a;
    mark_a.fill(0xaa);
    std::array<std::uint8_t, 32> mark_b;
    mark_b.fill(0xbb);
    // Two of the "verificada" lines are good, the second with white space around its digits. The
    // others fail for capitals, for 62 digits, for 66 digits, or because the prefix with its blank
    // doesn't match.
    const std::string body = lines({BADGE_LIST_LABEL, "verificada " + a, "verificada \t " + b + "  ",
                                    "verificada " + std::string(64, 'A'), "verificada " + a.substr(2),
                                    "verificada " + a + "00", "verificadax" + a, "bloqueada " + b});
    const auto doc = maker_signed(body);
    EXPECT_EQ(verify_badge_document(doc, test_maker_key(), "verificada "),
              (std::vector<std::array<std::uint8_t, 32>>{mark_a, mark_b}));
    EXPECT_EQ(verify_badge_document(doc, test_maker_key(), "bloqueada "),
              (std::vector<std::array<std::uint8_t, 32>>{mark_b}));
    // A wrong label must give none, not an empty list of marks.
    EXPECT_FALSE(verify_badge_document(maker_signed(std::string(STATUS_LABEL)), test_maker_key(), "verificada "));

    std::string many(BADGE_LIST_LABEL);
    // The same mark 201 times shows both that repeats are kept and that the count stops at 200.
    for (int i = 0; i < 201; ++i) many += "\nverificada " + a;
    EXPECT_EQ(verify_badge_document(maker_signed(many), test_maker_key(), "verificada ")->size(), 200u);
}

TEST(SignedReply, Envelope) {
    // Both spellings decode to the 64 bytes of 0xcc, so one expected signature serves all accepted
    // rows.
    const std::string lower(128, 'c');
    const std::string upper(128, 'C');
    std::vector<std::uint8_t> bytes_c(64, 0xcc);
    struct Row {
        const char* name;
        std::string body;
        std::optional<std::string> text;
    };
    // In the first row the raw string holds JSON escapes, while the expected text holds a real
    // carriage return and line feed, so the row also checks unescaping. Unknown members are
    // ignored, yet a repeated name inside one still spoils the whole reply.
    const Row rows[] = {
        {"plain", R"({"texto":"tolvenar-estado/1\r\nid x","firma":")" + lower + R"("})",
         "tolvenar-estado/1\r\nid x"},
        {"upper-case digits", R"({"firma":")" + upper + R"(","texto":"t"})", "t"},
        {"other members ignored", R"({"texto":"t","firma":")" + lower + R"(","v":[1,{"a":2}]})", "t"},
        {"126 digits", R"({"texto":"t","firma":")" + lower.substr(2) + R"("})", std::nullopt},
        {"130 digits", R"({"texto":"t","firma":")" + lower + R"(00"})", std::nullopt},
        {"not hex", R"({"texto":"t","firma":")" + lower.substr(1) + R"(g"})", std::nullopt},
        {"texto twice", R"({"texto":"t","texto":"u","firma":")" + lower + R"("})", std::nullopt},
        {"firma twice", R"({"texto":"t","firma":")" + lower + R"(","firma":")" + lower + R"("})", std::nullopt},
        {"duplicate deeper down", R"({"texto":"t","firma":")" + lower + R"(","v":{"a":1,"a":1}})", std::nullopt},
        {"no texto", R"({"firma":")" + lower + R"("})", std::nullopt},
        {"texto not a string", R"({"texto":1,"firma":")" + lower + R"("})", std::nullopt},
        {"firma not a string", R"({"texto":"t","firma":7})", std::nullopt},
        {"array", R"([{"texto":"t","firma":")" + lower + R"("}])", std::nullopt},
        {"malformed", R"({"texto":"t","firma":)", std::nullopt},
        {"trailing garbage", R"({"texto":"t","firma":")" + lower + R"("} x)", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto reply = parse_signed_reply(row.body);
        ASSERT_EQ(reply.has_value(), row.text.has_value());
        // A refused row has no text or signature to compare.
        if (!reply) continue;
        EXPECT_EQ(reply->text, *row.text);
        EXPECT_EQ(reply->signature, bytes_c);
    }
}

TEST(SignedReply, DeepNestingIsRefused) {
    // The brackets are balanced and sit in a member that is otherwise ignored, with "texto" and
    // "firma" both well formed, so depth is the only reason left for refusal.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    EXPECT_FALSE(parse_signed_reply(R"({"texto":"t","firma":")" + std::string(128, '0') + R"(","v":)" + deep + "}"));
}

TEST(StatusSummary, SystemLabel) {
    struct Row {
        const char* name;
        PresenceSnapshot snapshot;
        std::pair<std::string, std::string> texts;
    };
    // The fallback "linux" appears only when sharing is on and the cleaned label is empty. The
    // last row shows that an empty version gets no such fallback, and the first that nothing at
    // all is given when sharing is off.
    const Row rows[] = {
        {"not shared", {false, "0.6.8", "Debian GNU/Linux 12 (bookworm)"}, {"", ""}},
        {"shared", {true, "0.6.8", " Debian GNU/Linux 12 (bookworm) "}, {"0.6.8", "Debian GNU/Linux 12 (bookworm)"}},
        {"cut to 48", {true, "0.6.8", std::string(60, 'd')}, {"0.6.8", std::string(48, 'd')}},
        {"nothing printable falls back", {true, "0.6.8", "\x01\u202E "}, {"0.6.8", "linux"}},
        {"empty label falls back", {true, "", ""}, {"", "linux"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(status_summary_text(row.snapshot), row.texts);
    }
}

}  // namespace
}  // namespace tolvenar::documents
