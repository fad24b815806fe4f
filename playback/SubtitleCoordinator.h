#pragma once
// Online subtitles for the file one player shows: finds the title in the catalog, asks the
// subtitle addon for candidates (with the file's fingerprint when one can be computed), ranks
// them, and decides once per file whether to switch a subtitle on by itself (an embedded track
// in a wanted language, a confident online subtitle, the online subtitle the viewer chose for
// this file before, or one like the viewer picked in the release's previous episode). It downloads,
// converts and caches chosen subtitles, adds them to mpv as external tracks, and publishes what the
// subtitle menu shows.
//
// Thread: main thread only; nothing here blocks it. Catalog and addon requests are awaited,
// fingerprints, conversion and every "sub-add" run on background workers; the quick "set sid"
// is queued with mpv's asynchronous command. The track list and "container-fps" are read
// synchronously, as the player model reads them.
// Ownership: one coordinator per player model, which owns it. It shares the mpv client (a
// background "sub-add" keeps the client alive until mpv answers); the subtitle store, the
// subtitle settings and the track preferences belong to the application model and must outlive
// the coordinator. It owns its addon and catalog clients.
// Tasks: every task is bound to the epoch of the file it started for. `begin` and `reset` start
// a new epoch and cancel the running tasks; a result that arrives after its epoch ended is
// dropped, so one file's subtitles never reach another. Destroying the coordinator cancels its
// tasks.

#include "engine/TorrentItem.h"
#include "platform/Tasks.h"
#include "playback/MPVClient.h"
#include "playback/MPVTrack.h"
#include "search/CinemetaClient.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/ReleaseInfo.h"
#include "subtitles/SubtitleAddonClient.h"
#include "subtitles/SubtitleScorer.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace rillow {

class SubtitleCoordinator : public QObject {
    Q_OBJECT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString notice READ noticeText NOTIFY noticeChanged)

public:
    enum class Phase {
        idle,         // no file, or no addon configured
        searching,    // the lookup is running
        ready,        // the lookup found at least one ranked candidate
        unavailable,  // the lookup found none
    };
    Q_ENUM(Phase)

    // Where the fingerprint is computed from: a file on disk, or a file of a torrent (held
    // weakly; the torrent may leave the library meanwhile).
    struct LocalFile {
        QString path;
    };
    struct TorrentFile {
        QPointer<TorrentItem> item;
        int fileIndex = 0;
    };
    using HashSource = std::variant<LocalFile, TorrentFile>;

    // The file being played, as the player model describes it.
    struct Media {
        QString scope;      // lower-case info hash, or the local scope string
        int fileIndex = 0;  // 0 for a local file
        QStringList names;  // most specific first: file name, folders inwards-out, torrent name
        qint64 size = 0;    // bytes
        HashSource hashSource;
        std::optional<QString> playlistScope;  // absent for a single file
    };

    using LanguageGroup = rillow::LanguageGroup;

    static constexpr std::chrono::milliseconds noticeDuration{3500};
    static constexpr int catalogLimit = 10;
    // Track titles longer than this are cut in the middle.
    static constexpr int maxTitleLength = 48;

    // The addon and catalog clients get their own ephemeral sessions (the catalog's address
    // comes from `catalogBaseAddress()`).
    SubtitleCoordinator(std::shared_ptr<MPVClient> client, SubtitleStore& store,
                        SubtitleSettingsStore& settings, TrackPreferenceStore& trackPreferences,
                        QObject* parent = nullptr);
    ~SubtitleCoordinator() override;

    // Called (main thread) whenever this object changed mpv's subtitle selection or added a
    // track; the player model refreshes its track lists.
    std::function<void()> onTracksChanged;

    // A new file starts.
    void begin(Media media);
    // Playback stopped or the file was closed.
    void reset();
    // mpv reported the file loaded.
    void fileLoaded();
    // The viewer picked a track or switched subtitles off in the player's own menu: nothing
    // automatic or pending selects anything over that.
    void noteViewerChoice();
    // The same, when the pick is the track of the online subtitle `candidateID` added before: as
    // with `choose`, the release's next episodes take one like it, SDH or not as the candidate
    // was ranked for this file; a candidate not ranked (the lookup has not answered) by
    // `language` alone.
    void noteViewerChoice(const QString& candidateID, const std::optional<QString>& language);

    // The viewer picked an online subtitle from the menu.
    void choose(const Ranked& entry);
    // Whether the candidate was added to mpv and is the selected subtitle track among `tracks`.
    bool isActive(const SubtitleCandidate& candidate, std::span<const MPVTrack> tracks) const;
    // (groups of the preferred languages, the other groups) over `ranked`.
    std::pair<QList<LanguageGroup>, QList<LanguageGroup>> languageGroups() const;

    // Observable state; each has a change signal that fires only on change.
    Phase phase() const { return phase_; }
    const QList<Ranked>& ranked() const { return ranked_; }
    const QSet<QString>& downloading() const { return downloading_; }  // candidate ids
    const QSet<QString>& failed() const { return failed_; }            // candidate ids
    const std::optional<QString>& notice() const { return notice_; }
    QString noticeText() const { return notice_.value_or(QString()); }

    const std::optional<Media>& media() const { return media_; }

    // Track title for mpv: language name, " · ", the candidate's display title shortened.
    static QString trackTitle(const SubtitleCandidate& candidate);
    // `title` itself when at most `maxTitleLength` characters, else its first 32 characters,
    // "…" and its last 15.
    static QString shortenedTitle(const QString& title);
    // "<Language> subtitles on — matches this file" or "… — same release".
    static QString automaticNotice(const SubtitleCandidate& candidate);

