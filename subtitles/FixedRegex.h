#pragma once
// A regular expression in ICU syntax that is compiled once and then matched without locks or
// allocations on the hot path: each thread keeps one matcher per pattern and re-points it at
// the text for every search. Meant for the fixed patterns of the release-name parser, which
// runs many of them per name.
//
// Any thread; never blocks. A `FixedRegex` is immutable after construction and must outlive
// every search made with it (the fixed patterns are function-local statics).

#include <unicode/uversion.h>
#include <QStringView>
#include <QVarLengthArray>
#include <memory>
#include <optional>

U_NAMESPACE_BEGIN
class RegexMatcher;
class RegexPattern;
U_NAMESPACE_END

namespace rillow {

class FixedRegex {
public:
    struct Hit {
        qsizetype start = 0;
        qsizetype end = 0;
        // Group n (from 1) spans [groups[2n-2], groups[2n-1]); -1 when it took no part.
        QVarLengthArray<qsizetype, 12> groups;

        bool has(int n) const { return n >= 1 && 2 * n <= groups.size() && groups[2 * n - 2] >= 0; }
        qsizetype groupStart(int n) const { return has(n) ? groups[2 * n - 2] : -1; }
        qsizetype groupEnd(int n) const { return has(n) ? groups[2 * n - 1] : -1; }
        QStringView group(QStringView text, int n) const {
            return has(n) ? text.sliced(groups[2 * n - 2], groups[2 * n - 1] - groups[2 * n - 2])
                          : QStringView();
        }
    };

    // A pattern that does not compile matches nothing.
    explicit FixedRegex(QStringView pattern);
    ~FixedRegex();
    FixedRegex(const FixedRegex&) = delete;
    FixedRegex& operator=(const FixedRegex&) = delete;

    // The leftmost match starting at or after `from`.
    std::optional<Hit> find(QStringView text, qsizetype from = 0) const;
    // A match that starts exactly at `at`.
    std::optional<Hit> matchAt(QStringView text, qsizetype at) const;
    // Every non-overlapping match in order; `f(const Hit&)` returns false to stop.
    template <class F>
    void forEach(QStringView text, F&& f) const {
        qsizetype from = 0;
        while (from <= text.size()) {
            const auto hit = find(text, from);
            if (!hit || !f(*hit)) return;
            from = hit->end > hit->start ? hit->end : hit->end + 1;
        }
    }
    bool contains(QStringView text) const { return find(text).has_value(); }

private:
    icu::RegexMatcher* matcher() const;
    std::optional<Hit> run(QStringView text, qsizetype at, bool anchored) const;

    std::unique_ptr<icu::RegexPattern> pattern_;
    std::size_t id_ = 0;  // index of this pattern's matcher in each thread's list
};

}  // namespace rillow
