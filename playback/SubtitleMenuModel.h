#pragma once
// What the subtitle menu shows, for views: the checked row of the track picker, and the online
// section (its header, "Searching…" or "No subtitles found", or the language submenus with one
// check item per ranked subtitle, labelled with its tags, checked when it is the active track,
// disabled while it downloads). Built from the player's subtitle coordinator, the subtitle addon
// settings and the player's subtitle tracks, and rebuilt when any of them changes.
//
// Threads: main thread. Ownership: the view owns the menu model (QML creates it); the player
// (and the coordinator and settings it holds) must outlive it or be cleared from it first: it is
// held weakly and forgotten when destroyed. The menu model owns its list models.

#include "playback/PlayerModel.h"
#include "playback/SubtitleCoordinator.h"

#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rillow {

// One check item of the online section.
struct SubtitleMenuEntry {
    QString candidateID;
    QString label;
    bool checked = false;
    bool enabled = true;
    bool operator==(const SubtitleMenuEntry&) const = default;
};

// One language submenu: "English (12)".
struct SubtitleMenuGroup {
    QString id;
    QString title;
    QList<SubtitleMenuEntry> entries;
    bool operator==(const SubtitleMenuGroup&) const = default;
};

// The online section as a whole.
struct SubtitleMenuContent {
    bool hasOnlineSection = false;  // an addon is configured
    QString header;                 // the addon's name, or "Online"
    QString message;                // "Searching…", "No subtitles found", or empty when ready
    QList<SubtitleMenuGroup> preferred;
    QList<SubtitleMenuGroup> other;  // shown under "Other Languages"
    bool operator==(const SubtitleMenuContent&) const = default;
};

// The entries of one language submenu.
class SubtitleEntryListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { candidateIDRole = Qt::UserRole + 1, labelRole, checkedRole, enabledRole };

    using QAbstractListModel::QAbstractListModel;

    // Rows whose candidates stay in place change in place; anything else resets the model.
    void setEntries(QList<SubtitleMenuEntry> entries);
    const QList<SubtitleMenuEntry>& entries() const { return entries_; }
    int count() const { return static_cast<int>(entries_.size()); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    QList<SubtitleMenuEntry> entries_;
};

// A list of language submenus; each row holds its entries as a list model.
class SubtitleGroupListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { groupIDRole = Qt::UserRole + 1, titleRole, entriesRole };

    using QAbstractListModel::QAbstractListModel;
    ~SubtitleGroupListModel() override;

    // The same groups with the same candidates update in place (an open submenu stays open while
    // a download's tag changes); anything else resets the model.
    void setGroups(const QList<SubtitleMenuGroup>& groups);
    int count() const { return static_cast<int>(groups_.size()); }
    QList<SubtitleMenuGroup> groups() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    struct Row {
        QString id;
        QString title;
        std::unique_ptr<SubtitleEntryListModel> entries;
    };
    std::vector<Row> groups_;
};

class SubtitleMenuModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(rillow::PlayerModel* player READ player WRITE setPlayer NOTIFY playerChanged)
    // The track picker's checked row: a subtitle track id, or -1 for "Off".
    Q_PROPERTY(qint64 checkedTrackID READ checkedTrackID NOTIFY checkedTrackIDChanged)
    Q_PROPERTY(bool hasOnlineSection READ hasOnlineSection NOTIFY contentChanged)
    Q_PROPERTY(QString onlineHeader READ onlineHeader NOTIFY contentChanged)
    Q_PROPERTY(QString onlineMessage READ onlineMessage NOTIFY contentChanged)
    Q_PROPERTY(rillow::SubtitleGroupListModel* preferredGroups READ preferredGroups CONSTANT)
    Q_PROPERTY(rillow::SubtitleGroupListModel* otherGroups READ otherGroups CONSTANT)
    // "Subtitles (*.srt *.ass …)" for a file chooser.
    Q_PROPERTY(QString fileFilter READ fileFilter CONSTANT)

public:
    static inline const QString searchingText = QStringLiteral("Searching…");
    static inline const QString unavailableText = QStringLiteral("No subtitles found");
    static inline const QString onlineDefaultHeader = QStringLiteral("Online");

    explicit SubtitleMenuModel(QObject* parent = nullptr);
    ~SubtitleMenuModel() override;

    PlayerModel* player() const { return player_; }
    void setPlayer(PlayerModel* player);

    qint64 checkedTrackID() const { return checkedTrackID_; }
    bool hasOnlineSection() const { return content_.hasOnlineSection; }
    QString onlineHeader() const { return content_.header; }
    QString onlineMessage() const { return content_.message; }
    SubtitleGroupListModel* preferredGroups() const { return preferred_.get(); }
    SubtitleGroupListModel* otherGroups() const { return other_.get(); }
    const SubtitleMenuContent& content() const { return content_; }
    QString fileFilter() const;

    // The picker: -1 turns subtitles off; a track that has gone meanwhile does too.
    Q_INVOKABLE void pickTrack(qint64 trackID);
    // A check item toggled: checking loads and selects the subtitle, unchecking turns subtitles
    // off. Nothing for a subtitle that is downloading or no longer listed.
    Q_INVOKABLE void setEntryChecked(const QString& candidateID, bool checked);
    Q_INVOKABLE void addSubtitleFile();
    Q_INVOKABLE void addSubtitleFileAt(const QUrl& file);

    // The online section for this state of the coordinator and the settings; `isActive` tells
    // whether a candidate is the selected subtitle track.
    static SubtitleMenuContent contentFor(
        SubtitleCoordinator::Phase phase, const std::optional<QString>& addonBaseURL,
        const std::optional<QString>& addonName,
        const std::pair<QList<LanguageGroup>, QList<LanguageGroup>>& groups,
        const QSet<QString>& downloading, const QSet<QString>& failed,
        const std::function<bool(const SubtitleCandidate&)>& isActive);

Q_SIGNALS:
    void playerChanged();
    void checkedTrackIDChanged();
    void contentChanged();

private:
    void refresh();

    QPointer<PlayerModel> player_;
    QList<QMetaObject::Connection> connections_;
    qint64 checkedTrackID_ = -1;
    SubtitleMenuContent content_;
    std::unique_ptr<SubtitleGroupListModel> preferred_;
    std::unique_ptr<SubtitleGroupListModel> other_;
};

}  // namespace rillow
