/*
 * Keeps track choices in one map of TrackSelection values keyed by per-file, playlist and
 * release-episode strings, loaded once from a JSON file and written back through the JsonStore
 * base. Each setter goes through update, which creates the entry when missing and schedules a
 * delayed write; forget removes a whole scope and writes at once, and the destructor flushes what
 * is pending. Within one entry, choosing an embedded subtitle or an online one resets the other.
 * The preferred subtitle language bypasses the file and is read from and written to the
 * process-wide user defaults.
 */
#include "stores/TrackPreferenceStore.h"

#include "platform/AppFolders.h"
#include "platform/UserDefaults.h"
#include "stores/ResumeStore.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace rillow {

namespace {

// The "*" suffix is never a file number, so "abc:*" sits beside "abc:0" and "abc:1" without
// clashing, yet still starts with the "abc:" prefix that forget removes.
QString playlistKey(const QString& scope) {
    return scope.toLower() + QStringLiteral(":*");
}

// An absent or null value succeeds and leaves `out` untouched; any other value must pass jsonInt,
// else the whole entry is rejected.
bool readOptionalInt(const QJsonObject& object, const QString& key, std::optional<int>& out) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) return true;
    const auto number = jsonInt(value);
    if (!number) return false;
    out = *number;
    return true;
}

// "Show S01" gives "release:show s01:"; the caller appends the episode number, so the episodes of
// one release share a prefix and sit together in the sorted map.
QString episodePrefix(const QString& release) {
    return QStringLiteral("release:") + release.toLower() + QLatin1Char(':');
}

// "<prefix>Language", "<prefix>Forced", "<prefix>HearingImpaired"; nothing without a language
// key. False when a key holds the wrong type.
bool readTraits(const QJsonObject& entry, const QString& prefix, std::optional<TrackTraits>& out) {
    // Without a language key the traits stay absent; a null language yields traits with no
    // language. Missing flags read as false, since toBool on an undefined value gives false.
    const QJsonValue language = entry.value(prefix + QStringLiteral("Language"));
    if (language.isUndefined()) return true;
    const QJsonValue forced = entry.value(prefix + QStringLiteral("Forced"));
    const QJsonValue impaired = entry.value(prefix + QStringLiteral("HearingImpaired"));
    if (!(language.isString() || language.isNull()) || !(forced.isBool() || forced.isUndefined()) ||
        !(impaired.isBool() || impaired.isUndefined()))
        return false;
    TrackTraits traits;
    if (language.isString()) traits.language = language.toString();
    traits.forced = forced.toBool();
    traits.hearingImpaired = impaired.toBool();
    out = traits;
    return true;
}

// The language key is written even when there is no language, as null, because readTraits treats a
// missing language key as no traits at all; the flags are written only when true and read back as
// false when absent.
void writeTraits(QJsonObject& entry, const QString& prefix,
                 const std::optional<TrackTraits>& traits) {
    if (!traits) return;
    entry.insert(prefix + QStringLiteral("Language"),
                 traits->language ? QJsonValue(*traits->language) : QJsonValue());
    if (traits->forced) entry.insert(prefix + QStringLiteral("Forced"), true);
    if (traits->hearingImpaired) entry.insert(prefix + QStringLiteral("HearingImpaired"), true);
}

}  // namespace

TrackPreferenceStore::TrackPreferenceStore(LanguageNormalizer normalize)
    : TrackPreferenceStore(joinPath(playbackStateFolder(), fileName), std::move(normalize)) {}

TrackPreferenceStore::~TrackPreferenceStore() {
    flushIfPending();
}

// The preferred language comes from the standard user defaults even when an explicit file path is
// given.
TrackPreferenceStore::TrackPreferenceStore(const QString& path, LanguageNormalizer normalize)
    : JsonStore(path), normalize_(std::move(normalize)) {
    preferredLanguage_ = UserDefaults::standard().string(languageDefaultsKey);
    const auto document = loadDocument();
    if (!document || !document->isObject()) return;
    QMap<QString, TrackSelection> loaded;
    const QJsonObject object = document->object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Any malformed entry abandons the load and leaves selections_ empty: entries collect in
        // `loaded` and are taken only after every one has passed.
        if (!it.value().isObject()) return;
        const QJsonObject entry = it.value().toObject();
        TrackSelection selection;
        if (!readOptionalInt(entry, QStringLiteral("audioID"), selection.audioID) ||
            !readOptionalInt(entry, QStringLiteral("subtitleID"), selection.subtitleID) ||
            !readTraits(entry, QStringLiteral("audio"), selection.audioTraits) ||
            !readTraits(entry, QStringLiteral("subtitle"), selection.subtitleTraits) ||
            !readTraits(entry, QStringLiteral("online"), selection.onlineTraits))
            return;
        const QJsonValue online = entry.value(QStringLiteral("onlineSubtitleID"));
        if (online.isString())
            selection.onlineSubtitleID = online.toString();
        else if (!online.isUndefined() && !online.isNull())
            return;
        loaded.insert(it.key(), selection);
    }
    selections_ = loaded;
}

