#pragma once
// The About window's model and its acknowledgements list.
//
// Main thread only. The list is built from the license catalog the first time it is asked for
// and kept; the licence texts are read when a licence sheet opens.

#include "app/LicenseCatalog.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QUrl>
#include <memory>

namespace rillow {

class AcknowledgementsModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount CONSTANT)

public:
    enum Role {
        PackageRole = Qt::UserRole + 1,
        VersionRole,
        SpdxRole,
        NotesRole,
        DetailRole,       // empty when the package has no description
        ProjectURLRole,   // empty when it has no project address
        HasProjectRole,   // whether the "Project" link shows
        AttributionRole,  // the FreeType attribution on FreeType's row, else empty
    };

    AcknowledgementsModel(LicenseCatalog catalog, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<OpenSourceComponent>& components() const { return components_; }
    // The licence sheet: its header ("<package> — <spdx>") and its text.
    Q_INVOKABLE QString licenseTitle(int row) const;
    Q_INVOKABLE QString licenseText(int row) const;

private:
    LicenseCatalog catalog_;
    QList<OpenSourceComponent> components_;
};

class AboutModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(QString iconName READ iconName CONSTANT)
    Q_PROPERTY(QUrl iconSource READ iconSource CONSTANT)
    Q_PROPERTY(QString versionText READ versionText CONSTANT)
    Q_PROPERTY(AcknowledgementsModel* acknowledgements READ acknowledgements CONSTANT)

public:
    // The application's id: desktop file, D-Bus name, AppStream id and icon name.
    static inline const QString kApplicationId = QStringLiteral("app.rillow.Rillow");

    explicit AboutModel(QString resourceFolder = LicenseCatalog::defaultFolder(),
                        QObject* parent = nullptr);

    QString name() const { return QStringLiteral("Rillow"); }
    QString iconName() const { return kApplicationId; }
    // The scalable icon: the installed one, else the source tree's.
    QUrl iconSource() const;
    // "Version " + version + " (" + build + ")".
    QString versionText() const;
    static QString versionText(const QString& version, const QString& build);

    AcknowledgementsModel* acknowledgements();

private:
    QString resourceFolder_;
    std::unique_ptr<AcknowledgementsModel> acknowledgements_;
};

}  // namespace rillow
