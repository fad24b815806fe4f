/*
 * Drives the subtitles of one media item at a time. `begin` resets all state and, when an addon
 * base URL is set, starts `lookup`. `lookup` searches the catalog, fingerprints the file and
 * fetches ranked candidates. `fileLoaded` re-ranks and starts `restoreThenDecide`, which puts
 * saved subtitles back into mpv; then `decide` applies stored, playlist, previous-episode or
 * automatic choices. `load` and `fetch` download, transcode, save and add a subtitle, keeping the
 * downloading and failed sets current. Every coroutine checks `alive` after each await, so work
 * begun before a `reset` stops once `epoch_` has moved on.
 */
#include "playback/SubtitleCoordinator.h"

#include "playback/MPVNames.h"
#include "playback/SeasonTracks.h"
#include "subtitles/Languages.h"
#include "subtitles/OpenSubtitlesHash.h"
#include "subtitles/ReleaseNameParser.h"
#include "subtitles/SubtitleTranscoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <utility>

namespace rillow {

namespace {

QString localized(const char* text) {
    return QCoreApplication::translate("rillow::Subtitles", text);
}

QStringList selectTrackCommand(int64_t trackID) {
    return {mpvnames::command::set, mpvnames::property::subtitleID, QString::number(trackID)};
}

// Nothing when mpv lists no subtitle track with that external file, for instance after the track
// was removed.
const MPVTrack* externalTrack(const std::vector<MPVTrack>& tracks, const QString& path) {
    for (const MPVTrack& track : tracks)
        if (track.kind == MPVTrack::Kind::sub && track.externalFilename == path) return &track;
    return nullptr;
}

// The last path component of a URL, for the format guess of a file without a name.
std::optional<QString> urlFileName(const QUrl& url) {
    // A URL ending in "/" has an empty name; that gives no hint rather than an empty one.
    const QString name = url.fileName();
    if (name.isEmpty()) return std::nullopt;
    return name;
}

}  // namespace

SubtitleCoordinator::SubtitleCoordinator(std::shared_ptr<MPVClient> client, SubtitleStore& store,
                                         SubtitleSettingsStore& settings,
                                         TrackPreferenceStore& trackPreferences, QObject* parent)
    : QObject(parent),
      client_(std::move(client)),
      store_(store),
      settings_(settings),
      trackPreferences_(trackPreferences),
      cinemeta_(std::make_shared<HttpSession>(CinemetaClient::sessionOptions()),
                catalogBaseAddress(), CinemetaClient::defaultMaxMetasPerCatalog) {}

// Cancelling the tokens makes any coroutine still suspended fail `alive` when it resumes.
SubtitleCoordinator::~SubtitleCoordinator() {
    lookupTask_.cancel();
    restoreTask_.cancel();
    for (auto& [id, task] : downloadTasks_) task.cancel();
    noticeTask_.cancel();
}

bool SubtitleCoordinator::alive(const QPointer<SubtitleCoordinator>& self, int epoch,
                                const CancelToken& token) {
    // A coroutine goes on only if its token is live, the coordinator still exists (the QPointer
    // turns null on deletion), and no `reset` has happened since it started.
    return !token.isCancelled() && self && self->epoch_ == epoch;
}

void SubtitleCoordinator::reset() {
    // The epoch is bumped first, so a coroutine that resumes after this reset fails `alive` even
    // if its cancellation has not reached it.
    ++epoch_;
    lookupTask_.cancel();
    restoreTask_.cancel();
    for (auto& [id, task] : downloadTasks_) task.cancel();
    downloadTasks_.clear();
    media_.reset();
    release_ = {};
    hasAddon_ = false;
    candidates_.clear();
    setRanked({});
    setDownloading({});
    setFailed({});
    loadedPaths_.clear();
    fileLoaded_ = false;
    lookupFinished_ = false;
    decided_ = false;
    viewerChose_ = false;
    wanted_.reset();
    pickedBeforeLookup_.reset();
    setPhase(Phase::idle);
    clearNotice();
}

void SubtitleCoordinator::begin(Media media) {
    reset();
    // `media.names` is read here, before `media` is moved out on the next line.
    release_ = ReleaseNameParser::parse(media.names);
    media_ = std::move(media);
    store_.touch(media_->scope);

    const std::optional<QString> baseURL = settings_.addonBaseURL();
    hasAddon_ = baseURL.has_value();
    // Without an addon, `lookupFinished_` stays false. `decide` tests `hasAddon_` before it waits
    // on the lookup, so it is not held up.
    if (!hasAddon_) return;
    setPhase(Phase::searching);
    // The base URL, media, release and epoch are captured by value, so a later `begin` that
    // replaces the members cannot change what this lookup uses.
    lookupTask_ = startTask(this, [self = QPointer(this), baseURL = *baseURL, media = *media_,
                                   release = release_, epoch = epoch_](CancelToken token) {
        return lookup(self, baseURL, media, release, epoch, token);
    });
}

QCoro::Task<> SubtitleCoordinator::lookup(QPointer<SubtitleCoordinator> self, QString baseURL,
                                          Media media, ReleaseInfo release, int epoch,
                                          CancelToken token) {
    // Copies share their sessions, so requests survive the coordinator. Lambdas awaited below
    // are named locals: GCC 12 destroys the captures of a lambda temporary in a co_await twice.
    const CinemetaClient cinemeta = self->cinemeta_;
    const SubtitleAddonClient addon = self->addon_;

    // The fingerprint runs alongside the catalog request, with its own token so that a torrent
    // does not keep raising pieces for a fingerprint nobody will use.
    const CancelToken hashToken;
    // Cancelling the lookup also cancels the fingerprint. `stopHash` runs on every exit, including
    // each early `co_return`: it stops a fingerprint that is still running and unregisters the
    // forwarder.
    const int forward = token.onCancel([hashToken] { hashToken.cancel(); });
    const auto stopHash = qScopeGuard([token, hashToken, forward] {
        hashToken.cancel();
        token.removeOnCancel(forward);
    });
    QCoro::Task<std::optional<QString>> fingerprint =
        std::holds_alternative<LocalFile>(media.hashSource)
            ? OpenSubtitlesHash::fileHash(std::get<LocalFile>(media.hashSource).path)
            : OpenSubtitlesHash::torrentFileHash(std::get<TorrentFile>(media.hashSource).item,
                                                 std::get<TorrentFile>(media.hashSource).fileIndex,
                                                 OpenSubtitlesHash::torrentTimeLimit, hashToken);

    // Either number makes the item an episode. The check below then asks for both.
    const bool episodic = release.season || release.episode;
    const QString type = SubtitleAddonClient::contentType(release.season, release.episode);
    QList<SubtitleCandidate> found;
    QList<MediaMeta> metas;
    if (!release.title.trimmed().isEmpty())
        metas = co_await cinemeta.search(release.title, type, catalogLimit, token);
    if (!alive(self, epoch, token)) co_return;

    const std::optional<MediaMeta> meta = SubtitleScorer::bestMatch(metas, release);
    // An episode needs both numbers; a movie neither.
    if (meta && (!episodic || (release.season && release.episode))) {
        const QString videoID =
            SubtitleAddonClient::videoID(meta->imdbID, release.season, release.episode);
        // The fingerprint is awaited only on this branch. A missing hash is passed on as nothing.
        const std::optional<QString> hash = co_await fingerprint;
        if (!alive(self, epoch, token)) co_return;
        // `subtitlesURL` may give nothing, and then no candidates are requested.
        if (const auto url = SubtitleAddonClient::subtitlesURL(baseURL, type, videoID, hash,
                                                               media.size, media.names.value(0))) {
            found = co_await addon.candidates(*url, token);
            if (!alive(self, epoch, token)) co_return;
        }
    }

    // The order matters. `completeEarlyPick` needs `ranked_` filled, and `decide` needs
    // `lookupFinished_` set, or it would wait again.
    self->candidates_ = std::move(found);
    self->rerank();
    self->lookupFinished_ = true;
    self->completeEarlyPick();
    self->setPhase(self->ranked_.isEmpty() ? Phase::unavailable : Phase::ready);
    self->decide();
}

void SubtitleCoordinator::rerank() {
    // A frame rate of zero or less, or no client, gives the scorer no frame rate. `fileLoaded`
    // ranks again, when mpv may now report one.
    const double fps =
        client_ ? client_->doubleProperty(mpvnames::property::containerFps).value_or(0) : 0;
    setRanked(SubtitleScorer::rank(candidates_, release_,
                                   fps > 0 ? std::optional<double>(fps) : std::nullopt));
}

void SubtitleCoordinator::fileLoaded() {
    // This runs once per media item. `reset` clears `fileLoaded_`.
    if (!media_ || fileLoaded_) return;
    fileLoaded_ = true;
    rerank();
    restoreTask_ = startTask(this, [self = QPointer(this), epoch = epoch_](CancelToken token) {
        return restoreThenDecide(self, epoch, token);
    });
}

// Gives an empty string when there is no media or the store has no folder for its scope. Callers
// treat empty as absent.
QString SubtitleCoordinator::pathOf(const StoredSubtitle& stored) const {
    const std::optional<QString> folder = media_ ? store_.directory(media_->scope) : std::nullopt;
    if (!folder) return {};
    return QDir::cleanPath(*folder + QLatin1Char('/') + stored.fileName);
}

QCoro::Task<> SubtitleCoordinator::restoreThenDecide(QPointer<SubtitleCoordinator> self, int epoch,
                                                     CancelToken token) {
    // A copy, because a `reset` during the awaits below replaces `media_`.
    const Media media = *self->media_;
    const QList<StoredSubtitle> entries = self->store_.entries(media.scope, media.fileIndex);
    if (!entries.isEmpty()) {
        const auto selection = self->trackPreferences_.selection(media.scope, media.fileIndex);
        const std::optional<QString> online =
            selection ? selection->onlineSubtitleID : std::nullopt;
        // Paths mpv already has as external tracks are selected, never added a second time.
        const std::vector<MPVTrack> tracks = self->client_->trackList();
        QSet<QString> present;
        for (const MPVTrack& track : tracks)
            if (track.externalFilename) present.insert(*track.externalFilename);

        for (const StoredSubtitle& entry : entries) {
            if (!alive(self, epoch, token)) co_return;
            const QString path = self->pathOf(entry);
            if (path.isEmpty() || !QFileInfo::exists(path)) continue;
            // With no stored selection, `online` is nothing and no entry counts as chosen.
            const bool chosen = entry.candidateID == online;
            if (present.contains(path)) {
                if (chosen)
                    if (const MPVTrack* track = externalTrack(tracks, path))
                        self->client_->commandAsync(selectTrackCommand(track->trackID));
            } else {
                // The entry is added with the select flag only when it is the stored choice;
                // otherwise with the automatic flag. Its language follows when known.
                QStringList command{
                    mpvnames::command::subtitleAdd, path,
                    chosen ? mpvnames::command::select : mpvnames::command::automatic, entry.title};
                if (entry.language) command << *entry.language;
                // The command is copied into the lambda and run off the calling thread. The
                // coroutine resumes only after mpv has taken it.
                auto add = [client = self->client_, command] { client->command(command); };
                co_await runInBackground(std::move(add));
                if (!alive(self, epoch, token)) co_return;
            }
            // The path is recorded whether the track was added now or was already there, so
            // `decide` and `load` see it as loaded.
            self->loadedPaths_[entry.candidateID] = path;
        }
        self->tracksChanged();
    }
    // `decide` runs even when nothing was stored.
    if (alive(self, epoch, token)) self->decide();
}

QStringList SubtitleCoordinator::wantedLanguages(const std::vector<MPVTrack>& tracks) const {
    // Only the first selected audio track counts. Say the preferred list is [en, fr, de]: audio in
    // fr gives [en]; audio in en gives [], so no subtitles; audio in ja, not in the list, gives
    // all three. Audio whose language has no primary language breaks out, and then only the stored
    // language counts.
    const std::optional<QString>& stored = trackPreferences_.preferredSubtitleLanguage();
    for (const MPVTrack& track : tracks) {
        if (track.kind != MPVTrack::Kind::audio || !track.selected) continue;
        const std::optional<QString> audio = primaryLanguage(track.lang);
        if (!audio) break;
        const QStringList preferred = preferredLanguages(stored, systemPreferredLanguages());
        const qsizetype at = preferred.indexOf(*audio);
        // Someone who prefers the audio's language to every other needs no subtitles.
        return at >= 0 ? preferred.mid(0, at) : preferred;
    }
    if (const std::optional<QString> language = primaryLanguage(stored)) return {*language};
    return {};
}

void SubtitleCoordinator::decide() {
    // `decide` is called again after the lookup and after the restore. It returns without setting
    // `decided_` while it still waits for the lookup. The order is: this file's online choice,
    // this file's embedded or off choice, the playlist, the previous episode, then automatic
    // selection.
    if (!media_ || !fileLoaded_ || decided_ || viewerChose_) return;
    const Media& media = *media_;

    if (const auto selection = trackPreferences_.selection(media.scope, media.fileIndex)) {
        if (const std::optional<QString>& online = selection->onlineSubtitleID) {
            // Already added by the restore, which selected it.
            if (loadedPaths_.contains(*online)) {
                decided_ = true;
                return;
            }
            // The stored online subtitle was not restored from disk, so it must be found among the
            // candidates, which need the lookup.
            if (!lookupFinished_) return;
            // The decision stands even if the candidate is no longer listed; then nothing is
            // loaded.
            decided_ = true;
            for (const Ranked& entry : std::as_const(ranked_))
                if (entry.candidate.id == *online) {
                    load(entry, true, std::nullopt, false);
                    break;
                }
            return;
        }
        // An embedded track or subtitles off: the player model restores that.
        if (selection->subtitleID) {
            decided_ = true;
            return;
        }
    }
    if (media.playlistScope) {
        const auto playlist = trackPreferences_.playlistSelection(*media.playlistScope);
        if (playlist && playlist->subtitleID) {
            decided_ = true;
            return;
        }
    }
    // An episode without a choice of its own follows the nearest episode before it of the
    // same release: the player model restores an embedded choice by language and kind; an
    // online subtitle picked by hand is picked here the same way among this file's candidates.
    // A pick that names no language, or whose language this file has no candidate in, cannot
    // be carried: the automatic rule below decides, rather than leaving the episode without.
    if (const auto episode = episodeOfRelease(release_)) {
        if (const auto previous =
                trackPreferences_.previousEpisodeSelection(episode->release, episode->episode)) {
            // A previous online pick is carried only with an addon. Without one, or when no
            // candidate matches, the check below decides.
            if (previous->onlineTraits && previous->onlineTraits->language && hasAddon_) {
                if (!lookupFinished_) return;
                if (const auto entry = matchingCandidate(ranked_, *previous->onlineTraits)) {
                    decided_ = true;
                    load(*entry, true, std::nullopt, false);
                    return;
                }
            }
            // In these two cases the player model restores the previous episode's choice, so
            // nothing is done here.
            if (previous->subtitleID == -1 ||
                (previous->subtitleTraits && previous->subtitleTraits->language)) {
                decided_ = true;
                return;
            }
        }
    }
    if (!settings_.autoSelect()) {
        decided_ = true;
        return;
    }

    const std::vector<MPVTrack> tracks = client_->trackList();
    // Languages are tried in order: an embedded, non-forced track first, then an online pick. With
    // wanted [en, fr], only an fr embedded track and the lookup pending, it waits at en. Once the
    // lookup finishes with no en candidate, the fr track is selected.
    for (const QString& language : wantedLanguages(tracks)) {
        for (const MPVTrack& track : tracks) {
            if (track.kind != MPVTrack::Kind::sub || track.isExternal || track.isForced) continue;
            if (primaryLanguage(track.lang) != language) continue;
            decided_ = true;
            if (!track.selected) {
                client_->commandAsync(selectTrackCommand(track.trackID));
                tracksChanged();
            }
            return;
        }
        if (hasAddon_) {
            if (!lookupFinished_) return;
            if (const std::optional<Ranked> entry = SubtitleScorer::pick(ranked_, {language})) {
                decided_ = true;
                load(*entry, true, automaticNotice(entry->candidate), false);
                return;
            }
        }
    }
    // Reached with an addon and the lookup pending only when no language is wanted. Then the
    // decision waits for the lookup's call.
    if (!hasAddon_ || lookupFinished_) decided_ = true;
}

void SubtitleCoordinator::noteViewerChoice() {
    // Clearing `wanted_` makes a download already running add its track without selecting it.
    viewerChose_ = true;
    decided_ = true;
    wanted_.reset();
    pickedBeforeLookup_.reset();
}

void SubtitleCoordinator::noteViewerChoice(const QString& candidateID,
                                           const std::optional<QString>& language) {
    noteViewerChoice();
    const auto episode = episodeOfRelease(release_);
    if (!episode) return;
    // The SDH flag is false unless the candidate is in `ranked_`, which supplies its language and
    // flag.
    TrackTraits traits{language, false, false};
    bool ranked = false;
    for (const Ranked& entry : std::as_const(ranked_))
        if (entry.candidate.id == candidateID) {
            traits = {entry.candidate.language, false, entry.candidate.isHearingImpaired};
            ranked = true;
        }
    // Runs after the reset above. A pick not yet listed is kept so that `completeEarlyPick` can
    // store the candidate's own traits once the lookup has ranked it.
    if (!ranked && !lookupFinished_) pickedBeforeLookup_ = candidateID;
    trackPreferences_.setEpisodeOnlineSubtitle(episode->release, episode->episode, traits);
}

void SubtitleCoordinator::completeEarlyPick() {
    // The pick is taken out whether or not it is found, so it is stored at most once.
    const std::optional<QString> picked = std::exchange(pickedBeforeLookup_, std::nullopt);
    const auto episode = episodeOfRelease(release_);
    if (!picked || !episode) return;
    for (const Ranked& entry : std::as_const(ranked_))
        if (entry.candidate.id == *picked)
            trackPreferences_.setEpisodeOnlineSubtitle(
                episode->release, episode->episode,
                TrackTraits{entry.candidate.language, false, entry.candidate.isHearingImpaired});
}

void SubtitleCoordinator::choose(const Ranked& entry) {
    if (!media_) return;
    viewerChose_ = true;
    decided_ = true;
    pickedBeforeLookup_.reset();
    trackPreferences_.setPreferredSubtitleLanguage(entry.candidate.language);
    trackPreferences_.setOnlineSubtitle(entry.candidate.id, media_->scope, media_->fileIndex);
    // The playlist's subtitle choice is dropped, leaving this pick as the file's choice.
    if (media_->playlistScope) trackPreferences_.clearPlaylistSubtitle(*media_->playlistScope);
    if (const auto episode = episodeOfRelease(release_))
        trackPreferences_.setEpisodeOnlineSubtitle(
            episode->release, episode->episode,
            TrackTraits{entry.candidate.language, false, entry.candidate.isHearingImpaired});
    load(entry, true, std::nullopt, true);
}

// Nothing when no stored file for the candidate still exists on disk; `fetch` then downloads it
// again.
std::optional<StoredSubtitle> SubtitleCoordinator::cachedEntry(const QString& candidateID) const {
    if (!media_) return std::nullopt;
    for (const StoredSubtitle& stored : store_.entries(media_->scope, media_->fileIndex))
        if (stored.candidateID == candidateID) {
            const QString path = pathOf(stored);
            if (!path.isEmpty() && QFileInfo::exists(path)) return stored;
        }
    return std::nullopt;
}

void SubtitleCoordinator::load(const Ranked& entry, bool select, std::optional<QString> notice,
                               bool showLoading) {
    if (!media_) return;
    const QString id = entry.candidate.id;
    // The latest request to select wins: a `fetch` selects only while `wanted_` still names its
    // candidate.
    if (select) wanted_ = id;

    if (auto loaded = loadedPaths_.find(id); loaded != loadedPaths_.end()) {
        const std::vector<MPVTrack> tracks = client_->trackList();
        // An already loaded subtitle is selected again rather than added again.
        if (const MPVTrack* track = externalTrack(tracks, *loaded)) {
            if (select) client_->commandAsync(selectTrackCommand(track->trackID));
            tracksChanged();
            if (notice) showNotice(*notice, true);
            return;
        }
        // The track went away: add it again.
        loadedPaths_.erase(loaded);
    }
    // A running download for this id is left to finish. It reads `wanted_`, just set above, when
    // it adds the track, so this request's selection still applies; its notice is dropped.
    if (auto running = downloadTasks_.find(id);
        running != downloadTasks_.end() && running->second.isRunning())
        return;

    // A new attempt takes the id out of the failed set and puts it in the downloading set before
    // it starts.
    QSet<QString> failed = failed_;
    failed.remove(id);
    setFailed(std::move(failed));
    QSet<QString> downloading = downloading_;
    downloading.insert(id);
    setDownloading(std::move(downloading));
    if (showLoading)
        showNotice(
            localized("Loading %1 subtitles…").arg(languageDisplayName(entry.candidate.language)),
            false);

    // The job snapshots the epoch, the store generation and any cached file at the time of the
    // request.
    Load job{entry,
             select,
             std::move(notice),
             showLoading,
             epoch_,
             store_.generation(media_->scope),
             trackTitle(entry.candidate),
             cachedEntry(id)};
    downloadTasks_[id] = startTask(
        this, [self = QPointer(this), job](CancelToken token) { return fetch(self, job, token); });
}

QCoro::Task<> SubtitleCoordinator::fetch(QPointer<SubtitleCoordinator> self, Load job,
                                         CancelToken token) {
    const SubtitleCandidate& candidate = job.entry.candidate;
    // A copy, because `media_` may change while this coroutine waits.
    const Media media = *self->media_;
    std::optional<QString> path;
    std::optional<QString> language = candidate.language;
    // A cached file skips the download and the transcoding. A language missing on the candidate is
    // taken from the stored entry.
    if (job.cached) {
        path = self->pathOf(*job.cached);
        if (!language) language = job.cached->language;
    } else {
        const SubtitleAddonClient addon = self->addon_;
        const SubtitleDownload download = co_await addon.download(candidate, token);
        if (!alive(self, job.epoch, token)) co_return;
        if (download.ok()) {
            // The candidate's own file name comes first, then the last part of its URL, for
            // guessing the format.
            const std::optional<QString> nameHint =
                candidate.fileName ? candidate.fileName : urlFileName(candidate.url);
            auto convert = [bytes = *download.bytes, language = candidate.language,
                            hint = candidate.encodingHint, nameHint] {
                return SubtitleTranscoder::transcode(bytes, language, hint, nameHint);
            };
            const auto outcome = co_await runInBackground(std::move(convert));
            if (!alive(self, job.epoch, token)) co_return;
            // A failed transcoding, like a failed download or a failed save, leaves `path` empty
            // and takes the failure branch.
            if (const auto* result = std::get_if<SubtitleTranscoder::Result>(&outcome)) {
                if (!language) language = result->detectedLanguage;
                path = self->store_.save(result->subtitle, candidate.id, language, job.title,
                                         media.scope, media.fileIndex, job.generation);
            }
        }
    }

    // The id leaves the downloading set on success and on failure alike.
    QSet<QString> downloading = self->downloading_;
    downloading.remove(candidate.id);
    self->setDownloading(std::move(downloading));

    if (!path) {
        self->downloadTasks_.erase(candidate.id);
        QSet<QString> failed = self->failed_;
        failed.insert(candidate.id);
        self->setFailed(std::move(failed));
        // A failure is shown when the viewer asked for this subtitle, or when it is still the one
        // wanted.
        if (job.showLoading || self->wanted_ == candidate.id)
            self->showNotice(localized("Couldn't load those subtitles."), true);
        co_return;
    }

    // If the viewer has since chosen something else, the subtitle is added without being selected.
    const bool select = job.select && self->wanted_ == candidate.id;
    QStringList command{mpvnames::command::subtitleAdd, *path,
                        select ? mpvnames::command::select : mpvnames::command::automatic,
                        job.title};
    if (language) command << *language;
    auto add = [client = self->client_, command] { client->command(command); };
    co_await runInBackground(std::move(add));
    if (!alive(self, job.epoch, token)) co_return;
    // Only now: a second request for this id while mpv was adding it must not add it twice.
    self->downloadTasks_.erase(candidate.id);
    self->loadedPaths_[candidate.id] = *path;
    self->tracksChanged();
    // The notice is shown only when the track was selected. A loading notice is cleared unless
    // another candidate is now wanted.
    if (job.notice && select)
        self->showNotice(*job.notice, true);
    else if (job.showLoading && (!self->wanted_ || self->wanted_ == candidate.id))
        self->clearNotice();
}

bool SubtitleCoordinator::isActive(const SubtitleCandidate& candidate,
                                   std::span<const MPVTrack> tracks) const {
    // A candidate is active only when it was loaded and its path is a selected external subtitle
    // track.
    const auto loaded = loadedPaths_.constFind(candidate.id);
    if (loaded == loadedPaths_.constEnd()) return false;
    for (const MPVTrack& track : tracks)
        if (track.kind == MPVTrack::Kind::sub && track.selected &&
            track.externalFilename == *loaded)
            return true;
    return false;
}

std::pair<QList<LanguageGroup>, QList<LanguageGroup>> SubtitleCoordinator::languageGroups() const {
    return SubtitleScorer::languageGroups(
        ranked_, preferredLanguages(trackPreferences_.preferredSubtitleLanguage(),
                                    systemPreferredLanguages()));
}

QString SubtitleCoordinator::shortenedTitle(const QString& title) {
    // A longer title keeps its first 32 and last 15 characters around an ellipsis, 48 characters
    // in all.
    if (title.size() <= maxTitleLength) return title;
    return title.left(32) + QChar(0x2026) + title.right(15);
}

QString SubtitleCoordinator::trackTitle(const SubtitleCandidate& candidate) {
    return languageDisplayName(candidate.language) + QStringLiteral(" · ") +
           shortenedTitle(candidate.displayTitle());
}

QString SubtitleCoordinator::automaticNotice(const SubtitleCandidate& candidate) {
    return localized("%1 subtitles on — %2")
        .arg(languageDisplayName(candidate.language),
             candidate.isHashMatch ? localized("matches this file") : localized("same release"));
}

void SubtitleCoordinator::showNotice(const QString& text, bool autoClear) {
    // Cancelling the previous timer keeps it from clearing this newer notice. Without `autoClear`,
    // the notice stays until replaced or cleared.
    noticeTask_.cancel();
    setNotice(text);
    if (!autoClear) return;
    noticeTask_ = startTask(this, [self = QPointer(this)](CancelToken token) -> QCoro::Task<> {
        if (co_await sleepFor(noticeDuration, token) && self) self->setNotice(std::nullopt);
    });
}

void SubtitleCoordinator::clearNotice() {
    noticeTask_.cancel();
    setNotice(std::nullopt);
}

void SubtitleCoordinator::tracksChanged() {
    if (onTracksChanged) onTracksChanged();
}

void SubtitleCoordinator::setPhase(Phase phase) {
    // This setter and the ones below emit their signal only when the value actually changes.
    if (phase_ == phase) return;
    phase_ = phase;
    Q_EMIT phaseChanged();
}

void SubtitleCoordinator::setRanked(QList<Ranked> ranked) {
    if (ranked_ == ranked) return;
    ranked_ = std::move(ranked);
    Q_EMIT rankedChanged();
}

void SubtitleCoordinator::setDownloading(QSet<QString> ids) {
    if (downloading_ == ids) return;
    downloading_ = std::move(ids);
    Q_EMIT downloadingChanged();
}

void SubtitleCoordinator::setFailed(QSet<QString> ids) {
    if (failed_ == ids) return;
    failed_ = std::move(ids);
    Q_EMIT failedChanged();
}

void SubtitleCoordinator::setNotice(std::optional<QString> notice) {
    if (notice_ == notice) return;
    notice_ = std::move(notice);
    Q_EMIT noticeChanged();
}

}  // namespace rillow
