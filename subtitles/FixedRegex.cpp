/*
 * Compiles an ICU pattern once and gives each instance its own id, which indexes a thread-local
 * list of matchers, so every thread lazily builds one matcher per pattern and reuses it. find and
 * matchAt both go through run, which aliases the caller's UTF-16 text without copying it,
 * searches, and copies the match and group bounds into a Hit.
 */
#include "subtitles/FixedRegex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <atomic>
#include <vector>

namespace rillow {
namespace {
// Ids are never reused, so each thread's matcher list grows to the highest id used there; atomic
// because patterns may be built on any thread.
std::atomic<std::size_t> nextId{0};
}

FixedRegex::FixedRegex(QStringView pattern) : id_(nextId++) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString source(reinterpret_cast<const UChar*>(pattern.utf16()),
                                    int32_t(pattern.size()));
    pattern_.reset(icu::RegexPattern::compile(source, 0, parseError, status));
    // A failed compile leaves pattern_ null; matcher() then returns null and every search returns
    // nothing.
    if (U_FAILURE(status)) pattern_.reset();
}

FixedRegex::~FixedRegex() = default;

icu::RegexMatcher* FixedRegex::matcher() const {
    // Owned by the thread; indexed by pattern id. Between searches a matcher keeps a stale
    // pointer to the last text; nothing reads it before the next search re-points it.
    thread_local std::vector<std::unique_ptr<icu::RegexMatcher>> matchers;
    if (!pattern_) return nullptr;
    if (id_ >= matchers.size()) matchers.resize(id_ + 1);
    std::unique_ptr<icu::RegexMatcher>& m = matchers[id_];
    if (!m) {
        UErrorCode status = U_ZERO_ERROR;
        m.reset(pattern_->matcher(status));
        if (U_FAILURE(status)) m.reset();
    }
    return m.get();
}

std::optional<FixedRegex::Hit> FixedRegex::run(QStringView text, qsizetype at,
                                               bool anchored) const {
    if (at < 0 || at > text.size()) return std::nullopt;
    icu::RegexMatcher* m = matcher();
    if (!m) return std::nullopt;
    // Read-only alias of the caller's text, alive for this search only.
    const icu::UnicodeString input(false, reinterpret_cast<const UChar*>(text.utf16()),
                                   int32_t(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    m->reset(input);
    bool found;
    if (anchored) {
        // Transparent bounds let lookbehind and word boundaries see the text before `at`, and with
        // anchoring bounds off ^ does not match merely at the region start.
        m->region(int64_t(at), int64_t(text.size()), status);
        m->useTransparentBounds(true);
        m->useAnchoringBounds(false);
        found = U_SUCCESS(status) && m->lookingAt(status);
    } else {
        found = m->find(int64_t(at), status);
    }
    if (!found || U_FAILURE(status)) return std::nullopt;
    Hit hit;
    hit.start = m->start(status);
    hit.end = m->end(status);
    const int32_t count = m->groupCount();
    // ICU reports -1 for a group that took no part, which Hit::has relies on.
    hit.groups.resize(2 * count);
    for (int32_t g = 1; g <= count; ++g) {
        hit.groups[2 * g - 2] = m->start(g, status);
        hit.groups[2 * g - 1] = m->end(g, status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    return hit;
}

std::optional<FixedRegex::Hit> FixedRegex::find(QStringView text, qsizetype from) const {
    return run(text, from, false);
}

std::optional<FixedRegex::Hit> FixedRegex::matchAt(QStringView text, qsizetype at) const {
    return run(text, at, true);
}

}  // namespace rillow
