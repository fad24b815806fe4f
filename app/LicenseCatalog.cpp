#include "app/LicenseCatalog.h"

#include <QCollator>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <array>

namespace rillow {

namespace {

// One built-in description. `describe` compares lower-cased names with `package`, so keys are
// written in lower case.
struct DescriptionRow {
    const char* package;
    const char* text;
    const char* address;
};

// In the order the acknowledgements were first written.
constexpr std::array<DescriptionRow, 18> kDescriptions{{
    {"mpv", "Media playback engine (the mpv project).", "https://mpv.io/"},
    {"ffmpeg", "Demuxing, decoding and subtitle rendering.", "https://ffmpeg.org/"},
    {"libplacebo", "GPU video rendering and colour management.",
     "https://code.videolan.org/videolan/libplacebo"},
    {"dav1d", "AV1 video decoding.", "https://code.videolan.org/videolan/dav1d"},
    // Rillow links Debian's shared libtorrent-rasterbar.
    {"libtorrent", "BitTorrent engine (libtorrent-rasterbar).", "https://www.libtorrent.org/"},
    {"boost", "The Boost libraries, compiled into Rillow through libtorrent's headers.",
     "https://www.boost.org/"},
    {"freetype", "Font rasterisation for subtitles.", "https://freetype.org/"},
    {"fribidi", "Unicode bidirectional text for subtitles.", "https://github.com/fribidi/fribidi"},
    {"harfbuzz", "Text shaping for subtitles.", "https://harfbuzz.github.io/"},
    {"libass", "SSA/ASS subtitle rendering.", "https://github.com/libass/libass"},
    {"lcms2", "ICC colour management.", "https://www.littlecms.com/"},
    {"glib", "Core utility library used by the media stack.",
     "https://gitlab.gnome.org/GNOME/glib"},
    {"graphite2", "Smart-font shaping used by HarfBuzz.", "https://graphite.sil.org/"},
    {"gettext", "libintl message-catalogue runtime.", "https://www.gnu.org/software/gettext/"},
    {"libjpeg-turbo", "JPEG encoding for mpv's image writer.", "https://libjpeg-turbo.org/"},
    {"pcre2", "Perl-compatible regular expressions.", "https://pcre2project.github.io/pcre2/"},
    {"libpng", "PNG decoding.", "http://www.libpng.org/pub/png/libpng.html"},
    {"libunibreak", "Unicode line-breaking for subtitles.",
     "https://github.com/adah1972/libunibreak"},
}};

const QString kLicenses = QStringLiteral("licenses");
const QString kManifest = QStringLiteral("MANIFEST.tsv");

}  // namespace

LicenseCatalog::LicenseCatalog(QString folder) : folder_(std::move(folder)) {}

QString LicenseCatalog::defaultFolder() {
    // A non-empty environment variable wins outright. The installed folder is tried only when an
    // application object exists, which is needed for the executable's directory, and only when it
    // holds the manifest. Otherwise the compile-time source folder is used.
    const QString configured = qEnvironmentVariable("RILLOW_RESOURCES");
    if (!configured.isEmpty()) return configured;
    if (QCoreApplication::instance() != nullptr) {
        const QString installed = QDir(QCoreApplication::applicationDirPath())
                                      .filePath(QStringLiteral("../share/rillow"));
        if (QFileInfo::exists(QDir(installed).filePath(kManifest)))
            return QDir::cleanPath(installed);
    }
    return QStringLiteral(RILLOW_SOURCE_RESOURCES);
}

QList<ManifestRow> LicenseCatalog::parseManifest(const QByteArray& utf8) {
    QList<ManifestRow> rows;
    const QStringList lines = QString::fromUtf8(utf8).split(u'\n');
    // Starts at 1, so the first line, the header, is skipped.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith(u'\r')) line.chop(1);  // written on another system
        if (line.isEmpty()) continue;
        const QStringList fields = line.split(u'\t');
        // Rows with fewer than four fields are dropped. A missing fifth field becomes empty
        // through `value(4)`, and fields past the fifth are ignored.
        if (fields.size() < 4) continue;
        rows.append({fields[0], fields[1], fields[2], fields[3], fields.value(4)});
    }
    return rows;
}

std::optional<LicenseCatalog::Description> LicenseCatalog::describe(const QString& package) {
    // Lower-casing makes the lookup case-insensitive: "MPV" finds the "mpv" row.
    const QString key = package.toLower();
    for (const DescriptionRow& row : kDescriptions)
        if (key == QLatin1String(row.package))
            return Description{QString::fromUtf8(row.text), QUrl(QString::fromUtf8(row.address))};
    return std::nullopt;
}

QString LicenseCatalog::freeTypeAttribution() {
    return QStringLiteral(
        "Portions of this software are copyright © 2022 The FreeType Project "
        "(https://freetype.org). All rights reserved.");
}

QList<OpenSourceComponent> LicenseCatalog::components() const {
    QFile manifest(QDir(folder_).filePath(kManifest));
    if (!manifest.open(QIODevice::ReadOnly)) return {};
    const QList<ManifestRow> rows = parseManifest(manifest.readAll());

    // Only names found in the folder can be opened: a row cannot point outside it.
    const QStringList files =
        QDir(QDir(folder_).filePath(kLicenses)).entryList({QStringLiteral("*.txt")}, QDir::Files);
    const QSet<QString> shipped(files.begin(), files.end());

    QList<OpenSourceComponent> components;
    for (const ManifestRow& row : rows) {
        const QString file = row.package + u'-' + row.spdx + QStringLiteral(".txt");
        if (!shipped.contains(file)) continue;
        OpenSourceComponent component{QUuid::createUuid(), row.package, row.version,  row.spdx,
                                      row.notes,           file,        std::nullopt, std::nullopt};
        if (const auto description = describe(row.package)) {
            component.detail = description->text;
            component.projectURL = description->projectURL;
        }
        components.append(std::move(component));
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // The sort is stable, so packages that compare equal keep their manifest order.
    std::stable_sort(components.begin(), components.end(),
                     [&](const OpenSourceComponent& a, const OpenSourceComponent& b) {
                         return collator.compare(a.package, b.package) < 0;
                     });
    return components;
}

QString LicenseCatalog::licenseText(const OpenSourceComponent& component) const {
    // An empty name, or one containing '/', is refused, so only files directly in the licenses
    // folder are read.
    if (component.licenseResource.isEmpty() || component.licenseResource.contains(u'/'))
        return kUnavailable;
    QFile file(QDir(QDir(folder_).filePath(kLicenses)).filePath(component.licenseResource));
    if (!file.open(QIODevice::ReadOnly)) return kUnavailable;
    const QByteArray bytes = file.readAll();
    // A read error gives `kUnavailable` rather than partial text.
    if (file.error() != QFileDevice::NoError) return kUnavailable;
    return QString::fromUtf8(bytes);
}

}  // namespace rillow
