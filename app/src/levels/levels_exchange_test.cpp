// The levels request's texts, the strict reading of its reply, and the
// challenge list the toasts name.
#include "levels/challenges.h"
#include "levels/levels_exchange.h"

#include "documents/test_signing.h"
#include "encoding/hex.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tolvenar::levels {
namespace {

// Pins the exact bytes of both forms. The empty inviter shows as a blank line in the statement and
// as an empty string in the body, where the keys stand in alphabetical order.
TEST(LevelsRequest, SignedTextAndBodyKeepTheirOrder) {
    LevelsRequestTexts texts{"ID", "nombre,foto", "", "CLAVE", false};
    EXPECT_EQ(levels_signed_text(texts, 1700000000), "tolvenar-niveles/1\nID\n1700000000\nnombre,foto\n\nCLAVE\nfalse");
    EXPECT_EQ(levels_request_body(texts, 1700000000, "ab"),
              R"({"apagar":false,"clave":"CLAVE","firma":"ab","hora":1700000000,"id":"ID","invito":"","retos":"nombre,foto"})");
    // A turn-off has no claims, inviter or key, so three blank lines stand between the stamp and
    // the final true.
    const LevelsRequestTexts off{"ID", "", "", "", true};
    EXPECT_EQ(levels_signed_text(off, 5), "tolvenar-niveles/1\nID\n5\n\n\n\ntrue");
}

// 120 XP is level 2 because it lies from 101 up to 203. The two rows at the bound are both
// consistent with the curve: level 99999 ends at 5009949900, so that amount is level 100000 and
// fails by the bound alone, while one point less is read.
TEST(LevelsReply, OnlyAConsistentRecordIsRead) {
    const struct {
        const char* name;
        std::string body;
        bool read;
    } rows[] = {
        {"plain", R"({"xp":120,"nivel":2})", true},
        {"white space around", " \n{\"xp\":0,\"nivel\":1}\t ", true},
        {"missing nivel", R"({"xp":120})", false},
        {"missing xp", R"({"nivel":1})", false},
        {"level not of the xp", R"({"xp":1000,"nivel":5})", false},
        {"level at the bound", R"({"xp":5009949900,"nivel":100000})", false},
        {"level under the bound", R"({"xp":5009949899,"nivel":99999})", true},
        {"duplicate key", R"({"xp":0,"nivel":1,"xp":0})", false},
        {"text after the object", R"({"xp":0,"nivel":1} x)", false},
        {"not an object", R"([1])", false},
        {"negative", R"({"xp":-1,"nivel":1})", false},
        {"fraction", R"({"xp":1.5,"nivel":1})", false},
        {"unknown keys are ignored", R"({"xp":0,"nivel":1,"otro":[1,{}]})", true},
        {"unreadable", "<html>", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_levels_reply(row.body).has_value(), row.read);
    }
}

// Follows one reply through four forms of its certificate: missing, null, unreadable and well
// formed. The progress must be read in all four.
TEST(LevelsReply, DoneKeysAreBoundedAndTheCertificateIsOptional) {
    nlohmann::json reply = {{"xp", 0}, {"nivel", 1}};
    std::vector<std::string> done;
    // Indexes 3, 13 and so on up to 63 get a key of 25 characters, exactly at the bound and so too
    // long.
    for (int i = 0; i < 70; ++i) done.push_back(i % 10 == 3 ? std::string(25, 'x') : "k" + std::to_string(i));
    done[1] = std::string(24, 'y');  // just short enough
    reply["hechos"] = done;
    auto read = parse_levels_reply(reply.dump());
    ASSERT_TRUE(read);
    std::vector<std::string> expected;
    // Of the first 64 keys seven are too long, which leaves 57. Keys 64 to 69 must not fill the
    // gaps, since the list is cut before it is filtered.
    for (std::size_t i = 0; i < 64; ++i)
        if (done[i].size() < 25) expected.push_back(done[i]);
    EXPECT_EQ(read->progress.done, expected);
    EXPECT_FALSE(read->certificate);

    reply["prueba"] = nullptr;
    read = parse_levels_reply(reply.dump());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->certificate);
    // An unreadable certificate leaves the reply good, without one.
    reply["prueba"] = {{"texto", "x"}, {"firma", "zz"}};
    read = parse_levels_reply(reply.dump());
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->certificate);
    // Text and signature come from the test signer, and the signature is sent as hex, so the
    // comparison below also covers its decoding.
    const wire::Signed signed_text = documents::testing::maker_signed("tolvenar-nivel/1\nnivel 1");
    reply["prueba"] = {{"texto", signed_text.text}, {"firma", encoding::hex_encode(signed_text.signature)}};
    read = parse_levels_reply(reply.dump());
    ASSERT_TRUE(read && read->certificate);
    EXPECT_EQ(read->certificate->text, signed_text.text);
    EXPECT_EQ(read->certificate->signature, signed_text.signature);
}

// Fixes the order of the list as well as its keys. Hours and days appear once per threshold with
// the number in the key, as in horas-24, while the other kinds have a single entry. The key
// comunidad-dia is not in the list, so note_gains cannot name it as a reason.
TEST(Challenges, TheListAndItsTitles) {
    const auto& list = all_achievements();
    std::vector<std::string> keys;
    for (const auto& challenge : list)
        keys.push_back(documents::challenge_key(static_cast<std::uint32_t>(challenge.kind), challenge.parameter));
    const std::vector<std::string> expected = {
        "nombre",   "foto",     "sobre-mi", "banner",    "decorar",   "amigo",    "sala",          "llamada",
        "pantalla", "camara",   "unirse",   "mensaje-comunidad", "comunidad", "insignia-puesta", "resena", "perfil",
        "arroba",   "insignia", "horas-1",  "horas-10",  "horas-24",  "horas-50", "horas-100",     "horas-250",
        "horas-500", "horas-1000", "dias-7", "dias-30",  "dias-100",  "dias-365"};
    EXPECT_EQ(keys, expected);
    using K = documents::ChallengeKind;
    // For hours and days the parameter becomes part of the title.
    EXPECT_EQ(challenge_title({K::Hours, 24}), "24 h in calls");
    EXPECT_EQ(challenge_title({K::Days, 365}), "365 days with Tolvenar");
    EXPECT_EQ(challenge_title({K::Name, 0}), "Choose your name");
    // Kind number 20 is expected to give the same title as K::Name, so challenge_title has to
    // answer for it too.
    EXPECT_EQ(challenge_title({static_cast<K>(20), 0}), "Choose your name");
    EXPECT_EQ(challenge_title({K::Review, 0}), "Leave a review of Tolvenar");
}

}  // namespace
}  // namespace tolvenar::levels
