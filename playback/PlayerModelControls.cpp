// PlayerModel: what the viewer does (pause, seek, scrub, volume, tracks, favourites), resume
// positions and track restore, display sleep, Now Playing, and the calls into the renderer and
// the subtitle coordinator.
#include "platform/PowerManagement.h"
#include "platform/UserDefaults.h"
#include "playback/MPVNames.h"
#include "playback/MPVVideoRenderer.h"
#include "playback/NowPlayingController.h"
#include "playback/PlayerModel.h"
#include "playback/SubtitleFallback.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleStore.h"

#include <QDateTime>
#include <algorithm>
#include <charconv>
#include <chrono>

namespace rillow {

namespace {

namespace command = mpvnames::command;
namespace property = mpvnames::property;

// The shortest decimal text that parses back to the same double.
QString decimal(double value) {
    // Sixty-four bytes is more than the longest shortest-form double needs, so to_chars cannot run
    // out of room here.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars writes no terminator, so the length comes from the end pointer it returns.
    return QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
}

}  // namespace

// --- resume positions ---

void PlayerModel::saveResumePosition() {
    const auto key = resumeKey();
    // Nothing is saved without a resume key or while the duration is unknown or zero.
    if (!key || duration_ <= 0) return;
    const QString entry = perFileKey(key->scope, key->fileIndex);
    auto& positions = resumeStore_.positions();
    // A seek into a download not yet reached saves where playback was: no peer may ever bring
    // its target. (Local data is always there; its target stands.)
    const double position = isSeekingIntoDownload() ? positionBeforeSeek_ : timePos_;
    // The last 15 seconds count as finished, so the entry is dropped. With a 1200 s file, a
    // position of 1190 removes it, and a flush is scheduled only if something was actually
    // removed.
    if (position >= duration_ - 15) {
        if (positions.remove(entry) > 0) resumeStore_.scheduleFlush();
    } else if (position > 5) {
        const auto found = positions.constFind(entry);
        // An unchanged value skips the insert and the flush.
        if (found != positions.constEnd() && *found == position) return;
        positions.insert(entry, position);
        resumeStore_.scheduleFlush();
    }
}

void PlayerModel::restoreResumePosition() {
    // This runs once per file, and only after the player is ready and the duration is known, since
    // the window check below needs the duration.
    if (didRestore_ || !isReady_ || duration_ <= 0) return;
    const auto key = resumeKey();
    if (!key) return;
    // The flag is set before the lookup, so a file with no stored position is not looked up again
    // on later calls.
    didRestore_ = true;
    const auto position = resumeStore_.position(key->scope, key->fileIndex);
    // This uses the same window as saving. With a 600 s file, a stored 590 is ignored because it
    // lies past 585, and 4 is ignored because it is not above 5.
    if (position && *position > 5 && *position < duration_ - 15)
        client_->commandAsync(
            {command::seek, decimal(*position), command::absolute, command::exact});
}

// --- tracks ---

void PlayerModel::restoreTracks() {
    const auto key = resumeKey();
    if (didRestoreTracks_ || !key) return;
    const std::vector<MPVTrack> tracks = client_->trackList();
    // The flag stays clear when the list is empty, so a later call can still restore.
    if (tracks.empty()) return;  // the next file-loaded event tries again
    didRestoreTracks_ = true;
    const auto scope = playlistScope();
    // A playlist-wide choice takes precedence over the per-file one.
    auto selection = scope ? trackPreferences_.playlistSelection(*scope)
                           : trackPreferences_.selection(key->scope, key->fileIndex);
    // For an episode, gaps in the selection are filled from the previous episode's choices.
    if (episode_) selection = withPreviousEpisode(selection);
    if (selection) {
        // Audio is switched only when matchingTrack finds a track for the stored ID and traits;
        // otherwise mpv's own pick stays.
        if (const auto audio = matchingTrack(tracks, MPVTrack::Kind::audio, selection->audioID,
                                             selection->audioTraits))
            client_->commandAsync({command::set, property::audioID, QString::number(*audio)});
        // -1 records that the viewer turned subtitles off, so they are switched off rather than
        // matched.
        if (selection->subtitleID == -1)
            client_->commandAsync({command::set, property::subtitleID, command::no});
        else if (const auto subtitle = matchingTrack(
                     tracks, MPVTrack::Kind::sub, selection->subtitleID, selection->subtitleTraits))
            client_->commandAsync({command::set, property::subtitleID, QString::number(*subtitle)});
    }
    // The fallback runs only when nothing names a subtitle: no local ID (where -1, off, counts as
    // named) and no online candidate.
    if (!selection || (!selection->subtitleID && !selection->onlineSubtitleID))
        chooseFallbackSubtitle(tracks);
    // Tracks are re-read after a delay so the commands sent above can take effect first.
    scheduleTrackRefresh();
}

// What this episode lacks, the nearest episode before it of the same release chose: carried by
// language and kind, never by a number that names another track here.
std::optional<TrackSelection> PlayerModel::withPreviousEpisode(
    std::optional<TrackSelection> selection) const {
    const auto previous =
        trackPreferences_.previousEpisodeSelection(episode_->release, episode_->episode);
    // With no previous-episode choice, the selection is returned as is, possibly empty.
    if (!previous) return selection;
    TrackSelection merged = selection.value_or(TrackSelection{});
    // Only traits carrying a language can be matched in this file, since track numbers may differ
    // between episodes.
    const auto named = [](const std::optional<TrackTraits>& traits) {
        return traits && traits->language;
    };
    // Audio is taken from the previous episode only if this episode has no audio choice and the
    // previous one is named by language.
    if (!merged.audioID && named(previous->audioTraits)) {
        merged.audioID = previous->audioID;
        merged.audioTraits = previous->audioTraits;
    }
    // The subtitle is carried only when this episode has neither a local nor an online pick. A
    // previous "off" (-1) is carried even though it has no traits.
    if (!merged.subtitleID && !merged.onlineSubtitleID &&
        (previous->subtitleID == -1 || named(previous->subtitleTraits))) {
        merged.subtitleID = previous->subtitleID;
        merged.subtitleTraits = previous->subtitleTraits;
    }
    return merged;
}

void PlayerModel::chooseFallbackSubtitle(const std::vector<MPVTrack>& tracks) {
    // The fallback flags are set from the subtitle options mpv reports as missing, and this code
    // makes up only for those.
    const QStringList missing = client_->missingOptions();
    const SubtitleFallback fallback{
        missing.contains(QLatin1String(MPVClient::kSubsMatchOSLanguage)),
        missing.contains(QLatin1String(MPVClient::kSubsFallback))};
    // With both options present, mpv has already picked a subtitle by itself.
    if (!fallback.matchPreferredLanguage && !fallback.anyTrack) return;  // mpv chose already
    // The stored preferred subtitle language is combined with the system's languages to form the
    // ordered list the fallback matches against.
    const QStringList preferred = preferredLanguages(trackPreferences_.preferredSubtitleLanguage(),
                                                     systemPreferredLanguages());
    if (const auto track = fallbackSubtitleTrack(tracks, preferred, fallback))
        client_->commandAsync({command::set, property::subtitleID, QString::number(*track)});
}

void PlayerModel::refreshTracks() {
    std::vector<MPVTrack> audio;
    std::vector<MPVTrack> subtitles;
    std::int64_t statedBits = 0;
    for (MPVTrack& track : client_->trackList()) {
        // The stated bitrate sums the selected audio and video tracks; a track without a demuxer
        // bitrate adds 0.
        if (track.selected && track.kind != MPVTrack::Kind::sub)
            statedBits += track.demuxBitrate.value_or(0);
        if (track.kind == MPVTrack::Kind::audio) audio.push_back(std::move(track));
        if (track.kind == MPVTrack::Kind::sub) subtitles.push_back(std::move(track));
    }
    setTracks(std::move(audio), std::move(subtitles));
    // The font is applied after setTracks so the selected subtitle's language is current.
    applySubtitleFont();
    // Bits become bytes: 4,000,000 plus 128,000 bits gives 516,000.
    containerBitrate_ = static_cast<double>(statedBits) / 8;
}

void PlayerModel::scheduleTrackRefresh() {
    // The QPointer lets the task notice that the model was destroyed during the sleep. Each call
    // starts its own task, so several refreshes may follow close together.
    startTask(this, [self = QPointer<PlayerModel>(this)](CancelToken token) -> QCoro::Task<> {
        // sleepFor returns false when the token is cancelled, and the refresh is then skipped.
        if (!co_await sleepFor(std::chrono::milliseconds(kTrackRefreshDelayMs), token)) co_return;
        if (self && !self->didShutdown_) self->refreshTracks();
    });
}

void PlayerModel::applySubtitleFont() {
    std::optional<QString> language;
    // The first selected subtitle decides the language; with none selected, the language stays
    // empty.
    for (const MPVTrack& track : subtitleTracks_->tracks()) {
        if (!track.selected) continue;
        language = track.lang;
        break;
    }
    const std::optional<QString> font = subtitleFont(language);
    // mpv is told only when the font changes. sans-serif stands in when subtitleFont gives no
    // font.
    if (font == appliedSubtitleFont_) return;
    appliedSubtitleFont_ = font;
    client_->setStringPropertyAsync(property::subtitleFont,
                                    font.value_or(QStringLiteral("sans-serif")));
}

void PlayerModel::selectAudio(int trackID) {
    // The switch is sent first. The preference is recorded from the track list, and if the ID is
    // not in the list the traits stay empty.
    client_->commandAsync({command::set, property::audioID, QString::number(trackID)});
    std::optional<TrackTraits> traits;
    if (const MPVTrack* track = audioTracks_->find(trackID)) traits = traitsOf(*track);
    // As in restore, a playlist scope takes precedence over the per-file key.
    if (const auto scope = playlistScope())
        trackPreferences_.setPlaylistAudio(trackID, *scope, traits);
    else if (const auto key = resumeKey())
        trackPreferences_.setAudio(trackID, key->scope, key->fileIndex, traits);
    // The episode record is written only with traits, since later episodes match by language.
    if (episode_ && traits)
        trackPreferences_.setEpisodeAudio(episode_->release, episode_->episode, trackID, *traits);
    scheduleTrackRefresh();
}

void PlayerModel::selectSubtitleTrack(int trackID) {
    // Any ID not in the list, -1 included, turns subtitles off.
    if (const MPVTrack* track = subtitleTracks_->find(trackID))
        selectSubtitle(MPVTrack(*track));
    else
        subtitlesOff();
}

void PlayerModel::selectSubtitle(const MPVTrack& track) {
    client_->commandAsync({command::set, property::subtitleID, QString::number(track.trackID)});
    subtitles_->noteViewerChoice();
    // Forced tracks do not change the preferred subtitle language.
    if (!track.isForced) trackPreferences_.setPreferredSubtitleLanguage(track.lang);
    const auto key = resumeKey();
    const auto scope = playlistScope();
    const int id = static_cast<int>(track.trackID);
    // For an external file, the store is searched by filename within the media's scope. If it was
    // a downloaded candidate, that candidate becomes the per-file choice; otherwise the per-file
    // subtitle is cleared. Either way the playlist subtitle is cleared.
    if (track.isExternal) {
        std::optional<StoredSubtitle> stored;
        if (const auto& media = subtitles_->media(); media && track.externalFilename)
            stored = subtitleStore_.entry(*track.externalFilename, media->scope);
        if (stored) subtitles_->noteViewerChoice(stored->candidateID, stored->language);
        if (key) {
            if (stored)
                trackPreferences_.setOnlineSubtitle(stored->candidateID, key->scope,
                                                    key->fileIndex);
            else
                trackPreferences_.clearSubtitle(key->scope, key->fileIndex);
        }
        if (scope) trackPreferences_.clearPlaylistSubtitle(*scope);
    } else if (scope) {
        // Embedded tracks are recorded by ID together with their traits, for the playlist or for
        // this file.
        trackPreferences_.setPlaylistSubtitle(id, *scope, traitsOf(track));
    } else if (key) {
        trackPreferences_.setSubtitle(id, key->scope, key->fileIndex, traitsOf(track));
    }
    // An online pick is carried by the subtitle coordinator (above), among the next file's
    // candidates.
    if (episode_ && !track.isExternal)
        trackPreferences_.setEpisodeSubtitle(episode_->release, episode_->episode, id,
                                             traitsOf(track));
    // The track list is refreshed after the delay so the new selection shows.
    scheduleTrackRefresh();
}

void PlayerModel::subtitlesOff() {
    subtitles_->noteViewerChoice();
    client_->commandAsync({command::set, property::subtitleID, command::no});
    // -1 is the stored form of "off".
    recordSubtitleChoice(-1);
    scheduleTrackRefresh();
}

void PlayerModel::recordSubtitleChoice(int subtitleID) {
    if (const auto scope = playlistScope())
        trackPreferences_.setPlaylistSubtitle(subtitleID, *scope);
    else if (const auto key = resumeKey())
        trackPreferences_.setSubtitle(subtitleID, key->scope, key->fileIndex);
    // The episode record stores off with no traits; withPreviousEpisode still carries it forward.
    if (episode_)
        trackPreferences_.setEpisodeSubtitle(episode_->release, episode_->episode, subtitleID,
                                             std::nullopt);
}

void PlayerModel::addSubtitleFile() {
    // Without a chooser, the request goes out as a signal for the interface to answer.
    if (!chooseSubtitleFile) {
        Q_EMIT subtitleFileRequested();
        return;
    }
    if (const std::optional<QUrl> chosen = chooseSubtitleFile(subtitleFileExtensions))
        addSubtitleFileAt(*chosen);
}

void PlayerModel::addSubtitleFileAt(const QUrl& file) {
    // Only local files are accepted. Access to the file is begun before mpv is asked to open it.
    if (!file.isLocalFile()) return;
    beginAccess({file});
    subtitles_->noteViewerChoice();
    // select makes mpv switch to the new track as soon as it is added.
    client_->commandAsync({command::subtitleAdd, file.toLocalFile(), command::select});
    scheduleTrackRefresh();
}

// --- pause, play and the end of the file ---

void PlayerModel::togglePause() {
    holdStart(false);  // the viewer's word goes before the estimate's
    // At the end of the file, play restarts from the beginning instead of unpausing.
    if (didReachEnd_) return restartAt(0);
    // The model's state changes first, then mpv is told.
    setPaused(!isPaused_);
    client_->setFlagPropertyAsync(property::pause, isPaused_);
}

void PlayerModel::setPlaying(bool play) {
    holdStart(false);
    // Only a request to play restarts at the end; a request to pause there just pauses.
    if (play && didReachEnd_) return restartAt(0);
    setPaused(!play);
    client_->setFlagPropertyAsync(property::pause, !play);
}

// The end flag is cleared before the seek and the pause is lifted, so playback resumes from the
// fraction.
void PlayerModel::restartAt(double fraction) {
    setDidReachEnd(false);
    client_->seekToFractionAsync(fraction);
    setPaused(false);
    client_->setFlagPropertyAsync(property::pause, false);
}

// --- seeking ---

void PlayerModel::seekRelative(double seconds) {
    // A relative seek after the end also resumes playback, stepping from where playback ended.
    if (didReachEnd_) {
        setDidReachEnd(false);
        setPaused(false);
        client_->setFlagPropertyAsync(property::pause, false);
    }
    client_->commandAsync({command::seek, decimal(seconds), command::relative});
}

void PlayerModel::seekToSeconds(double seconds) {
    // Seconds become a fraction of the duration: 300 of 1200 gives 0.25. An unknown duration
    // ignores the seek.
    if (duration_ <= 0) return;
    seekOrRestart(seconds / duration_);
}

void PlayerModel::seekOrRestart(double fraction) {
    if (didReachEnd_)
        restartAt(fraction);
    else
        client_->seekToFractionAsync(fraction);
}

void PlayerModel::scrub(double fraction) {
    setScrubbing(true);
    // Scrubbing is marked even when the fraction repeats, but a repeated fraction sends no second
    // seek.
    if (fraction == scrubTarget_) return;
    setScrubTarget(fraction);
    seekOrRestart(fraction);
}

void PlayerModel::endScrub() {
    const double fraction = scrubTarget_;
    setScrubbing(false);
    // The pending target holds the final position until the release timer clears it.
    setPendingSeekTarget(fraction);
    seekOrRestart(fraction);
    // Any earlier release timer is cancelled, so only the latest scrub clears the target.
    pendingReleaseTask_.cancel();
    pendingReleaseTask_ =
        startTask(this, [self = QPointer<PlayerModel>(this)](CancelToken token) -> QCoro::Task<> {
            if (!co_await sleepFor(std::chrono::milliseconds(kPendingSeekReleaseMs), token))
                co_return;
            // The model may be gone, or the timer cancelled, by the time the sleep ends.
            if (self && !token.isCancelled()) self->clearPendingSeek();
        });
}

void PlayerModel::clearPendingSeek() {
    // Clearing now also stops the timer, so it cannot clear a newer target later.
    pendingReleaseTask_.cancel();
    pendingReleaseTask_ = {};
    setPendingSeekTarget(std::nullopt);
}

// --- volume ---

void PlayerModel::setVolume(double volume) {
    // The volume is kept within 0 to 130, so 150 becomes 130 and -5 becomes 0.
    const double clamped = std::clamp(volume, 0.0, 130.0);
    setVolumeField(clamped);
    client_->setDoublePropertyAsync(property::volume, clamped);
    // Any audible volume drops the remembered pre-mute level.
    if (clamped > 0) preMuteVolume_.reset();
}

void PlayerModel::toggleMute() {
    // Unmuting restores the remembered level, or 100 if none was kept.
    if (volume_ <= 0) return setVolume(preMuteVolume_.value_or(100));
    const double remembered = volume_;
    setVolume(0);
    // The level is remembered only after setVolume(0) has run.
    preMuteVolume_ = remembered;
}

// --- display sleep, Now Playing, Picture in Picture ---

void PlayerModel::updateDisplaySleep() {
    // The display may sleep while playback is paused or buffering, and after shutdown.
    if (isPaused_ || isBuffering_ || didShutdown_) {
        displaySleepAssertion_.reset();
        return;
    }
    // Only one assertion is held at a time; repeated calls while playing keep the existing one.
    if (!displaySleepAssertion_)
        displaySleepAssertion_ = DisplaySleepAssertion::begin(QStringLiteral("Playing video"));
}

bool PlayerModel::holdsDisplayAwake() const {
    return displaySleepAssertion_ != nullptr;
}

void PlayerModel::sendNowPlaying() {
    if (didShutdown_) return;
    nowPlaying_->update(displayName(), isPaused_, duration_, timePos_);
}

void PlayerModel::refreshPiPState() {
    // The controller is held weakly; if it is gone, nothing happens.
    if (const auto controller = pipController_.lock()) controller->refreshPlaybackState();
}

void PlayerModel::togglePiP() {
    const auto controller = pipController_.lock();
    if (!controller) return;
    if (controller->isShowing())
        controller->stopPiP();
    else
        controller->startPiP();
}

// --- favourites and the aspect lock ---

std::optional<FavoriteEntry> PlayerModel::favoriteEntry() const {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A torrent is keyed by its lowercased info hash and has no file path.
    if (const auto item = torrent())
        return FavoriteEntry{item->infoHash().toLower(), item->name(), std::nullopt, now};
    const auto item = localItem();
    if (!item) return std::nullopt;
    int index = fileIndex_;
    // A negative file index falls back to the item's first file, or -1 when it has no files.
    if (index < 0) index = item->files().isEmpty() ? -1 : item->files().front().fileIndex;
    const auto location = item->location(index);
    // Without a file location there is no identifier, so there is no entry.
    if (!location) return std::nullopt;
    return FavoriteEntry{LocalMediaItem::fileIdentifier(*location), displayName(),
                         location->toLocalFile(), now};
}

bool PlayerModel::isFavorite() const {
    const auto entry = favoriteEntry();
    return entry && favorites_.contains(entry->id);
}

void PlayerModel::toggleFavorite() {
    auto entry = favoriteEntry();
    if (!entry) return;
    // Toggling keys on the entry's id alone, so adding and removing always agree.
    if (favorites_.contains(entry->id))
        favorites_.remove(entry->id);
    else
        favorites_.add(std::move(*entry));
}

void PlayerModel::toggleAspectRatioLock() {
    isAspectRatioLocked_ = !isAspectRatioLocked_;
    // The new state is saved to user defaults before being announced.
    UserDefaults::standard().setBoolean(aspectLockDefaultsKey, isAspectRatioLocked_);
    Q_EMIT isAspectRatioLockedChanged();
}

// --- the renderer ---

void PlayerModel::startRenderer(std::shared_ptr<VideoFrameSink> display, GLShareContext share) {
    // A null display starts nothing, and the renderer stays unset.
    if (!display) return;
    // The streams are built before the renderer so their sinks exist when the callbacks are
    // registered.
    videoSizes_ =
        std::make_unique<EventStream<std::pair<int, int>>>([this](std::pair<int, int> size) {
            const QSize pixels(size.first, size.second);
            // Every report is announced, an unchanged size too: each new file reports its size
            // once, and the window fits itself to the first one.
            videoPixelSize_ = pixels;
            Q_EMIT videoPixelSizeChanged();
        });
    // The flag from a render setup is ignored here; each report simply triggers
    // renderContextSettled.
    renderSetups_ = std::make_unique<EventStream<bool>>([this](bool) { renderContextSettled(); });
    renderer_ = std::make_shared<MPVVideoRenderer>(std::move(display), pipSourceLayer_, share);
    // The renderer's callbacks only push into the sinks and never touch the model directly.
    renderer_->setOnVideoSizeChanged([sink = videoSizes_->sink()](int width, int height) {
        sink.push({width, height});
    });
    renderer_->attach(client_, [sink = renderSetups_->sink()](bool hasRenderContext) {
        sink.push(hasRenderContext);
    });
}

void PlayerModel::rendererFlush() {
    // Does nothing before startRenderer has created a renderer.
    if (renderer_) renderer_->flush();
}

}  // namespace rillow
