/*
 * Turns English text into the current language through one hash table per language, all built on
 * the first lookup and only read after that. The current language is a single atomic number shared
 * by the process; a lookup reads it, picks the table and falls back to the English text when there
 * is no table or no row. Templates get their placeholders filled after the lookup, and run-time
 * messages are matched piece by piece. The case functions stand apart: they use ICU and neither
 * the tables nor the current language.
 */
#include "i18n/i18n.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "i18n/translation_pairs.h"

namespace tolvenar::i18n {
namespace {

constexpr std::string_view DETAIL = "{detail}";

// Both members hold views, so the texts behind the translation pairs must outlive the tables,
// which last until the program ends.
struct Table {
    std::unordered_map<std::string_view, std::string_view> entries;
    // The keys that end with "{detail}", kept apart so that a miss in
    // tr_message does not scan the whole table.
    std::vector<std::string_view> detail_keys;
};

using Tables = std::array<Table, LANGUAGE_COUNT>;

const Tables& build_translation_tables() {
    static const Tables tables = [] {
        Tables built;
        // Starts at 1, so the English table stays empty, which current_table takes as the sign to
        // have texts handed back unchanged.
        for (std::size_t index = 1; index < LANGUAGE_COUNT; ++index) {
            auto pairs = translation_pairs(static_cast<Language>(index));
            Table& table = built[index];
            table.entries.reserve(pairs.size());
            for (const TranslationPair& pair : pairs) {
                // A repeated key keeps its later translation.
                auto [place, inserted] = table.entries.emplace(pair.english, pair.translated);
                if (!inserted) place->second = pair.translated;
                if (inserted && pair.english.ends_with(DETAIL)) table.detail_keys.push_back(pair.english);
            }
        }
        return built;
    }();
    return tables;
}

std::atomic<std::uint8_t> g_current_language{0};

// The table of the current language, or none for English and bad values.
const Table* current_table() {
    const Tables& tables = build_translation_tables();
    std::uint8_t index = g_current_language.load(std::memory_order_relaxed);
    if (index >= LANGUAGE_COUNT || tables[index].entries.empty()) return nullptr;
    return &tables[index];
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // An empty placeholder would be found at every position, and with an empty value the loop
    // would never move on.
    if (placeholder.empty()) return;
    std::size_t from = 0;
    while ((from = text.find(placeholder, from)) != std::string::npos) {
        text.replace(from, placeholder.size(), value);
        // Steps over the inserted value, so a value that contains its own placeholder is not
        // expanded again.
        from += value.size();
    }
}

// Tries the whole message first, then the first listed key whose text before "{detail}" starts the
// message, and translates the rest the same way. "could not start the network: protocol error: the
// end" loses one prefix, then the other, and "the end" comes back as it is. The recursion ends
// because each prefix shortens the message, so a key needs some text before its "{detail}".
std::string translate_message(const Table& table, std::string_view message) {
    if (auto found = table.entries.find(message); found != table.entries.end()) {
        return std::string(found->second);
    }
    for (std::string_view key : table.detail_keys) {
        std::string_view prefix = key.substr(0, key.size() - DETAIL.size());
        if (!message.starts_with(prefix)) continue;
        std::string detail = translate_message(table, message.substr(prefix.size()));
        std::string result(table.entries.at(key));
        replace_all(result, DETAIL, detail);
        return result;
    }
    return std::string(message);
}

}  // namespace

Language current_language() {
    std::uint8_t value = g_current_language.load(std::memory_order_relaxed);
    return value < LANGUAGE_COUNT ? static_cast<Language>(value) : Language::En;
}

void set_current_language(Language language) {
    g_current_language.store(static_cast<std::uint8_t>(language), std::memory_order_relaxed);
}

std::string_view tr(std::string_view english) {
    const Table* table = current_table();
    if (table == nullptr) return english;
    auto found = table->entries.find(english);
    return found == table->entries.end() ? english : found->second;
}

std::string tr_format(std::string_view english_template, std::initializer_list<TrPair> pairs) {
    std::string text(tr(english_template));
    // The pairs run one after another over the same text, so a later pair also sees what earlier
    // values brought in.
    for (const TrPair& pair : pairs) {
        std::string placeholder;
        placeholder.reserve(pair.first.size() + 2);
        placeholder += '{';
        placeholder += pair.first;
        placeholder += '}';
        replace_all(text, placeholder, pair.second.text);
    }
    return text;
}

std::string tr_message(std::string_view message) {
    // The table is picked once, so all nested parts use one language even if it is changed
    // meanwhile.
    const Table* table = current_table();
    if (table == nullptr) return std::string(message);
    return translate_message(*table, message);
}

}  // namespace tolvenar::i18n

