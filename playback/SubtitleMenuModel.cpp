/*
 * Builds the subtitle menu for one player. SubtitleMenuModel listens to the coordinator, the
 * subtitle settings and the player, and on any of their signals recomputes the whole content with
 * contentFor. It then feeds the preferred and the other language groups into two
 * SubtitleGroupListModel instances, each row of which owns a SubtitleEntryListModel of its
 * candidates. Both list models compare rows by candidate id, so an unchanged row set is updated in
 * place with dataChanged and only a changed row set resets the model. Menu actions are passed back
 * to the player or the coordinator.
 */
#include "playback/SubtitleMenuModel.h"

#include "playback/ControlRules.h"

#include <algorithm>
#include <utility>

namespace rillow {

// --- entries ---

void SubtitleEntryListModel::setEntries(QList<SubtitleMenuEntry> entries) {
    // Identical lists do nothing, so repeated refreshes emit no signals.
    if (entries == entries_) return;
    // Rows count as the same when the candidate ids match in order; the four-iterator std::equal
    // also requires equal length, so an added or removed row forces a reset.
    const bool sameRows =
        std::equal(entries.begin(), entries.end(), entries_.begin(), entries_.end(),
                   [](const auto& a, const auto& b) { return a.candidateID == b.candidateID; });
    // A reset rebuilds every row, and countChanged fires only if the number of rows changed: three
    // rows replaced by three other rows emit no countChanged.
    if (!sameRows) {
        const int before = count();
        beginResetModel();
        entries_ = std::move(entries);
        endResetModel();
        if (count() != before) Q_EMIT countChanged();
        return;
    }
    // Same ids in the same order: only rows that differ are replaced, each with its own
    // dataChanged, so views keep their delegates.
    for (int row = 0; row < count(); ++row) {
        if (entries[row] == entries_[row]) continue;
        entries_[row] = std::move(entries[row]);
        Q_EMIT dataChanged(index(row), index(row));
    }
}

int SubtitleEntryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: any valid parent has no children.
    return parent.isValid() ? 0 : count();
}

QVariant SubtitleEntryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const SubtitleMenuEntry& entry = entries_[index.row()];
    switch (role) {
        case candidateIDRole: return entry.candidateID;
        // The display role and the label role return the same value.
        case Qt::DisplayRole:
        case labelRole: return entry.label;
        case checkedRole: return entry.checked;
        case enabledRole: return entry.enabled;
        default: return {};
    }
}

// These are the property names delegates read; the checked and enabled roles are exposed as
// isChecked and isEnabled.
QHash<int, QByteArray> SubtitleEntryListModel::roleNames() const {
    return {{candidateIDRole, "candidateID"},
            {labelRole, "label"},
            {checkedRole, "isChecked"},
            {enabledRole, "isEnabled"}};
}

// --- groups ---

SubtitleGroupListModel::~SubtitleGroupListModel() = default;

void SubtitleGroupListModel::setGroups(const QList<SubtitleMenuGroup>& groups) {
    // A group matches a row when its id and its candidate ids, in order and count, equal those
    // held by the row's entry model; titles are not compared here.
    const auto sameCandidates = [](const SubtitleMenuGroup& group, const Row& row) {
        const QList<SubtitleMenuEntry>& now = row.entries->entries();
        return group.id == row.id &&
               std::equal(
                   group.entries.begin(), group.entries.end(), now.begin(), now.end(),
                   [](const auto& a, const auto& b) { return a.candidateID == b.candidateID; });
    };
    const bool sameRows =
        std::equal(groups.begin(), groups.end(), groups_.begin(), groups_.end(), sameCandidates);
    // Same groups: each entry model updates itself in place, and only a changed title emits
    // dataChanged, limited to the title role.
    if (sameRows) {
        for (int row = 0; row < count(); ++row) {
            Row& current = groups_[static_cast<size_t>(row)];
            current.entries->setEntries(groups[row].entries);
            if (current.title != groups[row].title) {
                current.title = groups[row].title;
                Q_EMIT dataChanged(index(row), index(row), {titleRole});
            }
        }
        return;
    }
    const int before = count();
    beginResetModel();
    // Views may still hold the old entry models until the reset reaches them.
    for (Row& row : groups_) row.entries.release()->deleteLater();
    groups_.clear();
    for (const SubtitleMenuGroup& group : groups) {
        Row row{group.id, group.title, std::make_unique<SubtitleEntryListModel>()};
        row.entries->setEntries(group.entries);
        groups_.push_back(std::move(row));
    }
    endResetModel();
    if (count() != before) Q_EMIT countChanged();
}

