// The translations live in texts/<language>.inc, one row per key. Every file
// lists the same English keys in the same order, and translation_pairs_test
// holds them to that: the lookup relies on the keys matching byte for byte.

#include "i18n/translation_pairs.h"

namespace tolvenar::i18n {
namespace {

constexpr TranslationPair kSpanish[] = {
#include "i18n/texts/es.inc"
};

constexpr TranslationPair kFrench[] = {
#include "i18n/texts/fr.inc"
};

constexpr TranslationPair kGerman[] = {
#include "i18n/texts/de.inc"
};

constexpr TranslationPair kPortuguese[] = {
#include "i18n/texts/pt.inc"
};

constexpr TranslationPair kItalian[] = {
#include "i18n/texts/it.inc"
};

}  // namespace

std::span<const TranslationPair> translation_pairs(Language language) {
    switch (language) {
        case Language::En: return {};
        case Language::Es: return kSpanish;
        case Language::Fr: return kFrench;
        case Language::De: return kGerman;
        case Language::Pt: return kPortuguese;
        case Language::It: return kItalian;
    }
    return {};
}

}  // namespace tolvenar::i18n