std::optional<TrackSelection> TrackPreferenceStore::selection(const QString& scope,
                                                              int fileIndex) const {
    auto it = selections_.find(perFileKey(scope, fileIndex));
    if (it == selections_.end()) return std::nullopt;
    return it.value();
}

std::optional<TrackSelection> TrackPreferenceStore::playlistSelection(const QString& scope) const {
    auto it = selections_.find(playlistKey(scope));
    if (it == selections_.end()) return std::nullopt;
    return it.value();
}

void TrackPreferenceStore::update(const QString& key,
                                  const std::function<void(TrackSelection&)>& change) {
    // QMap::value returns a default TrackSelection for a missing key, so the first choice creates
    // the entry. A write is scheduled even when the change alters nothing.
    TrackSelection selection = selections_.value(key);
    change(selection);
    selections_.insert(key, selection);
    scheduleFlush();
}

void TrackPreferenceStore::setAudio(int audioID, const QString& scope, int fileIndex,
                                    std::optional<TrackTraits> traits) {
    update(perFileKey(scope, fileIndex), [&](TrackSelection& s) {
        s.audioID = audioID;
        s.audioTraits = traits;
    });
}

void TrackPreferenceStore::setSubtitle(int subtitleID, const QString& scope, int fileIndex,
                                       std::optional<TrackTraits> traits) {
    // An embedded or off choice replaces any online subtitle for the file; setOnlineSubtitle below
    // does the reverse.
    update(perFileKey(scope, fileIndex), [&](TrackSelection& s) {
        s.subtitleID = subtitleID;
        s.subtitleTraits = traits;
        s.onlineSubtitleID.reset();
    });
}

void TrackPreferenceStore::setOnlineSubtitle(const QString& candidateID, const QString& scope,
                                             int fileIndex) {
    update(perFileKey(scope, fileIndex), [&candidateID](TrackSelection& s) {
        s.subtitleID.reset();
        s.subtitleTraits.reset();
        s.onlineSubtitleID = candidateID;
    });
}

void TrackPreferenceStore::clearSubtitle(const QString& scope, int fileIndex) {
    const QString key = perFileKey(scope, fileIndex);
    // With no entry there is nothing to clear, and returning avoids creating an empty entry and a
    // write. A cleared entry stays, keeping its audio choice.
    if (!selections_.contains(key)) return;
    update(key, [](TrackSelection& s) {
        s.subtitleID.reset();
        s.subtitleTraits.reset();
        s.onlineSubtitleID.reset();
    });
}

void TrackPreferenceStore::setPlaylistAudio(int audioID, const QString& scope,
                                            std::optional<TrackTraits> traits) {
    update(playlistKey(scope), [&](TrackSelection& s) {
        s.audioID = audioID;
        s.audioTraits = traits;
    });
}

void TrackPreferenceStore::setPlaylistSubtitle(int subtitleID, const QString& scope,
                                               std::optional<TrackTraits> traits) {
    // Clears the online choices of the scope's files in place, skipping the playlist entry; no
    // write is scheduled here, the update call below schedules it.
    const QString prefix = scope.toLower() + QLatin1Char(':');
    const QString playlist = playlistKey(scope);
    for (auto it = selections_.begin(); it != selections_.end(); ++it)
        if (it.key().startsWith(prefix) && it.key() != playlist)
            it.value().onlineSubtitleID.reset();
    update(playlist, [&](TrackSelection& s) {
        s.subtitleID = subtitleID;
        s.subtitleTraits = traits;
    });
}

void TrackPreferenceStore::setEpisodeAudio(const QString& release, int episode, int audioID,
                                           TrackTraits traits) {
    update(episodePrefix(release) + QString::number(episode), [&](TrackSelection& s) {
        s.audioID = audioID;
        s.audioTraits = traits;
    });
}

