/*
 * Checks the static translation tables against one another and against texts written out here.
 * Spanish serves as the reference: its keys must be unique, and a row-by-row comparison holds the
 * other four tables to the same keys in the same order. The later checks on keys read Spanish
 * alone, so their results carry over to the other languages only while that comparison passes.
 */
#include "i18n/translation_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tolvenar::i18n {
namespace {

// Has to change together with the tables: a row added to every language without raising this
// number fails the size checks.
constexpr std::size_t ROW_COUNT = 1344;

// The order is fixed by the expected rows of TellingRowsAreExact, whose translations are matched
// to this array by index.
constexpr Language TRANSLATED_LANGUAGES[] = {Language::Es, Language::Fr, Language::De, Language::Pt, Language::It};

const char* language_name(Language language) {
    switch (language) {
        case Language::En: return "en";
        case Language::Es: return "es";
        case Language::Fr: return "fr";
        case Language::De: return "de";
        case Language::Pt: return "pt";
        case Language::It: return "it";
    }
    return "?";
}

// Every "{...}" of a text, sorted, so that a translation may move them.
std::vector<std::string_view> placeholders(std::string_view text) {
    // The results are views into the given text, which must outlive them. "{name} couldn't be
    // opened: {detail}" gives "{detail}", "{name}", and so does the Spanish "No se pudo abrir
    // {name}: {detail}".
    std::vector<std::string_view> found;
    for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        // With no closing brace after this point, no later opening brace can have one either, so
        // the scan can stop.
        if (close == std::string_view::npos) break;
        // The + 1 keeps the closing brace: in "{xp}" open is 0 and close is 3, which makes a
        // length of 4.
        found.push_back(text.substr(open, close - open + 1));
    }
    // Repeats are kept, so a placeholder that stands twice in the key must also stand twice in the
    // translation.
    std::sort(found.begin(), found.end());
    return found;
}

// Scans the table row by row for an exact match. A missing key gives an empty view, the same
// result as a row with an empty translation.
std::string_view translation_of(Language language, std::string_view english) {
    for (const TranslationPair& pair : translation_pairs(language)) {
        if (pair.english == english) return pair.translated;
    }
    return {};
}

TEST(TranslationPairs, EnglishHasNoArray) { EXPECT_TRUE(translation_pairs(Language::En).empty()); }

TEST(TranslationPairs, EveryLanguageHoldsTheSameKeysInTheSameOrder) {
    const auto reference = translation_pairs(Language::Es);
    // An ASSERT rather than an EXPECT, because the loop below indexes the reference up to
    // ROW_COUNT and must not run on a shorter table.
    ASSERT_EQ(reference.size(), ROW_COUNT);
    std::set<std::string_view> keys;
    for (const TranslationPair& pair : reference) {
        // insert reports false in second when the key is already in the set, so each repetition is
        // named in the output.
        EXPECT_TRUE(keys.insert(pair.english).second) << "repeated key: " << pair.english;
    }
    // Spanish goes through the loop as well: its keys are compared with themselves, but its
    // translations still get the checks for empty texts and placeholders.
    for (Language language : TRANSLATED_LANGUAGES) {
        SCOPED_TRACE(language_name(language));
        const auto pairs = translation_pairs(language);
        // A wrong size ends the whole test here, so the languages after this one are not examined
        // until it is corrected.
        ASSERT_EQ(pairs.size(), ROW_COUNT);
        for (std::size_t row = 0; row < ROW_COUNT; ++row) {
            const TranslationPair& pair = pairs[row];
            SCOPED_TRACE(std::string(pair.english));
            EXPECT_EQ(pair.english, reference[row].english) << "row " << row;
            EXPECT_FALSE(pair.translated.empty());
            EXPECT_EQ(placeholders(pair.translated), placeholders(pair.english));
        }
    }
}

TEST(TranslationPairs, KeysUseOnlyTheKnownPlaceholderNames) {
    const std::set<std::string_view> known = {
        "{name}",     "{error}",  "{count}",    "{version}", "{detail}", "{hours}",    "{level}",    "{minutes}",
        "{code}",     "{app}",    "{xp}",       "{room}",    "{seconds}", "{handle}",  "{time}",     "{total}",
        "{done}",     "{a}",      "{role}",     "{ms}",      "{key}",    "{date}",     "{b}",        "{more}",
        "{value}",    "{what}",   "{days}",     "{viewers}", "{first}",  "{second}",   "{next}",     "{title}",
        "{included}", "{quote}",  "{game}",     "{things}",  "{owned}",  "{badge}",    "{rewards}",  "{text}",
        "{url}",      "{line}",   "{colors}",   "{pictures}", "{reasons}", "{max}",    "{community}", "{accent}",
        "{css}",      "{goal}",     "{n}",
    };
    std::set<std::string_view> used;
    for (const TranslationPair& pair : translation_pairs(Language::Es)) {
        for (std::string_view placeholder : placeholders(pair.english)) used.insert(placeholder);
    }
    // Equality works in both directions: a misspelt or new name in a key fails, and so does a
    // listed name that no key uses any more.
    EXPECT_EQ(used, known);
}

