// Every text that the program's sources hand to the lookup as a literal has
// a row in the tables: one without would show in English in every language.
// The sources are read as C++ tokens, so that comments, other strings and
// names that merely end in "tr" do not count.
#include "i18n/translation_pairs.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tolvenar::i18n {
namespace {

// The text has its escapes undone and adjacent literals joined, so it can be compared with a table
// key directly; the line is where the first of those literals starts.
struct LookedUpLiteral {
    std::string text;
    std::size_t line = 0;
};

// The cast matters for bytes above 0x7F, which may be negative as char and are then outside what
// isalnum accepts.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The lead byte tells the length and each following byte carries six bits. U+2026 falls in the
// three-byte range and gives E2 80 A6.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Walks C++ source: skips comments, character literals and numbers, reads
// string literals with their escapes, and finds the lookup calls.
class SourceScanner {
public:
    // Keeps only a view, so the source must live until looked_up has returned; the literals it
    // returns own their text.
    explicit SourceScanner(std::string_view source) : m_source(source) {}

    // Goes through the source once, and each branch moves forward by at least one character, so
    // the loop ends. The order of the branches matters: comments come before plain characters, and
    // digits before names, because a digit is also a name character.
    std::vector<LookedUpLiteral> looked_up() {
        std::vector<LookedUpLiteral> found;
        while (m_at < m_source.size()) {
            const char c = m_source[m_at];
            if (skip_comment()) continue;
            if (c == '"') {
                // The text is dropped: this string is not a lookup's argument, and reading it to
                // its end keeps a call written inside it from being found.
                read_string();
            } else if (c == '\'') {
                skip_quoted('\'');
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                // Digit separators (2'000) are part of the number.
                while (m_at < m_source.size() && (is_name_char(m_source[m_at]) || m_source[m_at] == '\'' ||
                                                  m_source[m_at] == '.'))
                    advance();
            } else if (is_name_char(c)) {
                // Takes the longest run of name characters, so "str" and "m_tr" are compared whole
                // and do not match "tr". A qualifier such as "i18n::" ends at its colons and
                // leaves the lookup's name on its own.
                const std::size_t start = m_at;
                while (m_at < m_source.size() && is_name_char(m_source[m_at])) advance();
                const std::string_view name = m_source.substr(start, m_at - start);
                // Prefixes such as u8R end with R too. Read as an ordinary string, a raw one would
                // end at its first inner quote.
                if (m_at < m_source.size() && m_source[m_at] == '"' && name.ends_with('R')) {
                    skip_raw_string();
                } else if (name == "tr" || name == "tr_format" || name == "tr_message") {
                    // When there is no literal, the scan goes on from where call_literal stopped,
                    // inside the call, so a lookup nested in the argument is still found.
                    if (auto literal = call_literal()) found.push_back(std::move(*literal));
                }
            } else {
                advance();
            }
        }
        return found;
    }

private:
    // Must not be called at the end of the source. Text that can hold a line break has to be
    // passed through here, or the line numbers in the failures would be off.
    void advance() {
        if (m_source[m_at] == '\n') ++m_line;
        ++m_at;
    }
    bool at(std::string_view text) const { return m_source.substr(m_at, text.size()) == text; }

    // Returns whether a comment was passed. The line break after a "//" comment is left for the
    // caller, and an unclosed block comment runs to the end of the source.
    bool skip_comment() {
        if (at("//")) {
            while (m_at < m_source.size() && m_source[m_at] != '\n') advance();
            return true;
        }
        if (at("/*")) {
            while (m_at < m_source.size() && !at("*/")) advance();
            if (m_at < m_source.size()) m_at += 2;
            return true;
        }
        return false;
    }
    void skip_space_and_comments() {
        while (m_at < m_source.size()) {
            if (std::isspace(static_cast<unsigned char>(m_source[m_at]))) advance();
            else if (!skip_comment()) break;
        }
    }
    void skip_quoted(char quote) {
        advance();
        while (m_at < m_source.size() && m_source[m_at] != quote) {
            // A backslash takes the next character with it, so the quote in '\'' does not end the
            // literal.
            if (m_source[m_at] == '\\') advance();
            if (m_at < m_source.size()) advance();
        }
        if (m_at < m_source.size()) advance();
    }
    // Starts at the quote. The characters between it and the parenthesis are the delimiter, which
    // the end must repeat: after R"x( only )x" closes the string, while a plain )" inside is
    // content. Without an end, the rest of the source is skipped.
    void skip_raw_string() {
        const std::size_t open = m_source.find('(', m_at);
        if (open == std::string_view::npos) {
            m_at = m_source.size();
            return;
        }
        const std::string end = ")" + std::string(m_source.substr(m_at + 1, open - m_at - 1)) + "\"";
        const std::size_t close = m_source.find(end, open);
        const std::size_t stop = close == std::string_view::npos ? m_source.size() : close + end.size();
        while (m_at < stop) advance();
    }

