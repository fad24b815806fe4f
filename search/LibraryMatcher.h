#pragma once
// "Does this name contain the query", as a user reading their own language expects: letter case
// is ignored but accents are not (in the user's locale, so a Turkish dotless i is its own
// letter), through ICU collation-based string search.
//
// Main thread (one matcher per query; not shared between threads). Pure otherwise.

#include <QString>
#include <memory>

namespace rillow {

class LibraryMatcher {
public:
    // An empty pattern matches every name. `locale` is an ICU locale name ("" = the user's).
    explicit LibraryMatcher(const QString& pattern, const QString& locale = {});
    ~LibraryMatcher();
    LibraryMatcher(const LibraryMatcher&) = delete;
    LibraryMatcher& operator=(const LibraryMatcher&) = delete;

    bool matches(const QString& name) const;

private:
    struct Search;
    QString pattern_;
    std::unique_ptr<Search> search_;
};

}  // namespace rillow
