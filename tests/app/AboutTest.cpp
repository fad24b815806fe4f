// The About window's model and the acknowledgements: the manifest's parsing rules on fixtures,
// the shipped manifest and licences, and that the manifest lists every Debian package whose
// shared libraries the built binary loads.
#include "app/AboutModel.h"
#include "app/LicenseCatalog.h"
#include "tests/subtitles/Printers.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

using namespace rillow;

namespace {

// Creates or truncates the file and writes the bytes; a failed open fails the test, but the ASSERT
// only returns from this helper, so the calling test goes on.
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Keeps the components' order, so comparing the result checks the sort order as well as which
// packages are present.
QStringList packages(const QList<OpenSourceComponent>& components) {
    QStringList names;
    for (const OpenSourceComponent& c : components) names << c.package;
    return names;
}

// Runs a program and gives its standard output; empty when it cannot run.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // A program that cannot start, or still runs after 60 seconds, gives an empty string; standard
    // error is never read.
    if (!process.waitForFinished(60'000)) return {};
    return QString::fromUtf8(process.readAllStandardOutput());
}

}  // namespace

TEST(LicenseCatalog, ManifestLinesFollowTheParsingRules) {
    const QByteArray manifest =
        "package\tversion\tspdx\tsource\tnotes\n"
        "\n"
        "four\t1.0\tMIT\thttps://four.example\n"
        "three\t1.0\tMIT\n"
        "five\t2\tISC\tsrc\tsome notes\n"
        "six\t3\tZlib\tsrc\tnotes\tignored\textra\n"
        "crlf\t4\tMIT\tsrc\tnotes\r\n"
        "\tempty-package\tMIT\tsrc\n"
        "last\t5\tMIT\tsrc";
    // Traced from the manifest above, the header and the blank line give no row. "three" has only
    // three fields and is dropped. A row with four fields gets empty notes, and fields after the
    // fifth are ignored. The trailing carriage return is stripped. A leading empty field stays as
    // an empty package name, and the last line counts without a newline.
    const QList<ManifestRow> expected = {
        {"four", "1.0", "MIT", "https://four.example", ""},
        {"five", "2", "ISC", "src", "some notes"},
        {"six", "3", "Zlib", "src", "notes"},
        {"crlf", "4", "MIT", "src", "notes"},
        {"", "empty-package", "MIT", "src", ""},
        {"last", "5", "MIT", "src", ""},
    };
    const QList<ManifestRow> rows = LicenseCatalog::parseManifest(manifest);
    ASSERT_EQ(rows.size(), expected.size());
    // The index in the message shows which row differs.
    for (qsizetype i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], expected[i]) << i;
    EXPECT_TRUE(LicenseCatalog::parseManifest("package\tversion\tspdx\tsource\n").isEmpty());
    EXPECT_TRUE(LicenseCatalog::parseManifest("").isEmpty());
}

