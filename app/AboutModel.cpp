/*
 * Presents the license catalog's components as a flat list for the About window and serves that
 * window's name, icon, version line and acknowledgements. The acknowledgements model copies the
 * component list once when it is built, and each role reads one field of a row. Licence texts are
 * fetched from the catalog only when `licenseText` is called. AboutModel builds the
 * acknowledgements model on the first request and keeps it.
 */
#include "app/AboutModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace rillow {

// catalog_ is declared before components_, so it is initialized first and the list is read from
// the moved-in catalog; later catalog changes are not seen.
AcknowledgementsModel::AcknowledgementsModel(LicenseCatalog catalog, QObject* parent)
    : QAbstractListModel(parent),
      catalog_(std::move(catalog)),
      components_(catalog_.components()) {}

int AcknowledgementsModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent, meaning a child index, has no rows.
    return parent.isValid() ? 0 : int(components_.size());
}

QVariant AcknowledgementsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= components_.size()) return {};
    const OpenSourceComponent& component = components_[index.row()];
    switch (role) {
        case Qt::DisplayRole:
        // Views that ask for the display role get the package name too.
        case PackageRole: return component.package;
        case VersionRole: return component.version;
        case SpdxRole: return component.spdx;
        case NotesRole: return component.notes;
        case DetailRole: return component.detail.value_or(QString());
        case ProjectURLRole: return component.projectURL.value_or(QUrl());
        case HasProjectRole: return component.projectURL.has_value();
        case AttributionRole:
            // Case-insensitive, so a row named "FreeType" also gets the attribution.
            return component.package.compare(QLatin1String("freetype"), Qt::CaseInsensitive) == 0
                       ? LicenseCatalog::freeTypeAttribution()
                       : QString();
        default: return {};
    }
}

QHash<int, QByteArray> AcknowledgementsModel::roleNames() const {
    return {
        {PackageRole, "package"},
        {VersionRole, "version"},
        {SpdxRole, "spdx"},
        {NotesRole, "notes"},
        {DetailRole, "detail"},
        {ProjectURLRole, "projectURL"},
        {HasProjectRole, "hasProject"},
        {AttributionRole, "attribution"},
    };
}

QString AcknowledgementsModel::licenseTitle(int row) const {
    if (row < 0 || row >= components_.size()) return {};
    return components_[row].package + QStringLiteral(" — ") + components_[row].spdx;
}

QString AcknowledgementsModel::licenseText(int row) const {
    // An out-of-range row gets the catalog's unavailable text, not an empty string, so the sheet
    // still shows something.
    if (row < 0 || row >= components_.size()) return LicenseCatalog::kUnavailable;
    return catalog_.licenseText(components_[row]);
}

AboutModel::AboutModel(QString resourceFolder, QObject* parent)
    : QObject(parent), resourceFolder_(std::move(resourceFolder)) {}

QUrl AboutModel::iconSource() const {
    // The icon file is named after the application id, for example "app.rillow.Rillow.svg".
    const QString file = kApplicationId + QStringLiteral(".svg");
    // applicationDirPath needs a running application object; without one the source-tree path is
    // used directly.
    if (QCoreApplication::instance() != nullptr) {
        const QString installed =
            QDir(QCoreApplication::applicationDirPath())
                .filePath(QStringLiteral("../share/icons/hicolor/scalable/apps/") + file);
        // cleanPath folds the "../", so "/usr/bin/../share/..." becomes "/usr/share/...".
        if (QFileInfo::exists(installed)) return QUrl::fromLocalFile(QDir::cleanPath(installed));
    }
    // This fallback is fixed when the program is built and is not checked for existence.
    return QUrl::fromLocalFile(QStringLiteral(RILLOW_SOURCE_RESOURCES "/desktop/") + file);
}

QString AboutModel::versionText(const QString& version, const QString& build) {
    // For version "1.2" and build "42" this gives "Version 1.2 (42)".
    return QStringLiteral("Version ") + version + QStringLiteral(" (") + build + u')';
}

QString AboutModel::versionText() const {
    return versionText(QStringLiteral(RILLOW_VERSION), QStringLiteral(RILLOW_BUILD));
}

AcknowledgementsModel* AboutModel::acknowledgements() {
    // Built once and owned here, so the pointer stays the same for this object's lifetime, as the
    // CONSTANT property expects.
    if (!acknowledgements_)
        acknowledgements_ =
            std::make_unique<AcknowledgementsModel>(LicenseCatalog(resourceFolder_));
    return acknowledgements_.get();
}

}  // namespace rillow
