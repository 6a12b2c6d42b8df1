// The static translations behind the text lookup: for each language but
// English, pairs of (English text, translation).
#pragma once

#include <span>
#include <string_view>

#include "i18n/i18n.h"

namespace tolvenar::i18n {

struct TranslationPair {
    std::string_view english;
    std::string_view translated;
};

// Empty for English, whose texts are the keys themselves.
std::span<const TranslationPair> translation_pairs(Language language);

}  // namespace tolvenar::i18n