TEST(LicenseCatalog, ComponentsAreRowsWithLicenceFilesSortedAndDescribed) {
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("licenses"));
    const QString licenses = folder.path() + "/licenses/";
    EXPECT_TRUE(LicenseCatalog(folder.path()).components().isEmpty());  // no manifest

    write(folder.path() + "/MANIFEST.tsv",
          "package\tversion\tspdx\tsource\tnotes\n"
          "zlib\t1.2.13\tZlib\tsrc\n"
          "FFmpeg\t5.1\tGPL-2.0-or-later\tsrc\tthrough libmpv\n"
          "nolicence\t1\tMIT\tsrc\n"
          "alpha\t1\tMIT\tsrc\n"
          "Beta\t1\tBSD-2-Clause\tsrc\n"
          "freetype\t2.12.1\tFTL\tsrc\n"
          "evil\t1\t../../MANIFEST\tsrc\n");
    write(licenses + "zlib-Zlib.txt", "zlib licence");
    write(licenses + "FFmpeg-GPL-2.0-or-later.txt", "GPL text ✓");
    write(licenses + "alpha-MIT.txt", "MIT alpha");
    write(licenses + "Beta-BSD-2-Clause.txt", "BSD beta");
    write(licenses + "freetype-FTL.txt", "FTL");
    write(licenses + "nolicence-MIT.md", "not a licence resource");
    write(licenses + "unlisted-MIT.txt", "no row names it");

    const LicenseCatalog catalog(folder.path());
    const QList<OpenSourceComponent> components = catalog.components();
    // Case-insensitive order puts "Beta" between "alpha" and "FFmpeg"; a case-sensitive order
    // would put it first.
    EXPECT_EQ(packages(components),
              QStringList({"alpha", "Beta", "FFmpeg", "freetype", "zlib"}));  // case-insensitive
    QSet<QUuid> ids;
    for (const OpenSourceComponent& c : components) ids.insert(c.id);
    EXPECT_EQ(ids.size(), components.size());

    // Index 2 is FFmpeg in the sorted list above.
    const OpenSourceComponent& ffmpeg = components[2];
    EXPECT_EQ(ffmpeg.version, "5.1");
    EXPECT_EQ(ffmpeg.spdx, "GPL-2.0-or-later");
    EXPECT_EQ(ffmpeg.notes, "through libmpv");
    EXPECT_EQ(ffmpeg.licenseResource, "FFmpeg-GPL-2.0-or-later.txt");
    EXPECT_EQ(ffmpeg.detail, "Demuxing, decoding and subtitle rendering.");  // looked up lower-case
    EXPECT_EQ(ffmpeg.projectURL, QUrl("https://ffmpeg.org/"));
    EXPECT_EQ(catalog.licenseText(ffmpeg), "GPL text ✓");

    const OpenSourceComponent& alpha = components[0];
    EXPECT_FALSE(alpha.detail.has_value());  // not in the description table
    EXPECT_FALSE(alpha.projectURL.has_value());

    // A licence that cannot be read any more shows the fallback.
    ASSERT_TRUE(QFile::remove(licenses + "alpha-MIT.txt"));
    EXPECT_EQ(catalog.licenseText(alpha), "Licence text unavailable.");
    OpenSourceComponent outside = alpha;
    // A resource path that climbs out of the licences folder also gives the fallback, even though
    // the manifest exists there.
    outside.licenseResource = "../MANIFEST.tsv";
    EXPECT_EQ(catalog.licenseText(outside), "Licence text unavailable.");

    AcknowledgementsModel model(catalog);
    // The model is built after the removal, so its rows are Beta, FFmpeg, freetype, zlib: row 1 is
    // FFmpeg and row 3 is zlib.
    ASSERT_EQ(model.rowCount(), 4);  // alpha's licence is gone now
    const auto role = [&](int row, int r) { return model.data(model.index(row), r); };
    EXPECT_EQ(role(2, AcknowledgementsModel::PackageRole).toString(), "freetype");
    EXPECT_EQ(role(2, AcknowledgementsModel::AttributionRole).toString(),
              "Portions of this software are copyright © 2022 The FreeType Project "
              "(https://freetype.org). All rights reserved.");
    // FFmpeg has no attribution, and the role gives an empty string rather than an invalid value.
    EXPECT_EQ(role(1, AcknowledgementsModel::AttributionRole).toString(), "");
    EXPECT_TRUE(role(1, AcknowledgementsModel::HasProjectRole).toBool());
    // Row 0 is Beta, which has no project address in the tables.
    EXPECT_FALSE(role(0, AcknowledgementsModel::HasProjectRole).toBool());
    EXPECT_EQ(model.licenseTitle(1), "FFmpeg — GPL-2.0-or-later");
    EXPECT_EQ(model.licenseText(3), "zlib licence");
}