QList<SubtitleMenuGroup> SubtitleGroupListModel::groups() const {
    QList<SubtitleMenuGroup> groups;
    // Entries are read back from each row's entry model, so the result reflects what the views
    // show.
    for (const Row& row : groups_) groups.append({row.id, row.title, row.entries->entries()});
    return groups;
}

int SubtitleGroupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant SubtitleGroupListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = groups_[static_cast<size_t>(index.row())];
    switch (role) {
        case groupIDRole: return row.id;
        case Qt::DisplayRole:
        case titleRole: return row.title;
        // The entry model is handed to QML as a plain QObject pointer; the row keeps ownership of
        // it.
        case entriesRole: return QVariant::fromValue<QObject*>(row.entries.get());
        default: return {};
    }
}

QHash<int, QByteArray> SubtitleGroupListModel::roleNames() const {
    return {{groupIDRole, "groupID"}, {titleRole, "groupTitle"}, {entriesRole, "entries"}};
}

// --- the menu ---

SubtitleMenuModel::SubtitleMenuModel(QObject* parent)
    : QObject(parent),
      preferred_(std::make_unique<SubtitleGroupListModel>()),
      other_(std::make_unique<SubtitleGroupListModel>()) {}

SubtitleMenuModel::~SubtitleMenuModel() {
    // Drops every connection to the player's objects before this object's members are destroyed.
    for (const auto& connection : connections_) disconnect(connection);
}

void SubtitleMenuModel::setPlayer(PlayerModel* player) {
    if (player == player_) return;
    // Switching players first drops the old connections; the same player again does nothing at
    // all.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    player_ = player;
    if (player) {
        const auto update = [this] { refresh(); };
        SubtitleCoordinator* coordinator = player->subtitleCoordinator();
        SubtitleSettingsStore& settings = player->subtitleSettings();
        // Every listed signal, including the player's destruction, leads to a full refresh.
        connections_ = {
            connect(coordinator, &SubtitleCoordinator::phaseChanged, this, update),
            connect(coordinator, &SubtitleCoordinator::rankedChanged, this, update),
            connect(coordinator, &SubtitleCoordinator::downloadingChanged, this, update),
            connect(coordinator, &SubtitleCoordinator::failedChanged, this, update),
            connect(&settings, &SubtitleSettingsStore::addonBaseURLChanged, this, update),
            connect(&settings, &SubtitleSettingsStore::addonNameChanged, this, update),
            connect(player, &PlayerModel::subtitleTracksChanged, this, update),
            connect(player, &QObject::destroyed, this, update),
        };
    }
    // Also runs when the player is null, which empties the menu and resets the checked track to
    // -1.
    refresh();
    Q_EMIT playerChanged();
}