namespace tolvenar::i18n {

std::string capitalize_first(std::string_view text) {
    if (text.empty()) return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // A UTF-8 character has at most four bytes, so U8_NEXT needs no more, and the length fits
    // ICU's 32-bit type however long the text is.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), 4));
    std::int32_t end = 0;
    UChar32 first = 0;
    U8_NEXT(bytes, end, length, first);
    // Not valid UTF-8 at the start: nothing to map.
    if (first < 0) return std::string(text);
    UChar source[2] = {};
    std::int32_t source_length = 0;
    UBool error = false;
    U16_APPEND(source, source_length, 2, first, error);
    UChar upper[8] = {};
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t upper_length = u_strToUpper(upper, 8, source, source_length, "", &status);
    if (U_FAILURE(status) || error) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    char encoded[4 * 8] = {};
    std::int32_t encoded_length = 0;
    UErrorCode convert_status = U_ZERO_ERROR;
    u_strToUTF8(encoded, sizeof encoded, &encoded_length, upper, upper_length, &convert_status);
    if (U_FAILURE(convert_status)) return std::string(text);
    out.append(encoded, static_cast<std::size_t>(encoded_length));
    // Here end is the number of bytes the first character took: for "ßtraße" it is 2, so "SS" is
    // followed by "traße".
    out.append(text.substr(static_cast<std::size_t>(end)));
    return out;
}

namespace {

using CaseMapping = std::int32_t (*)(UChar*, std::int32_t, const UChar*, std::int32_t, const char*, UErrorCode*);

// Sizes each buffer for the worst case, so no ICU call has to be repeated: UTF-16 needs no more
// units than UTF-8 has bytes, a full mapping gives at most three units for one, and a unit takes
// at most three bytes of UTF-8. If a step fails, the whole text is returned unchanged.
std::string map_case(std::string_view text, CaseMapping mapping) {
    if (text.empty()) return {};
    // Through UTF-16; a text ICU refuses (not UTF-8) is kept as it is.
    std::vector<UChar> source(text.size() + 1);
    std::int32_t source_length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(source.data(), static_cast<std::int32_t>(source.size()), &source_length, text.data(),
                  static_cast<std::int32_t>(text.size()), &status);
    if (U_FAILURE(status)) return std::string(text);
    std::vector<UChar> mapped(static_cast<std::size_t>(source_length) * 3 + 1);
    status = U_ZERO_ERROR;
    const std::int32_t mapped_length =
        mapping(mapped.data(), static_cast<std::int32_t>(mapped.size()), source.data(), source_length, "", &status);
    if (U_FAILURE(status)) return std::string(text);
    std::string out(static_cast<std::size_t>(mapped_length) * 3 + 1, '\0');
    std::int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &out_length, mapped.data(), mapped_length, &status);
    if (U_FAILURE(status)) return std::string(text);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

}  // namespace

std::string lower_case(std::string_view text) { return map_case(text, u_strToLower); }

std::string upper_case(std::string_view text) { return map_case(text, u_strToUpper); }

}  // namespace tolvenar::i18n
