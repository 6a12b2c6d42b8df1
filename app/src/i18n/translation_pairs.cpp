// The translations live in texts/<language>.inc, one row per key. Every file
// lists the same English keys in the same order, and translation_pairs_test
// holds them to that: the lookup relies on the keys matching byte for byte.

#include "i18n/translation_pairs.h"

namespace tolvenar::i18n {
namespace {

constexpr TranslationPair SPANISH_PAIRS[] = {
#include "i18n/texts/es.inc"
};

constexpr TranslationPair FRENCH_PAIRS[] = {
#include "i18n/texts/fr.inc"
};

constexpr TranslationPair GERMAN_PAIRS[] = {
#include "i18n/texts/de.inc"
};

constexpr TranslationPair PORTUGUESE_PAIRS[] = {
#include "i18n/texts/pt.inc"
};

constexpr TranslationPair ITALIAN_PAIRS[] = {
#include "i18n/texts/it.inc"
};

}  // namespace

std::span<const TranslationPair> translation_pairs(Language language) {
    switch (language) {
        case Language::En: return {};
        case Language::Es: return SPANISH_PAIRS;
        case Language::Fr: return FRENCH_PAIRS;
        case Language::De: return GERMAN_PAIRS;
        case Language::Pt: return PORTUGUESE_PAIRS;
        case Language::It: return ITALIAN_PAIRS;
    }
    return {};
}

}  // namespace tolvenar::i18n
