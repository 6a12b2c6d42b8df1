/*
 * Exercises certificates, challenge keys and progress records through tables of named rows, where
 * an empty optional means the input must be refused. Certificate rows are signed with the test
 * maker key and checked at a fixed time, so expiry does not depend on the real clock. Progress
 * rows go through parse_progress, which covers the strict parser and the field reader together.
 * SCOPED_TRACE puts the row's name or key in a failure message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "documents/document_text.h"
#include "documents/levels.h"
#include "documents/test_signing.h"
#include "identity/id_text.h"

namespace tolvenar::documents {
namespace {

using testing::maker_signed;
using testing::test_maker_key;

// Certificates below are issued 100 seconds before this and expire 100 seconds after it.
constexpr std::uint64_t NOW = 1'800'000'000;

TEST(LevelCertificate, Checks) {
    // The ID differs on each run, so rows build their text from it instead of a literal.
    const auto id = identity::IdentityKey::generate().user_id();
    std::string clave = identity::id_text(id);
    std::string upper = clave;
    // Only ASCII letters change; digits in the ID text have no upper case.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The line break comes first, so a row can append this line or leave it out without a blank
    // line remaining.
    const std::string hora = "\nhora " + std::to_string(NOW - 100);
    const std::string caduca = "\ncaduca " + std::to_string(NOW + 100);
    auto cert = [&](std::string_view lines) { return std::string(LEVEL_LABEL) + "\n" + std::string(lines); };
    const std::string base = "clave " + clave + "\nnivel 42" + hora + caduca;

    struct Row {
        const char* name;
        std::string text;
        std::optional<std::uint32_t> level;
        // Rows that leave this out are checked at NOW; the expiry rows set it to test both sides
        // of the limit, 99 and 100 seconds later.
        std::uint64_t now = NOW;
    };
    // The row with a foreign letter swaps the first character for "l", which z-base-32 lacks, and
    // so keeps the length right. In the crlf row the "\r" stands before hora and caduca because
    // those strings begin with "\n".
    const Row rows[] = {
        {"valid", cert(base), 42},
        {"one second before caduca", cert(base), 42, NOW + 99},
        {"caduca equals now", cert(base), std::nullopt, NOW + 100},
        {"nivel with a plus", cert("clave " + clave + "\nnivel +7" + hora + caduca), 7},
        {"nivel 99999", cert("clave " + clave + "\nnivel 99999" + hora + caduca), 99999},
        {"nivel 0", cert("clave " + clave + "\nnivel 0" + hora + caduca), std::nullopt},
        {"nivel 100000", cert("clave " + clave + "\nnivel 100000" + hora + caduca), std::nullopt},
        {"nivel 4294967296", cert("clave " + clave + "\nnivel 4294967296" + hora + caduca), std::nullopt},
        {"later bad nivel wins", cert(base + "\nnivel -1"), std::nullopt},
        {"later good nivel wins", cert("nivel x\n" + base), 42},
        {"clave in upper case with blanks", cert("clave  " + upper + " \nnivel 42" + hora + caduca), 42},
        {"clave with a letter outside the alphabet", cert("clave l" + clave.substr(1) + "\nnivel 42" + hora + caduca),
         std::nullopt},
        {"no hora", cert("clave " + clave + "\nnivel 42" + caduca), std::nullopt},
        {"no caduca", cert("clave " + clave + "\nnivel 42" + hora), std::nullopt},
        {"crlf lines", std::string(LEVEL_LABEL) + "\r\nclave " + clave + "\r\nnivel 42\r" + hora + "\r" + caduca, 42},
        {"status label", std::string(STATUS_LABEL) + "\n" + base, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto checked = verify_level_certificate(maker_signed(row.text), test_maker_key(), row.now);
        // ASSERT ends the whole test on a mismatch, so row.level is not dereferenced below when it
        // is empty.
        ASSERT_EQ(checked.has_value(), row.level.has_value());
        if (!checked) continue;
        EXPECT_EQ(checked->level, *row.level);
        // Also covers the upper-case row: the decoded ID must equal the original one.
        EXPECT_EQ(checked->id, id);
        EXPECT_EQ(checked->issued_at, NOW - 100);
        EXPECT_EQ(checked->expires_at, NOW + 100);
    }

    // The text is the one the "valid" row accepts, so only the signing key can cause the refusal.
    auto stranger = crypto::Ed25519KeyPair::generate();
    EXPECT_FALSE(verify_level_certificate(testing::sign_with(stranger, cert(base)), test_maker_key(), NOW));
}

TEST(Challenges, Keys) {
    struct Row {
        std::uint32_t kind;
        std::uint32_t parameter;
        const char* key;
    };
    // Kinds 5 and 14 carry a parameter that must not show in the key, while kind 18 writes even 0.
    // Kind 20 is the first one past the table.
    const Row rows[] = {
        {0, 0, "nombre"},          {2, 0, "sobre-mi"},     {5, 77, "sala"},          {11, 0, "mensaje-comunidad"},
        {13, 0, "resena"},         {14, 3, "insignia-puesta"}, {16, 0, "arroba"},     {17, 0, "insignia"},
        {18, 100, "horas-100"},    {18, 0, "horas-0"},     {19, 7, "dias-7"},
        {19, 4294967295u, "dias-4294967295"}, {20, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(challenge_key(row.kind, row.parameter), row.key);
    }
    // "dias-07" is there to show that ids are compared as text: it does not count as "dias-7".
    const std::vector<std::string> claimed = {"sala", "horas-100", "dias-07"};
    EXPECT_TRUE(level_goal_listed(claimed, 5, 9));
    EXPECT_TRUE(level_goal_listed(claimed, 18, 100));
    // "horas-10" is a prefix of the listed "horas-100", so a match on the beginning alone would
    // fail here.
    EXPECT_FALSE(level_goal_listed(claimed, 18, 10));
    EXPECT_FALSE(level_goal_listed(claimed, 19, 7));
    EXPECT_FALSE(level_goal_listed(claimed, 20, 0));
}

TEST(Progress, FieldLookupFormsAgree) {
    // The first nine must stay in the order of the field table, because the loop expects each
    // one's own position as its index. The other five are near misses in case, spacing or length,
    // the empty key and an unknown word.
    const char* keys[] = {"xp", "nivel", "hechos", "horas", "uso", "dias", "diario", "comunidad", "invitados",
                          "XP", "xp ", "nive", "", "otro"};
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        SCOPED_TRACE(keys[i]);
        const std::string_view key = keys[i];
        const std::size_t index = level_field_visitor(key);
        EXPECT_EQ(index, i < 9 ? i : PROGRESS_IGNORED);
        EXPECT_EQ(level_reply_field_visitor(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())),
                  index);
    }
}

TEST(Progress, Records) {
    // Fields not set here keep their defaults, so comparing with this record also proves that
    // absent keys leave them alone.
    Progress minimal;
    minimal.xp = 1;
    minimal.level = 2;
    Progress full;
    // The largest 64-bit value; the row "xp above 64 bits" is one more and must fail. nivel and
    // invitados are tested at the 32-bit limit in the same way.
    full.xp = 18446744073709551615u;
    full.level = 4294967295u;
    full.done = {"sala", "horas-10"};
    // The values 3 to 6 differ so that a mix-up between horas, dias, diario and comunidad would
    // show.
    full.call_hours = 3;
    full.usage_counted = true;
    full.days = 4;
    full.days_open = 5;
    full.community_days = 6;
    full.invited_joined = 4294967295u;

    struct Row {
        const char* name;
        std::string json;
        std::optional<Progress> progress;
    };
    // Ignored keys may hold values of other types, such as "XP":-5, yet repeated keys and 200
    // nested lists under them still make the text unreadable, since the parser sees the whole text
    // before fields are picked.
    const Row rows[] = {
        {"required keys only", R"({"xp":1,"nivel":2})", minimal},
        {"every key", R"({"xp":18446744073709551615,"nivel":4294967295,"hechos":["sala","horas-10"],"horas":3,)"
                      R"("uso":true,"dias":4,"diario":5,"comunidad":6,"invitados":4294967295})",
         full},
        {"other keys ignored", R"({"otro":{"a":[1,2]},"xp":1,"nivel":2,"XP":-5})", minimal},
        {"no xp", R"({"nivel":2})", std::nullopt},
        {"no nivel", R"({"xp":1})", std::nullopt},
        {"xp twice", R"({"xp":1,"nivel":2,"xp":1})", std::nullopt},
        {"an ignored key twice", R"({"xp":1,"nivel":2,"otro":1,"otro":1})", std::nullopt},
        {"a key twice deeper down", R"({"xp":1,"nivel":2,"otro":[{"a":1,"a":2}]})", std::nullopt},
        {"invitados -1", R"({"xp":1,"nivel":2,"invitados":-1})", std::nullopt},
        {"invitados above 32 bits", R"({"xp":1,"nivel":2,"invitados":4294967296})", std::nullopt},
        {"nivel above 32 bits", R"({"xp":1,"nivel":4294967296})", std::nullopt},
        {"xp above 64 bits", R"({"xp":18446744073709551616,"nivel":2})", std::nullopt},
        {"fraction", R"({"xp":1.5,"nivel":2})", std::nullopt},
        {"integer written as a float", R"({"xp":1.0,"nivel":2})", std::nullopt},
        {"exponent", R"({"xp":1e2,"nivel":2})", std::nullopt},
        {"number as text", R"({"xp":"1","nivel":2})", std::nullopt},
        {"null", R"({"xp":null,"nivel":2})", std::nullopt},
        {"uso not a boolean", R"({"xp":1,"nivel":2,"uso":1})", std::nullopt},
        {"hechos not a list", R"({"xp":1,"nivel":2,"hechos":"sala"})", std::nullopt},
        {"hechos with a number", R"({"xp":1,"nivel":2,"hechos":["sala",5]})", std::nullopt},
        {"not an object", R"([{"xp":1,"nivel":2}])", std::nullopt},
        {"malformed", R"({"xp":1,"nivel":2)", std::nullopt},
        {"deep nesting", R"({"xp":1,"nivel":2,"otro":)" + std::string(200, '[') + std::string(200, ']') + "}",
         std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Comparing the optionals checks refusal and, through Progress's own equality, the fields
        // at once.
        EXPECT_EQ(parse_progress(row.json), row.progress);
    }
}

}  // namespace
}  // namespace tolvenar::documents