    // Reads up to count digits and stops before the first character that is not one, leaving it
    // for the caller. For 2026 the value grows through 0x2, 0x20 and 0x202 to 0x2026.
    char32_t hex_digits(std::size_t count) {
        char32_t value = 0;
        for (std::size_t i = 0; i < count && m_at < m_source.size(); ++i, advance()) {
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(m_source[m_at])));
            if (c >= '0' && c <= '9') value = value * 16 + static_cast<char32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value = value * 16 + static_cast<char32_t>(c - 'a' + 10);
            else break;
        }
        return value;
    }

    // The text of the string literal at the quote, its escapes undone.
    std::string read_string() {
        std::string text;
        advance();
        while (m_at < m_source.size() && m_source[m_at] != '"') {
            const char c = m_source[m_at];
            advance();
            // A backslash that is the very last character has nothing to escape and is kept as
            // text.
            if (c != '\\' || m_at >= m_source.size()) {
                text += c;
                continue;
            }
            const char escape = m_source[m_at];
            advance();
            switch (escape) {
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case '0': text += '\0'; break;
            case 'x': text += static_cast<char>(hex_digits(2)); break;
            case 'u': append_utf8(text, hex_digits(4)); break;
            case 'U': append_utf8(text, hex_digits(8)); break;
            // Quotes and backslashes stand for themselves.
            default: text += escape; break;
            }
        }
        if (m_at < m_source.size()) advance();
        return text;
    }

    // After a lookup's name: the literal it is called with, adjacent
    // literals joined; none when its first argument is not a literal.
    std::optional<LookedUpLiteral> call_literal() {
        skip_space_and_comments();
        if (m_at >= m_source.size() || m_source[m_at] != '(') return std::nullopt;
        advance();
        skip_space_and_comments();
        // The line is taken after the space and comments, so it points at the literal even when
        // the call opens on an earlier line.
        LookedUpLiteral literal{{}, m_line};
        bool any = false;
        while (m_at < m_source.size() && m_source[m_at] == '"') {
            literal.text += read_string();
            any = true;
            skip_space_and_comments();
        }
        // The literal has to be the whole first argument. In tr_message("prefix: " + detail) a
        // plus sign follows, and reporting "prefix: " would demand a row for a text that is never
        // looked up.
        if (!any || m_at >= m_source.size() || (m_source[m_at] != ',' && m_source[m_at] != ')')) return std::nullopt;
        return literal;
    }

    std::string_view m_source;
    std::size_t m_at = 0;
    std::size_t m_line = 1;
};

// Drops the line numbers, so the rows below can compare plain lists of texts in source order.
std::vector<std::string> scanned_texts(std::string_view source) {
    std::vector<std::string> texts;
    for (LookedUpLiteral& literal : SourceScanner(source).looked_up()) texts.push_back(std::move(literal.text));
    return texts;
}

TEST(LookedUpTexts, TheScannerFindsTheLiteralsOfLookupCallsOnly) {
    struct Row {
        const char* name;
        std::string_view source;
        std::vector<std::string> texts;
    };
    // Each row holds a small source and the texts it must yield, an empty list where nothing
    // counts. In the row with '"' and 2'000, taking either quote mark for the start of a string or
    // character literal would swallow the call after it.
    const Row rows[] = {
        {"the three lookups, qualified or not",
         R"(a = tr("One"); b = i18n::tr_format("Two {name}", {{"name", n}}); c = tr_message ( "Three" );)",
         {"One", "Two {name}", "Three"}},
        {"adjacent literals over lines are one text", "tr_format(\"Half \"\n   /* why */ \"and half\", {})",
         {"Half and half"}},
        {"escapes are undone", R"(tr("say \"hi\"\u2026 \xC3\xA9"))", {"say \"hi\"\xE2\x80\xA6 \xC3\xA9"}},
        {"names that end in tr are other calls", R"(str("a"); attr("b"); m_tr("c"); tr_other("d");)", {}},
        {"comments and strings do not call", "// tr(\"a\")\n/* tr(\"b\") */ s = \"tr(\\\"c\\\")\"; R\"x(tr(\"d\"))x\";",
         {}},
        {"a character literal or a digit separator hides nothing", R"(c = '"'; n = 2'000; tr("after");)", {"after"}},
        {"a text made at run time is not a literal", R"(tr(name); tr_message("prefix: " + detail);)", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(scanned_texts(row.source), row.texts);
    }
}

// Reads the source tree when the test runs, so the folder in TOLVENAR_SOURCE_DIR has to exist on
// that machine. The English keys of the Spanish rows serve as the list of known texts.
TEST(LookedUpTexts, EveryLiteralInTheSourcesHasARow) {
    std::set<std::string_view> keys;
    for (const TranslationPair& pair : translation_pairs(Language::Es)) keys.insert(pair.english);

    const std::filesystem::path sources = std::filesystem::path(TOLVENAR_SOURCE_DIR) / "app" / "src";
    // Collected for the two checks at the end, without which a scan that found no calls at all
    // would pass.
    std::set<std::string> looked_up;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(sources)) {
        const std::filesystem::path& path = entry.path();
        const std::string name = path.filename().string();
        // Tests look up texts of their own making.
        if (!entry.is_regular_file() || name.ends_with("_test.cpp") || name.ends_with("_fuzz.cpp")) continue;
        if (path.extension() != ".cpp" && path.extension() != ".h") continue;
        // Binary mode hands the scanner the file's bytes as they are, without line-end conversion.
        std::ifstream in(path, std::ios::binary);
        std::stringstream source;
        source << in.rdbuf();
        // The source string is a temporary, but the returned list owns its texts and stays alive
        // for the whole loop.
        for (const LookedUpLiteral& literal : SourceScanner(source.str()).looked_up()) {
            looked_up.insert(literal.text);
            // A failure is added without leaving the loop, so one run lists every text that lacks
            // a row, with its file and line.
            if (!keys.contains(literal.text))
                ADD_FAILURE() << "no row for \"" << literal.text << "\", looked up at "
                              << std::filesystem::relative(path, sources).string() << ":" << literal.line;
        }
    }
    // The scan reached the program's own texts.
    EXPECT_TRUE(looked_up.contains("Tolvenar closed because of an error: {error}"));
    EXPECT_TRUE(looked_up.contains("Your screen is yours again"));
}

}  // namespace
}  // namespace tolvenar::i18n
