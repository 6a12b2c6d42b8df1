// Text lookup: every user-visible text is written in English where it is
// used and looked up here, in the process-wide current language, when shown.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tolvenar::i18n {

// The order is fixed: it indexes the tables and is the order of the
// languages everywhere in the program.
enum class Language : std::uint8_t {
    En = 0,
    Es = 1,
    Fr = 2,
    De = 3,
    Pt = 4,
    It = 5,
};

inline constexpr std::size_t LANGUAGE_COUNT = 6;

// The language in use; English at start. Written on the main thread only,
// read from any thread.
Language current_language();
void set_current_language(Language language);

// The translation of a fixed English text, or the text itself. Never
// allocates; the result lives as long as the argument or the program.
std::string_view tr(std::string_view english);

// One value for a placeholder: texts as they are, whole numbers in decimal.
struct TrValue {
    std::string text;
    TrValue(std::string_view value) : text(value) {}
    TrValue(const char* value) : text(value) {}
    TrValue(const std::string& value) : text(value) {}
    template <std::integral T>
        requires(!std::same_as<T, bool> && !std::same_as<T, char>)
    TrValue(T value) : text(std::to_string(value)) {}
};

using TrPair = std::pair<std::string_view, TrValue>;

// Translates the template, then replaces every "{name}" of each pair in the
// order given. Values are not translated.
std::string tr_format(std::string_view english_template, std::initializer_list<TrPair> pairs);

// Translates a message made at run time, also when it ends with a detail
// that is itself a message ("could not start the network: protocol error: …").
std::string tr_message(std::string_view message);

// The text with its first character in upper case by the full Unicode
// mapping ("ß" becomes "SS"); the rest unchanged. For error texts that
// start a toast or a notice.
std::string capitalize_first(std::string_view text);

// The whole text in lower case by the full Unicode mapping ("İ" becomes
// "i̇"), without regard to the language; bytes that are not UTF-8 stay.
std::string lower_case(std::string_view text);
// The same in upper case ("ß" becomes "SS"); for section headers.
std::string upper_case(std::string_view text);

}  // namespace tolvenar::i18n

namespace tolvenar {
using i18n::Language;
using i18n::tr;
using i18n::tr_format;
using i18n::tr_message;
}  // namespace tolvenar
