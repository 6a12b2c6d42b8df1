/*
 * Checks the lookups against real rows of the translation tables, and the case functions against
 * single strings. The lookup tests set the process-wide language themselves, and their fixture
 * puts English back after each one, so no test depends on the order in which they run. Most tests
 * walk a table of rows under a trace that names the failing row. Rewording a translation used here
 * means changing the expected text as well.
 */
#include "i18n/i18n.h"

#include <gtest/gtest.h>

namespace tolvenar::i18n {
namespace {

// The language outlives a test because it is process-wide; without the reset, the last one set
// would leak into the next test.
class LanguageGuard : public ::testing::Test {
protected:
    void TearDown() override { set_current_language(Language::En); }
};

using TextLookup = LanguageGuard;

TEST_F(TextLookup, EnglishGivesTheVeryTextBack) {
    set_current_language(Language::En);
    std::string_view text = "Settings could not be saved: {error}";
    std::string_view result = tr(text);
    // Compares addresses, not characters: in English the argument itself must come back, without a
    // copy or a table entry in between.
    EXPECT_EQ(result.data(), text.data());
    EXPECT_EQ(tr_message("could not start the network: x"), "could not start the network: x");
}

TEST_F(TextLookup, TranslatesAndFallsBack) {
    struct Row {
        const char* name;
        Language language;
        std::string_view english;
        std::string_view expected;
    };
    // The last row casts 6, one past Italian, which the enum's fixed underlying type can hold. The
    // lookup must treat such a value as English and not index past the tables.
    const Row rows[] = {
        {"spanish", Language::Es, "Open Tolvenar", "Abrir Tolvenar"},
        {"german", Language::De, "Open Tolvenar", "Tolvenar öffnen"},
        {"unknown key", Language::Fr, "No such text", "No such text"},
        {"out of range", static_cast<Language>(6), "Open Tolvenar", "Open Tolvenar"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        set_current_language(row.language);
        EXPECT_EQ(tr(row.english), row.expected);
    }
}

TEST_F(TextLookup, FormatFillsPlaceholdersOfTheTranslatedTemplate) {
    set_current_language(Language::De);
    EXPECT_EQ(tr_format("{name} couldn't be opened: {detail}", {{"name", "bild.png"}, {"detail", "kaputt"}}),
              "bild.png ließ sich nicht öffnen: kaputt");
    set_current_language(Language::Es);
    // Whole numbers arrive as decimal text through TrValue, and a pair whose placeholder is not in
    // the template changes nothing.
    EXPECT_EQ(tr_format("for {hours} h {minutes} min", {{"hours", 2}, {"minutes", 5}, {"unused", "x"}}),
              "desde hace 2 h 5 min");
    // A value holding a later pair's placeholder is filled by that pair;
    // a placeholder without a pair stays.
    set_current_language(Language::En);
    // After the first pair the text is "{b} {b} {c}", and the second pair then fills both.
    EXPECT_EQ(tr_format("{a} {b} {c}", {{"a", "{b}"}, {"b", "B"}}), "B B {c}");
    EXPECT_EQ(tr_format("Open Tolvenar", {{"name", "x"}}), "Open Tolvenar");
}

TEST_F(TextLookup, MessageTranslatesNestedDetails) {
    set_current_language(Language::Es);
    struct Row {
        const char* name;
        std::string_view message;
        std::string_view expected;
    };
    // The rows cover the ways a message can end: with a detail that has no row and stays English,
    // with an empty detail after the bare prefix, and with a detail that is a key of its own. An
    // exact key is found before any prefix is tried.
    const Row rows[] = {
        {"nested", "could not start the network: protocol error: the end",
         "no se pudo iniciar la red: error de protocolo: the end"},
        {"unknown detail", "Microphone unavailable: device gone", "Micrófono no disponible: device gone"},
        {"exact prefix", "Microphone unavailable: ", "Micrófono no disponible: "},
        {"exact key", "Open Tolvenar", "Abrir Tolvenar"},
        {"detail translated as a whole", "Microphone unavailable: the data folder was not found",
         "Micrófono no disponible: no se encontró la carpeta de datos"},
        {"no match", "something else", "something else"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tr_message(row.message), row.expected);
    }
}

TEST_F(TextLookup, EachLanguageThroughEveryLookup) {
    struct Row {
        Language language;
        std::string_view fixed;
        std::string_view formatted;
        std::string_view message;
    };
    const Row rows[] = {
        {Language::En, "Open Tolvenar", "a.png couldn't be opened: 7",
         "could not start the network: protocol error: the connection was interrupted"},
        {Language::Es, "Abrir Tolvenar", "No se pudo abrir a.png: 7",
         "no se pudo iniciar la red: error de protocolo: se interrumpió la conexión"},
        {Language::Fr, "Ouvrir Tolvenar", "Impossible d'ouvrir a.png : 7",
         "impossible de démarrer le réseau : erreur de protocole : la connexion a été interrompue"},
        {Language::De, "Tolvenar öffnen", "a.png ließ sich nicht öffnen: 7",
         "das Netzwerk konnte nicht gestartet werden: Protokollfehler: die Verbindung wurde unterbrochen"},
        {Language::Pt, "Abrir o Tolvenar", "Não foi possível abrir a.png: 7",
         "não foi possível iniciar a rede: erro de protocolo: a conexão foi interrompida"},
        {Language::It, "Apri Tolvenar", "Impossibile aprire a.png: 7",
         "impossibile avviare la rete: errore di protocollo: la connessione si è interrotta"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.language));
        set_current_language(row.language);
        EXPECT_EQ(tr("Open Tolvenar"), row.fixed);
        EXPECT_EQ(tr_format("{name} couldn't be opened: {detail}", {{"name", "a.png"}, {"detail", 7}}), row.formatted);
        // Goes three levels deep: two keys that end with a detail, then a whole key. The French
        // row also shows that the punctuation comes from the translation, with its space before
        // the colon.
        EXPECT_EQ(tr_message("could not start the network: protocol error: the connection was interrupted"),
                  row.message);
    }
}

TEST(CapitalizeFirst, MapsOnlyTheFirstCharacterFully) {
    struct Row {
        std::string_view in, out;
    };
    // Only the first character counts: in "«cita»" it is a quotation mark, so the letter after it
    // stays small. The last two rows start with bytes that are not a complete UTF-8 character and
    // must come back as they are.
    const Row rows[] = {
        {"", ""},
        {"a", "A"},
        {"el micrófono", "El micrófono"},
        {"échec", "Échec"},
        {"ßtraße", "SStraße"},
        {"ǆ", "Ǆ"},
        {"7 errores", "7 errores"},
        {"Ya", "Ya"},
        {"«cita»", "«cita»"},
        {"\xff\xfe", "\xff\xfe"},
        {"\xc3", "\xc3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(capitalize_first(row.in), row.out);
    }
}

TEST(LowerCase, MapsTheWholeTextFully) {
    struct Row {
        std::string_view in, out;
    };
    // In the last row the bad bytes keep "AB" in capitals too, because the text is refused as a
    // whole. Its literal is split since a hex escape takes every hex digit that follows, and "AB"
    // would be read as part of it.
    const Row rows[] = {
        {"", ""},
        {"ANA", "ana"},
        {"ÉLODIE Ümit", "élodie ümit"},
        {"İstanbul", "i\xcc\x87stanbul"},  // full mapping: i and a combining dot
        {"ΣΟΦΊΑ", "σοφία"},
        {"7 ÄPFEL", "7 äpfel"},
        {"\xff\xfe" "AB", "\xff\xfe" "AB"},  // not UTF-8: kept
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(lower_case(row.in), row.out);
    }
}

}  // namespace
}  // namespace tolvenar::i18n
