#include "search/LibraryMatcher.h"

#include <unicode/coll.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>
#include <QLocale>

namespace rillow {

namespace {

icu::UnicodeString toUnicode(const QString& text) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()),
                              static_cast<int32_t>(text.size()));
}

}  // namespace

struct LibraryMatcher::Search {
    std::unique_ptr<icu::RuleBasedCollator> collator;
    std::unique_ptr<icu::StringSearch> search;
};

LibraryMatcher::LibraryMatcher(const QString& pattern, const QString& locale) : pattern_(pattern) {
    if (pattern_.isEmpty()) return;
    const QString name = locale.isEmpty() ? QLocale::system().name() : locale;
    const icu::Locale icuLocale(name.toUtf8().constData());
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(icuLocale, status));
    auto* ruleBased = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (U_FAILURE(status) || ruleBased == nullptr) return;
    collator.release();
    auto state = std::make_unique<Search>();
    state->collator.reset(ruleBased);
    // Secondary strength: base letters and accents count, letter case does not.
    state->collator->setStrength(icu::Collator::SECONDARY);
    const icu::UnicodeString placeholder(u" ");
    state->search = std::make_unique<icu::StringSearch>(toUnicode(pattern_), placeholder,
                                                        state->collator.get(), nullptr, status);
    if (U_FAILURE(status)) return;
    search_ = std::move(state);
}

LibraryMatcher::~LibraryMatcher() = default;

bool LibraryMatcher::matches(const QString& name) const {
    if (pattern_.isEmpty()) return true;
    if (!search_) return name.contains(pattern_, Qt::CaseInsensitive);
    if (name.isEmpty()) return false;
    UErrorCode status = U_ZERO_ERROR;
    search_->search->setText(toUnicode(name), status);
    if (U_FAILURE(status)) return false;
    const int32_t at = search_->search->first(status);
    return U_SUCCESS(status) && at != USEARCH_DONE;
}

}  // namespace rillow