SubtitleMenuContent SubtitleMenuModel::contentFor(
    SubtitleCoordinator::Phase phase, const std::optional<QString>& addonBaseURL,
    const std::optional<QString>& addonName,
    const std::pair<QList<LanguageGroup>, QList<LanguageGroup>>& groups,
    const QSet<QString>& downloading, const QSet<QString>& failed,
    const std::function<bool(const SubtitleCandidate&)>& isActive) {
    SubtitleMenuContent content;
    // Without an addon address there is no online section, header or message.
    if (!addonBaseURL) return content;
    content.hasOnlineSection = true;
    // A missing or empty addon name falls back to the default header.
    content.header = addonName && !addonName->isEmpty() ? *addonName : onlineDefaultHeader;
    using Phase = SubtitleCoordinator::Phase;
    // Idle and searching both show the searching message and no groups.
    if (phase == Phase::idle || phase == Phase::searching) {
        content.message = searchingText;
        return content;
    }
    if (phase == Phase::unavailable) {
        content.message = unavailableText;
        return content;
    }
    // Each language group becomes a menu group titled with its name and entry count, for example
    // "English (4)" for four candidates.
    const auto menuGroups = [&](const QList<LanguageGroup>& languageGroups) {
        QList<SubtitleMenuGroup> result;
        for (const LanguageGroup& group : languageGroups) {
            SubtitleMenuGroup menuGroup{group.id,
                                        group.name + QStringLiteral(" (") +
                                            QString::number(group.entries.size()) +
                                            QLatin1Char(')'),
                                        {}};
            for (const Ranked& entry : group.entries) {
                const QString& id = entry.candidate.id;
                const bool isDownloading = downloading.contains(id);
                // An entry being downloaded is disabled, and its label reflects the downloading
                // and failed states.
                menuGroup.entries.append(
                    {id,
                     controlrules::subtitleEntryLabel(entry, isDownloading, failed.contains(id)),
                     isActive(entry.candidate), !isDownloading});
            }
            result.append(std::move(menuGroup));
        }
        return result;
    };
    content.preferred = menuGroups(groups.first);
    content.other = menuGroups(groups.second);
    return content;
}

void SubtitleMenuModel::refresh() {
    SubtitleMenuContent content;
    // Stays -1 when there is no player; pickTrack treats any negative id as subtitles off.
    qint64 checked = -1;
    if (player_) {
        const SubtitleCoordinator& coordinator = player_->subtitles();
        const SubtitleSettingsStore& settings = player_->subtitleSettings();
        const std::vector<MPVTrack>& tracks = player_->subtitleTracks();
        checked = controlrules::checkedSubtitleTrack(tracks);
        content = contentFor(coordinator.phase(), settings.addonBaseURL(), settings.addonName(),
                             coordinator.languageGroups(), coordinator.downloading(),
                             coordinator.failed(), [&](const SubtitleCandidate& candidate) {
                                 return coordinator.isActive(candidate, tracks);
                             });
    }
    // The checked track is signalled on its own, so it updates even when the content is unchanged.
    if (checked != checkedTrackID_) {
        checkedTrackID_ = checked;
        Q_EMIT checkedTrackIDChanged();
    }
    // The group models are fed only when the content changed, and contentChanged follows once both
    // are updated.
    if (content == content_) return;
    content_ = std::move(content);
    preferred_->setGroups(content_.preferred);
    other_->setGroups(content_.other);
    Q_EMIT contentChanged();
}

void SubtitleMenuModel::pickTrack(qint64 trackID) {
    if (!player_) return;
    if (trackID < 0)
        player_->subtitlesOff();
    else
        player_->selectSubtitleTrack(static_cast<int>(trackID));
}

void SubtitleMenuModel::setEntryChecked(const QString& candidateID, bool checked) {
    if (!player_) return;
    SubtitleCoordinator& coordinator = player_->subtitles();
    // A click on an entry still downloading is ignored, as is an id no longer in the ranked list.
    if (coordinator.downloading().contains(candidateID)) return;
    const QList<Ranked>& ranked = coordinator.ranked();
    const auto entry = std::find_if(ranked.begin(), ranked.end(),
                                    [&](const Ranked& r) { return r.candidate.id == candidateID; });
    if (entry == ranked.end()) return;
    // Checking asks the coordinator to load and select the candidate; unchecking switches all
    // subtitles off, not only this candidate.
    if (checked)
        coordinator.choose(*entry);
    else
        player_->subtitlesOff();
}

void SubtitleMenuModel::addSubtitleFile() {
    if (player_) player_->addSubtitleFile();
}

void SubtitleMenuModel::addSubtitleFileAt(const QUrl& file) {
    if (player_) player_->addSubtitleFileAt(file);
}

QString SubtitleMenuModel::fileFilter() const {
    // Each extension becomes a "*." pattern, and the patterns are joined with spaces inside
    // "Subtitles (…)".
    QStringList patterns;
    for (const QString& extension : PlayerModel::subtitleFileExtensions)
        patterns << QStringLiteral("*.") + extension;
    return QStringLiteral("Subtitles (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

}  // namespace rillow
