#pragma once
// The open-source components Rillow ships with: the manifest ("MANIFEST.tsv"), one licence text
// per component ("licenses/<package>-<spdx>.txt") and a fixed table of descriptions and project
// addresses.
//
// Any thread: a catalog only reads its folder. Failures are values: a missing manifest gives an
// empty list, an unreadable licence the fallback text.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace rillow {

struct ManifestRow {
    QString package;
    QString version;
    QString spdx;
    QString source;
    QString notes;
    bool operator==(const ManifestRow&) const = default;
};

struct OpenSourceComponent {
    QUuid id;  // fresh per entry
    QString package;
    QString version;
    QString spdx;
    QString notes;
    QString licenseResource;  // the licence file's name
    std::optional<QString> detail;
    std::optional<QUrl> projectURL;
};

class LicenseCatalog {
public:
    static inline const QString kUnavailable = QStringLiteral("Licence text unavailable.");

    // `folder` holds "MANIFEST.tsv" and the "licenses" folder.
    explicit LicenseCatalog(QString folder);

    // Where the resources are: $RILLOW_RESOURCES when set; else "share/rillow" beside the
    // installed binary's prefix; else the source tree this binary was built from.
    static QString defaultFolder();

    // Header line and empty lines skipped; fields split at tabs; fewer than four: skipped;
    // the fifth is the notes, further fields are ignored.
    static QList<ManifestRow> parseManifest(const QByteArray& utf8);

    struct Description {
        QString text;
        QUrl projectURL;
    };
    // The description table, by lower-case package name.
    static std::optional<Description> describe(const QString& package);

    // The FreeType Project's attribution, which its licence asks to be shown.
    static QString freeTypeAttribution();

    // The manifest rows whose licence file ships, described, sorted by package name (the
    // locale's case-insensitive order).
    QList<OpenSourceComponent> components() const;
    QString licenseText(const OpenSourceComponent& component) const;

    const QString& folder() const { return folder_; }

private:
    QString folder_;
};

}  // namespace rillow
