#pragma once
// "Does this name contain the query", as a user reading their own language expects: letter case
// is ignored the way the user's locale folds it (a Turkish dotted and dotless i are two letters;
// "ß" folds to "ss"), accents are not, and composed and decomposed accents are the same. Both
// sides are case-folded by ICU and brought to one normal form (NFC), then searched as text.
//
// Main thread or any thread; pure. A name can be folded once (`fold`) and matched against many
// queries (`matchesFolded`), which keeps a search over a large library cheap on every keystroke.

#include <QString>

namespace rillow {

class LibraryMatcher {
public:
    // An empty pattern matches every name. `locale` is a locale name ("" = the user's).
    explicit LibraryMatcher(const QString& pattern, const QString& locale = {});

    bool matches(const QString& name) const { return matchesFolded(fold(name, locale_)); }
    bool matchesFolded(const QString& foldedName) const;

    // The form in which names are compared, in `locale` ("" = the user's).
    static QString fold(const QString& text, const QString& locale = {});

private:
    QString locale_;
    QString pattern_;  // folded
};

}  // namespace rillow
