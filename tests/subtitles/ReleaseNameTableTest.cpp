// Release names collected from the test suites of other release-name parsers (see the header of
// fixtures/release-names.tsv), with the fields those suites expect mapped to ours. Prints the
// share of asserted fields the parser gets right, field by field; every field outside the
// fixture's list of known misses must be right, every listed miss must still be a miss (so the
// list shrinks as the parser improves), and each field's accuracy must stay above its floor.
#include "subtitles/ReleaseNameParser.h"
#include "tests/subtitles/Printers.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QStringList>
#include <array>
#include <cstdio>
#include <map>

using namespace rillow;

namespace {

enum Field { kTitle, kYear, kSeason, kEpisode, kGroup, kSource, kResolution, kService, kFields };
constexpr std::array<const char*, kFields> kFieldNames = {
    "title", "year", "season", "episode", "group", "source", "resolution", "service"};

struct Row {
    int line = 0;
    QString origin;
    QString name;
    std::array<QString, kFields> expected;  // "" not asserted, "-" absent
    QStringList misses;
};

QList<Row> loadTable(QString* error) {
    QFile file(QStringLiteral(SUBTITLES_FIXTURES "/release-names.tsv"));
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    QList<Row> rows;
    bool header = true;
    int line = 0;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        ++line;
        const QString text = QString::fromUtf8(raw);
        if (text.isEmpty() || text.startsWith(u'#')) continue;
        if (header) {  // column names
            header = false;
            continue;
        }
        const QStringList cells = text.split(u'\t');
        if (cells.size() != 2 + kFields + 1) {
            *error = QStringLiteral("line %1 has %2 cells").arg(line).arg(cells.size());
            return {};
        }
        Row row;
        row.line = line;
        row.origin = cells[0];
        row.name = cells[1];
        for (int f = 0; f < kFields; ++f) row.expected[f] = cells[2 + f];
        row.misses = cells.last().split(u',', Qt::SkipEmptyParts);
        rows.append(row);
    }
    return rows;
}

// "3", "1-7", "1,2" or "1-3,5" as a list.
QList<int> numberList(const QString& cell) {
    QList<int> out;
    for (const QString& part : cell.split(u',', Qt::SkipEmptyParts)) {
        const QStringList ends = part.split(u'-');
        const int first = ends.first().toInt();
        const int last = ends.last().toInt();
        for (int n = first; n <= last; ++n) out.append(n);
    }
    return out;
}

QString text(const std::optional<QString>& v) {
    return v ? *v : QStringLiteral("-");
}
QString text(const std::optional<int>& v) {
    return v ? QString::number(*v) : QStringLiteral("-");
}
QString text(const QList<int>& list) {
    if (list.isEmpty()) return QStringLiteral("-");
    QStringList parts;
    for (int n : list) parts << QString::number(n);
    return parts.join(u',');
}

// The parsed value of a field, written as the fixture writes it.
QString actual(const ReleaseInfo& r, int field) {
    switch (field) {
        case kTitle: return r.title.isEmpty() ? QStringLiteral("-") : r.title;
        case kYear: return text(r.year);
        case kSeason: return text(r.allSeasons());
        case kEpisode: return text(r.allEpisodes());
        case kGroup: return text(r.group);
        case kSource: return text(r.source);
        case kResolution: return text(r.resolution);
        case kService: return text(r.service);
    }
    return {};
}

QString normalizedExpectation(const QString& cell, int field) {
    if ((field == kSeason || field == kEpisode) && cell != u"-") return text(numberList(cell));
    return cell;
}

// The lowest accuracy each field may fall to, in per cent of its asserted cases.
constexpr std::array<double, kFields> kFloors = {99, 99.5, 99, 98.5, 97.5, 99.5, 99.5, 96};
constexpr double kOverallFloor = 99;

}  // namespace

TEST(ReleaseNameTable, FieldAccuracyOverPublicNames) {
    QString error;
    const QList<Row> rows = loadTable(&error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_GE(rows.size(), 300);

    std::array<int, kFields> asserted{}, correct{};
    std::map<std::string, int> missesByOrigin;
    for (const Row& row : rows) {
        const ReleaseInfo r = ReleaseNameParser::parse(row.name);
        for (int f = 0; f < kFields; ++f) {
            if (row.expected[f].isEmpty()) continue;
            const QString want = normalizedExpectation(row.expected[f], f);
            const QString got = actual(r, f);
            const bool ok = want == got;
            ++asserted[f];
            if (ok) ++correct[f];
            const bool listed = row.misses.contains(QString::fromLatin1(kFieldNames[f]));
            const std::string where = "line " + std::to_string(row.line) + " (" +
                                      row.origin.toStdString() + ") " + row.name.toStdString() +
                                      ": " + kFieldNames[f] + " expected " + want.toStdString() +
                                      ", got " + got.toStdString();
            if (!ok) ++missesByOrigin[row.origin.toStdString()];
            if (!ok && !listed) ADD_FAILURE() << where;
            if (ok && listed)
                ADD_FAILURE() << where << " — now right: remove it from the known misses";
        }
    }

    int allAsserted = 0, allCorrect = 0;
    std::printf("%-11s %8s %8s %8s\n", "field", "asserted", "correct", "accuracy");
    for (int f = 0; f < kFields; ++f) {
        allAsserted += asserted[f];
        allCorrect += correct[f];
        const double pct = asserted[f] ? 100.0 * correct[f] / asserted[f] : 100.0;
        std::printf("%-11s %8d %8d %7.1f%%\n", kFieldNames[f], asserted[f], correct[f], pct);
        EXPECT_GE(pct, kFloors[f]) << kFieldNames[f];
    }
    const double overall = 100.0 * allCorrect / allAsserted;
    std::printf("%-11s %8d %8d %7.1f%%   (%lld names)\n", "all", allAsserted, allCorrect, overall,
                (long long)rows.size());
    for (const auto& [origin, count] : missesByOrigin)
        std::printf("  misses from %s: %d\n", origin.c_str(), count);
    EXPECT_GE(overall, kOverallFloor);
}
