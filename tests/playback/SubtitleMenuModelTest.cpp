// The subtitle menu's online section as a table of coordinator states, and its list models
// updating in place while a download's tag changes (an open submenu stays open).
#include "playback/SubtitleMenuModel.h"

#include <gtest/gtest.h>
#include <QSignalSpy>

namespace rillow {
namespace {

// Release names are "Movie.2020." plus the id, so entry labels can be predicted in the checks
// below.
Ranked ranked(const QString& id, const QString& language, bool hash = false,
              bool sameRelease = false, bool sdh = false) {
    Ranked r;
    r.candidate.id = id;
    r.candidate.language = language;
    r.candidate.releaseName = QStringLiteral("Movie.2020.") + id;
    r.candidate.isHashMatch = hash;
    r.candidate.isHearingImpaired = sdh;
    r.isSameRelease = sameRelease;
    return r;
}

LanguageGroup group(const QString& id, const QString& name, QList<Ranked> entries) {
    return {id, name, std::move(entries)};
}

TEST(SubtitleMenuModel, OnlineSectionByPhaseAndAddon) {
    using Phase = SubtitleCoordinator::Phase;
    QList<Ranked> english;
    // Twelve English entries, so its submenu title reads "English (12)".
    for (int i = 0; i < 12; ++i) english.append(ranked(QStringLiteral("en%1").arg(i), "en"));
    // The first English entry has a hash match, same release and SDH set at once, so its label
    // shows which tags appear.
    english[0] = ranked(QStringLiteral("en0"), "en", true, true, true);
    // First the groups in the preferred language, then all others.
    const std::pair<QList<LanguageGroup>, QList<LanguageGroup>> groups = {
        {group("en", "English", english)},
        {group("fr", "French", {ranked("fr0", "fr")}),
         group("de", "German", {ranked("de0", "de"), ranked("de1", "de")})}};
    // The URL's presence is what matters; nothing connects to it in this test.
    const QString url = QStringLiteral("http://127.0.0.1:9/addon");
    // No candidate is active in the table cases.
    const auto none = [](const SubtitleCandidate&) { return false; };

    struct Case {
        const char* name;
        Phase phase;
        std::optional<QString> baseURL, addonName;
        bool section;
        QString header, message;
        QStringList preferred, other;
    };
    const Case cases[] = {
        {"no addon: no section, whatever the phase",
         Phase::ready,
         std::nullopt,
         std::nullopt,
         false,
         {},
         {},
         {},
         {}},
        {"lookup not started",
         Phase::idle,
         url,
         std::nullopt,
         true,
         "Online",
         "Searching…",
         {},
         {}},
        {"lookup running, the addon's name as header",
         Phase::searching,
         url,
         QStringLiteral("Subs v3"),
         true,
         "Subs v3",
         "Searching…",
         {},
         {}},
        {"an empty name is no name",
         Phase::unavailable,
         url,
         QString(),
         true,
         "Online",
         "No subtitles found",
         {},
         {}},
        {"ready: submenus titled with their counts",
         Phase::ready,
         url,
         std::nullopt,
         true,
         "Online",
         {},
         {"English (12)"},
         {"French (1)", "German (2)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SubtitleMenuContent content =
            SubtitleMenuModel::contentFor(c.phase, c.baseURL, c.addonName, groups, {}, {}, none);
        EXPECT_EQ(content.hasOnlineSection, c.section);
        EXPECT_EQ(content.header, c.header);
        EXPECT_EQ(content.message, c.message);
        QStringList preferred, other;
        for (const auto& g : content.preferred) preferred << g.title;
        for (const auto& g : content.other) other << g.title;
        EXPECT_EQ(preferred, c.preferred);
        EXPECT_EQ(other, c.other);
    }

    // Entries: ranked order, tags, the active one checked, a downloading one disabled.
    const SubtitleMenuContent content = SubtitleMenuModel::contentFor(
        Phase::ready, url, std::nullopt, groups, {QStringLiteral("en0")}, {QStringLiteral("de1")},
        [](const SubtitleCandidate& c) { return c.id == QLatin1String("fr0"); });
    ASSERT_EQ(content.preferred.size(), 1);
    const auto& first = content.preferred[0].entries[0];
    // Hash match and same release are both set, yet only "matches this file" shows, then SDH, then
    // the download state.
    EXPECT_EQ(first.label, QStringLiteral("Movie.2020.en0 — matches this file, SDH, loading…"));
    // A downloading entry is disabled and unchecked.
    EXPECT_FALSE(first.enabled);
    EXPECT_FALSE(first.checked);
    EXPECT_EQ(content.preferred[0].entries[1].candidateID, QStringLiteral("en1"));
    EXPECT_TRUE(content.preferred[0].entries[1].enabled);
    // fr0 is checked because the predicate reports it active.
    EXPECT_TRUE(content.other[0].entries[0].checked);
    EXPECT_EQ(content.other[1].entries[1].label, QStringLiteral("Movie.2020.de1 — couldn't load"));
}

TEST(SubtitleMenuModel, GroupsUpdateInPlaceWhileTheCandidatesStay) {
    SubtitleGroupListModel groups;
    const QList<SubtitleMenuGroup> before = {
        {"en", "English (2)", {{"a", "A — loading…", false, false}, {"b", "B", false, true}}}};
    groups.setGroups(before);
    // The entries model the menu binds to; the checks below rely on this same object being updated
    // rather than replaced.
    auto* entries = qobject_cast<SubtitleEntryListModel*>(
        groups.data(groups.index(0), SubtitleGroupListModel::entriesRole).value<QObject*>());
    ASSERT_NE(entries, nullptr);
    QSignalSpy groupResets(&groups, &QAbstractItemModel::modelReset);
    QSignalSpy entryResets(entries, &QAbstractItemModel::modelReset);
    QSignalSpy entryChanges(entries, &QAbstractItemModel::dataChanged);

    // The download finished: the same rows, a new label, now checked and enabled.
    groups.setGroups({{"en", "English (2)", {{"a", "A", true, true}, {"b", "B", false, true}}}});
    EXPECT_EQ(groupResets.size(), 0);
    EXPECT_EQ(entryResets.size(), 0);
    // One dataChanged, for row 0 only; row b did not change and raises nothing.
    ASSERT_EQ(entryChanges.size(), 1);
    EXPECT_EQ(entryChanges[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(entries->data(entries->index(0), SubtitleEntryListModel::labelRole).toString(),
              QStringLiteral("A"));
    EXPECT_TRUE(entries->data(entries->index(0), SubtitleEntryListModel::checkedRole).toBool());

    // A new candidate: the list is rebuilt.
    groups.setGroups(
        {{"en",
          "English (3)",
          {{"a", "A", true, true}, {"c", "C", false, true}, {"b", "B", false, true}}}});
    EXPECT_EQ(groupResets.size(), 1);
    EXPECT_EQ(groups.groups().front().entries.size(), 3);
    EXPECT_EQ(groups.data(groups.index(0), SubtitleGroupListModel::titleRole).toString(),
              QStringLiteral("English (3)"));
}

}  // namespace
}  // namespace rillow