TEST(TranslationPairs, NineKeysEndWithADetailAndNoPrefixBeginsAnother) {
    const std::set<std::string_view> expected = {
        "could not start the network: {detail}",   "protocol error: {detail}",
        "invalid relay address: {detail}",         "unsupported microphone format: {detail}",
        "Microphone unavailable: {detail}",        "Audio output unavailable: {detail}",
        "Could not open the camera: {detail}",     "Could not start recording: {detail}",
        "{name} couldn't be opened: {detail}",
    };
    constexpr std::string_view DETAIL = "{detail}";
    std::set<std::string_view> found;
    for (const TranslationPair& pair : translation_pairs(Language::Es)) {
        if (pair.english.ends_with(DETAIL)) found.insert(pair.english);
    }
    // A new key ending in "{detail}" must be added to the expected set, which also brings it into
    // the prefix comparison below.
    EXPECT_EQ(found, expected);
    for (std::string_view key : found) {
        // What remains is the fixed start of the text: "protocol error: {detail}" has 24
        // characters, and without the 8 of DETAIL leaves "protocol error: ". The subtraction
        // cannot wrap, since found holds only keys that end with DETAIL.
        const std::string_view prefix = key.substr(0, key.size() - DETAIL.size());
        for (std::string_view other : found) {
            // A key begins with its own prefix, so comparing it with itself would fail every time.
            if (other == key) continue;
            EXPECT_FALSE(other.starts_with(prefix)) << key << " / " << other;
        }
    }
}

TEST(TranslationPairs, CountedTextsHaveAKeyForOneAndOneForTheRest) {
    const std::pair<std::string_view, std::string_view> pairs[] = {
        {"1 viewer", "{count} viewers"},
        {"1 person", "{count} people"},
        {"1 color", "{count} colors"},
        {"1 picture", "{count} pictures"},
        {"1 person around", "{count} people around"},
    };
    for (const auto& [one, rest] : pairs) {
        SCOPED_TRACE(std::string(one));
        // A non-empty answer shows that the key exists and has a text. The singular is a key of
        // its own with a literal 1, not "{count}" filled with 1.
        EXPECT_FALSE(translation_of(Language::Es, one).empty());
        EXPECT_FALSE(translation_of(Language::Es, rest).empty());
    }
}

TEST(TranslationPairs, TellingRowsAreExact) {
    struct Row {
        std::string_view english;
        std::string_view translations[5];  // es, fr, de, pt, it
    };
    const Row rows[] = {
        {"Tolvenar closed because of an error: {error}",
         {"Tolvenar se cerró por un error: {error}", "Tolvenar s'est fermé à cause d'une erreur : {error}",
          "Tolvenar wurde wegen eines Fehlers beendet: {error}", "O Tolvenar fechou por causa de um erro: {error}",
          "Tolvenar si è chiuso per un errore: {error}"}},
        {"{name} couldn't be opened: {detail}",
         {"No se pudo abrir {name}: {detail}", "Impossible d'ouvrir {name} : {detail}",
          "{name} ließ sich nicht öffnen: {detail}", "Não foi possível abrir {name}: {detail}",
          "Impossibile aprire {name}: {detail}"}},
        {"could not start the network: {detail}",
         {"no se pudo iniciar la red: {detail}", "impossible de démarrer le réseau : {detail}",
          "das Netzwerk konnte nicht gestartet werden: {detail}", "não foi possível iniciar a rede: {detail}",
          "impossibile avviare la rete: {detail}"}},
        {"1 viewer", {"1 espectador", "1 spectateur", "1 Zuschauer", "1 espectador", "1 spettatore"}},
        {"{count} viewers",
         {"{count} espectadores", "{count} spectateurs", "{count} Zuschauer", "{count} espectadores",
          "{count} spettatori"}},
        {"for {hours} h {minutes} min",
         {"desde hace {hours} h {minutes} min", "depuis {hours} h {minutes} min", "seit {hours} Std. {minutes} Min.",
          "há {hours} h {minutes} min", "da {hours} h {minutes} min"}},
        {"Open Tolvenar", {"Abrir Tolvenar", "Ouvrir Tolvenar", "Tolvenar öffnen", "Abrir o Tolvenar", "Apri Tolvenar"}},
        {"Verified by Tolvenar (TRV)",
         {"Verificada por Tolvenar (TRV)", "Vérifiée par Tolvenar (TRV)", "Von Tolvenar verifiziert (TRV)",
          "Verificada pelo Tolvenar (TRV)", "Verificata da Tolvenar (TRV)"}},
    };
    for (const Row& row : rows) {
        // The index picks the language and its column at once, so both arrays need the same five
        // languages in the same order.
        for (std::size_t index = 0; index < std::size(TRANSLATED_LANGUAGES); ++index) {
            SCOPED_TRACE(std::string(row.english) + " / " + language_name(TRANSLATED_LANGUAGES[index]));
            EXPECT_EQ(translation_of(TRANSLATED_LANGUAGES[index], row.english), row.translations[index]);
        }
    }
}

}  // namespace
}  // namespace tolvenar::i18n