Q_SIGNALS:
    void phaseChanged();
    void rankedChanged();
    void downloadingChanged();
    void failedChanged();
    void noticeChanged();

private:
    // The tasks hold the coordinator weakly and give up once it is gone, cancelled, or its
    // epoch has moved on.
    static QCoro::Task<> lookup(QPointer<SubtitleCoordinator> self, QString baseURL, Media media,
                                ReleaseInfo release, int epoch, CancelToken token);
    static QCoro::Task<> restoreThenDecide(QPointer<SubtitleCoordinator> self, int epoch,
                                           CancelToken token);
    struct Load {
        Ranked entry;
        bool select = false;
        std::optional<QString> notice;
        bool showLoading = false;
        int epoch = 0;
        int generation = 0;
        QString title;
        std::optional<StoredSubtitle> cached;  // a stored copy to use instead of downloading
    };
    static QCoro::Task<> fetch(QPointer<SubtitleCoordinator> self, Load load, CancelToken token);
    static bool alive(const QPointer<SubtitleCoordinator>& self, int epoch,
                      const CancelToken& token);

    void rerank();
    void completeEarlyPick();
    void decide();
    void load(const Ranked& entry, bool select, std::optional<QString> notice, bool showLoading);
    QStringList wantedLanguages(const std::vector<MPVTrack>& tracks) const;
    std::optional<StoredSubtitle> cachedEntry(const QString& candidateID) const;
    QString pathOf(const StoredSubtitle& stored) const;

    void setPhase(Phase phase);
    void setRanked(QList<Ranked> ranked);
    void setDownloading(QSet<QString> ids);
    void setFailed(QSet<QString> ids);
    void setNotice(std::optional<QString> notice);
    // Shows `text`; `autoClear` clears it after `noticeDuration` unless replaced first.
    void showNotice(const QString& text, bool autoClear);
    void clearNotice();
    void tracksChanged();

    std::shared_ptr<MPVClient> client_;
    SubtitleStore& store_;
    SubtitleSettingsStore& settings_;
    TrackPreferenceStore& trackPreferences_;
    SubtitleAddonClient addon_;
    CinemetaClient cinemeta_;

    // Per file; all reset by `reset`.
    std::optional<Media> media_;
    ReleaseInfo release_;
    bool hasAddon_ = false;  // an addon was configured when the file began
    QList<SubtitleCandidate> candidates_;
    TaskHandle lookupTask_;
    TaskHandle restoreTask_;
    std::map<QString, TaskHandle> downloadTasks_;  // candidate id -> running fetch
    QHash<QString, QString> loadedPaths_;          // candidate id -> file added to mpv
    bool fileLoaded_ = false;
    bool lookupFinished_ = false;
    bool decided_ = false;
    bool viewerChose_ = false;
    std::optional<QString> wanted_;  // the subtitle most recently asked for with selection
    // A cached subtitle the viewer picked before the addon answered: its SDH flag comes with the
    // answer, and the episode's carried choice is completed then.
    std::optional<QString> pickedBeforeLookup_;
    TaskHandle noticeTask_;
    int epoch_ = 0;

    Phase phase_ = Phase::idle;
    QList<Ranked> ranked_;
    QSet<QString> downloading_;
    QSet<QString> failed_;
    std::optional<QString> notice_;
};

}  // namespace rillow