// The shipped list: every manifest row has its licence, and the libraries that make subtitles
// and video work are described.
TEST(Acknowledgements, ShippedManifestRowsAllHaveLicences) {
    AboutModel about(QStringLiteral(RILLOW_SOURCE_RESOURCES));
    EXPECT_EQ(about.name(), "Rillow");
    // For example "Version 1.4.0 (212)": three dotted numbers and a build number in brackets.
    EXPECT_TRUE(QRegularExpression("^Version \\d+\\.\\d+\\.\\d+ \\(\\d+\\)$")
                    .match(about.versionText())
                    .hasMatch())
        << about.versionText().toStdString();
    EXPECT_TRUE(QFileInfo::exists(about.iconSource().toLocalFile()));

    QFile manifest(QStringLiteral(RILLOW_SOURCE_RESOURCES "/MANIFEST.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    const QList<ManifestRow> rows = LicenseCatalog::parseManifest(manifest.readAll());
    QStringList rowNames;
    for (const ManifestRow& row : rows) rowNames << row.package;

    AcknowledgementsModel* list = about.acknowledgements();
    // A second call must give the same pointer as the first.
    ASSERT_EQ(about.acknowledgements(), list);  // built once
    const QStringList listed = packages(list->components());
    QStringList sortedRows = rowNames;
    std::sort(sortedRows.begin(), sortedRows.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    // Equality with every manifest name, sorted, means no row was dropped for lack of a licence
    // file.
    EXPECT_EQ(listed, sortedRows);

    for (int row = 0; row < list->rowCount(); ++row) {
        const QString text = list->licenseText(row);
        EXPECT_NE(text, LicenseCatalog::kUnavailable) << listed[row].toStdString();
        EXPECT_FALSE(text.trimmed().isEmpty()) << listed[row].toStdString();
    }
    for (const char* described : {"mpv", "ffmpeg", "libtorrent", "boost", "freetype", "fribidi",
                                  "harfbuzz", "libass", "dav1d", "glib", "libpng", "pcre2"}) {
        // indexOf is case-sensitive, so these rows must use exactly these lower-case package
        // names.
        const qsizetype row = listed.indexOf(QString::fromUtf8(described));
        ASSERT_GE(row, 0) << described;
        EXPECT_TRUE(list->components()[row].detail.has_value()) << described;
    }
}

// Every shared library the built binary loads (libmpv's, FFmpeg's and Qt's included) comes from
// a Debian package whose source package has a manifest row.
TEST(Acknowledgements, ManifestCoversEveryLinkedDebianPackage) {
    // ldd prints lines such as "libz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x...)". Only text
    // after "=>" is captured, so lines without an arrow, such as the loader's, are skipped.
    const QString ldd = output("ldd", {QStringLiteral(RILLOW_EXECUTABLE)});
    ASSERT_FALSE(ldd.isEmpty()) << "ldd could not run";
    QStringList libraries;
    static const QRegularExpression linked(R"(=>\s+(/\S+))");
    for (const QString& line : ldd.split(u'\n'))
        if (const auto match = linked.match(line); match.hasMatch()) libraries << match.captured(1);
    // More than 20 paths shows that ldd's output was actually parsed.
    ASSERT_GT(libraries.size(), 20);

    // dpkg knows each file by the path its package shipped (/lib or /usr/lib, before or after
    // the symbolic link), so every form is asked for at once.
    QMap<QString, QStringList> forms;
    QStringList queries;
    for (const QString& library : libraries) {
        const QString real = QFileInfo(library).canonicalFilePath();
        QStringList variants{library, real};
        // For example, /lib/x/libz.so.1 resolving to /usr/lib/x/libz.so.1.2 gives four forms. The
        // two originals are kept, and "/usr" is added to one and removed from the other: mid(4)
        // drops the four characters of "/usr".
        for (const QString& path : {library, real}) {
            if (path.startsWith("/usr/"))
                variants << path.mid(4);
            else
                variants << "/usr" + path;
        }
        variants.removeDuplicates();
        forms[library] = variants;
        queries << variants;
    }
    // All forms go to a single dpkg -S call. Paths dpkg does not know only produce messages on
    // standard error, which are ignored.
    queries.removeDuplicates();
    QMap<QString, QString> packageOfPath;
    for (const QString& line : output("dpkg", QStringList{"-S"} + queries).split(u'\n')) {
        const qsizetype colon = line.indexOf(QStringLiteral(": /"));
        if (colon < 0) continue;
        // For a line like "libssl3:amd64, libssl3:i386: /usr/lib/...", the first package is taken
        // before the comma and its architecture is dropped after the colon, giving "libssl3". The
        // path starts after ": ".
        const QString package = line.left(colon).split(u',').first().split(u':').first().trimmed();
        packageOfPath[line.mid(colon + 2).trimmed()] = package;
    }
    QSet<QString> binaryPackages;
    for (const QString& library : libraries) {
        QString package;
        for (const QString& form : forms[library])
            if (packageOfPath.contains(form)) package = packageOfPath[form];
        // A library no package ships is reported, but the loop goes on to check the rest.
        EXPECT_FALSE(package.isEmpty()) << "no Debian package ships " << library.toStdString();
        if (!package.isEmpty()) binaryPackages.insert(package);
    }

    QMap<QString, QString> sourceOf;  // binary package → source package
    const QString query =
        output("dpkg-query", QStringList{"-W", "-f=${Package} ${source:Package}\n"} +
                                 QStringList(binaryPackages.begin(), binaryPackages.end()));
    for (const QString& line : query.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(u' ');
        // Each line is "binary source". Lines that do not split into exactly two words are
        // skipped, and those packages then stop the test at the ASSERT below.
        if (parts.size() == 2) sourceOf[parts[0]] = parts[1];
    }

    QFile manifest(QStringLiteral(RILLOW_SOURCE_RESOURCES "/MANIFEST.tsv"));
    ASSERT_TRUE(manifest.open(QIODevice::ReadOnly));
    QSet<QString> listedSources;
    // Captures the source package from text like "Debian 12: glib2.0 ..." in a row's source field.
    // The name must be followed by a space, and rows without this pattern add nothing.
    static const QRegularExpression debian(R"(Debian \d+: (\S+) )");
    for (const ManifestRow& row : LicenseCatalog::parseManifest(manifest.readAll()))
        if (const auto match = debian.match(row.source); match.hasMatch())
            listedSources.insert(match.captured(1));

    for (const QString& package : binaryPackages) {
        // Stops at the first binary package that dpkg-query did not report, because its source
        // would be looked up as empty.
        ASSERT_TRUE(sourceOf.contains(package)) << package.toStdString();
        EXPECT_TRUE(listedSources.contains(sourceOf[package]))
            << package.toStdString() << " (source " << sourceOf[package].toStdString()
            << ") has no row in resources/MANIFEST.tsv; run scripts/update-manifest.py";
    }
}