void TrackPreferenceStore::setEpisodeSubtitle(const QString& release, int episode, int subtitleID,
                                              std::optional<TrackTraits> traits) {
    // Episode entries record an online pick through onlineTraits rather than an ID, so a subtitle
    // or off choice resets those traits and setEpisodeOnlineSubtitle resets the embedded ones.
    update(episodePrefix(release) + QString::number(episode), [&](TrackSelection& s) {
        s.subtitleID = subtitleID;
        s.subtitleTraits = traits;
        s.onlineTraits.reset();
    });
}

void TrackPreferenceStore::setEpisodeOnlineSubtitle(const QString& release, int episode,
                                                    TrackTraits traits) {
    update(episodePrefix(release) + QString::number(episode), [&](TrackSelection& s) {
        s.subtitleID.reset();
        s.subtitleTraits.reset();
        s.onlineTraits = traits;
    });
}

std::optional<TrackSelection> TrackPreferenceStore::previousEpisodeSelection(const QString& release,
                                                                             int episode) const {
    const QString prefix = episodePrefix(release);
    std::optional<TrackSelection> found;
    int nearestAudio = -1;  // episode 0 exists (specials)
    int nearestSubtitle = -1;
    // lowerBound starts at the first key not below the prefix, and keys sharing the prefix are
    // contiguous in the sorted map, so the first key without it ends the scan. Keys sort as text
    // ("10" before "2"), so the nearest episode is tracked by number, not by position.
    for (auto it = selections_.lowerBound(prefix); it != selections_.end(); ++it) {
        if (!it.key().startsWith(prefix)) break;
        bool ok = false;
        const int at = it.key().mid(prefix.size()).toInt(&ok);
        if (!ok || at >= episode) continue;
        const TrackSelection& chosen = it.value();
        // Audio and subtitle may come from different episodes: with episode 1 choosing audio 2 and
        // subtitle 3 and episode 2 only audio 5, asking for episode 3 gives audio 5 and subtitle
        // 3.
        if (chosen.audioID && at > nearestAudio) {
            nearestAudio = at;
            if (!found) found.emplace();
            found->audioID = chosen.audioID;
            found->audioTraits = chosen.audioTraits;
        }
        // The three subtitle fields are copied together, so an online pick arrives with no
        // subtitle ID and an embedded pick with no online traits.
        if ((chosen.subtitleID || chosen.onlineTraits) && at > nearestSubtitle) {
            nearestSubtitle = at;
            if (!found) found.emplace();
            found->subtitleID = chosen.subtitleID;
            found->subtitleTraits = chosen.subtitleTraits;
            found->onlineTraits = chosen.onlineTraits;
        }
    }
    return found;
}

void TrackPreferenceStore::clearPlaylistSubtitle(const QString& scope) {
    const QString key = playlistKey(scope);
    if (!selections_.contains(key)) return;
    update(key, [](TrackSelection& s) {
        s.subtitleID.reset();
        s.subtitleTraits.reset();
        s.onlineSubtitleID.reset();
    });
}

// Held in memory and in the user defaults only; the JSON file is not involved, so no flush is
// scheduled.
void TrackPreferenceStore::setPreferredSubtitleLanguage(const std::optional<QString>& language) {
    const auto normalized = normalize_(language);
    if (!normalized) return;
    preferredLanguage_ = normalized;
    UserDefaults::standard().setString(languageDefaultsKey, *normalized);
}

void TrackPreferenceStore::forget(const QString& scope) {
    // The prefix covers the scope's per-file keys and its playlist key "<scope>:*".
    const QString prefix = scope.toLower() + QLatin1Char(':');
    bool changed = false;
    for (auto it = selections_.begin(); it != selections_.end();) {
        if (it.key().startsWith(prefix)) {
            it = selections_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) flushNow();
}

QByteArray TrackPreferenceStore::encode() const {
    // Absent fields are omitted, so an entry with no choices is written as an empty object and
    // reads back as a default selection.
    QJsonObject object;
    for (auto it = selections_.begin(); it != selections_.end(); ++it) {
        QJsonObject entry;
        if (it->audioID) entry.insert(QStringLiteral("audioID"), *it->audioID);
        if (it->subtitleID) entry.insert(QStringLiteral("subtitleID"), *it->subtitleID);
        if (it->onlineSubtitleID)
            entry.insert(QStringLiteral("onlineSubtitleID"), *it->onlineSubtitleID);
        writeTraits(entry, QStringLiteral("audio"), it->audioTraits);
        writeTraits(entry, QStringLiteral("subtitle"), it->subtitleTraits);
        writeTraits(entry, QStringLiteral("online"), it->onlineTraits);
        object.insert(it.key(), entry);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

}  // namespace rillow
