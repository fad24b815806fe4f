/*
 * Wraps each session handle in a TorrentItem keyed by its lower-case info hash, keeps the library
 * order (oldest first) persisted through LibraryOrderStore, and turns alerts into main-thread
 * events that refresh items and re-run the policy. reevaluate is the policy's single point of
 * application: shouldRun decides each torrent from its error, metadata, seed state, the seeding
 * and transfer settings, the playback focus and whether the focused file is complete, and only
 * changed decisions reach the handles. The playback focus and the prefetched next file also drive
 * the focused torrent's piece scheduler. After shutdown, adds, removals and re-evaluations do
 * nothing.
 */
#include "engine/TorrentEngine.h"

#include "engine/RTPieceScheduler.h"
#include "platform/AppFolders.h"
#include "platform/AtomicFile.h"
#include "stores/HistoryStore.h"
#include "stores/LibraryOrderStore.h"

#include <QPointer>
#include <chrono>

namespace rillow {

namespace {

// An absent text stays absent instead of becoming an empty QString.
std::optional<QString> toQt(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

}  // namespace

// Only the kind, hash and error are copied; figures reach items through their handles.
AlertEvent AlertEvent::from(const RTAlert& alert) {
    AlertEvent event;
    event.type = alert.type;
    event.infoHash = toQt(alert.infoHash);
    event.errorMessage = toQt(alert.errorMessage);
    return event;
}

// Falls back to the temporary folder when no application-support folder is available.
QString TorrentEngine::baseFolder() {
    const auto support = applicationSupportFolder();
    return joinPath(support ? *support : temporaryFolder(), QStringLiteral("Rillow"));
}

QString TorrentEngine::stateFolder() {
    return joinPath(baseFolder(), QStringLiteral("State"));
}

TorrentEngine::TorrentEngine(const QString& downloadFolder, SeedSettingsStore& seedSettings,
                             TransferSettingsStore& transferSettings, HistoryStore& history,
                             QObject* parent)
    : QObject(parent),
      seedSettings_(seedSettings),
      transferSettings_(transferSettings),
      history_(history) {
    // The folders are made before the session is built, since the session is given both paths.
    const QString state = stateFolder();
    makeFolders(downloadFolder);
    makeFolders(state);
    session_ = std::make_shared<RTSession>(downloadFolder.toStdString(), state.toStdString());
    session_->applySeedingEnabled(seedSettings_.uploadEnabled());

    // The settings hooks and the event sink may be called after the engine is gone, so each checks
    // the QPointer first.
    QPointer<TorrentEngine> weak(this);
    seedSettings_.onChange = [weak] {
        if (!weak) return;
        weak->session_->applySeedingEnabled(weak->seedSettings_.uploadEnabled());
        weak->reevaluate();
    };
    transferSettings_.onChange = [weak] {
        if (weak) weak->reevaluate();
    };

    // The stream is created before the alert handler, because the handler captures its sink.
    events_ = std::make_unique<EventStream<AlertEvent>>([weak](AlertEvent event) {
        if (weak) weak->handleEvent(event);
    });
    // Runs on the alert thread: it only copies and pushes, and handleEvent runs later on the main
    // thread.
    session_->setAlertHandler([sink = events_->sink()](const RTAlert& alert) {
        // Pieces reach the items through their handles, at most every 100 ms; one event per
        // piece would only wake the main thread for nothing.
        if (alert.type == RTAlertTypePieceFinished) return;
        sink.push(AlertEvent::from(alert));
    });

    QStringList restored;
    // Duplicate or empty keys are skipped. A torrent is paused here unless it is a seed that
    // uploading allows; recording false lets reevaluate resume exactly those that should run.
    for (const auto& handle : session_->restoreSavedTorrents()) {
        const QString key = QString::fromStdString(handle->infoHash()).toLower();
        if (key.isEmpty() || items_.count(key)) continue;
        if (!(seedSettings_.uploadEnabled() && handle->isSeed())) handle->pause();
        items_[key] = makeItem(handle);
        restored.append(key);
        activeState_[key] = false;
    }
    // The stored order is filtered to known, unique keys, then the newly restored ones follow:
    // stored [a, x, b] with restored [b, c, a] gives [a, b, c].
    QStringList order;
    for (const QString& key : LibraryOrderStore().load())
        if (items_.count(key) && !order.contains(key)) order.append(key);
    for (const QString& key : restored)
        if (!order.contains(key)) order.append(key);
    order_ = order;
    // Stored back at once, so keys of torrents no longer present leave the saved order.
    storeOrder();
    reevaluate();

    // Every 30 s resume data is requested; a cancelled sleep returns false, so the loop saves once
    // more and then breaks.
    autosaveTask_ = startTask(this, [weak](CancelToken token) -> QCoro::Task<> {
        while (weak) {
            const bool slept =
                co_await sleepFor(std::chrono::milliseconds(kAutosaveIntervalMs), token);
            // A sleep ended by cancellation still saves once before the task ends.
            if (weak && weak->session_) weak->session_->requestResumeDataForAllTorrents();
            if (!slept) break;
        }
    });
}

TorrentEngine::~TorrentEngine() {
    shutdown();
}

// The handler is cleared and the stream dropped before the session shuts down, so alerts raised
// during its shutdown are not turned into events here.
void TorrentEngine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    autosaveTask_.cancel();
    session_->setAlertHandler({});
    events_.reset();
    session_->shutdown();
}

// Keys are stored lower-case, so lookups lower-case their argument.
std::shared_ptr<TorrentItem> TorrentEngine::item(const QString& infoHash) const {
    auto it = items_.find(infoHash.toLower());
    return it == items_.end() ? nullptr : it->second;
}

std::optional<bool> TorrentEngine::activeState(const QString& infoHash) const {
    auto it = activeState_.find(infoHash.toLower());
    if (it == activeState_.end()) return std::nullopt;
    return it->second;
}

// order_ holds the newest key last; walking it backwards gives newest first, and keys without an
// item are skipped.
QList<std::shared_ptr<TorrentItem>> TorrentEngine::orderedItems() const {
    QList<std::shared_ptr<TorrentItem>> list;
    for (auto it = order_.crbegin(); it != order_.crend(); ++it)
        if (auto found = items_.find(*it); found != items_.end()) list.append(found->second);
    return list;
}

void TorrentEngine::storeOrder() {
    LibraryOrderStore().store(order_);
}

// A null handle or an empty hash yields null. A torrent already present returns its existing item
// without touching the order or history. Otherwise the new key goes to the end of the order
// (newest), and the magnet text, if any, is kept only in history.
std::shared_ptr<TorrentItem> TorrentEngine::adopt(const std::shared_ptr<RTHandle>& handle,
                                                  const std::optional<QString>& magnet) {
    if (!handle) return nullptr;
    const QString key = QString::fromStdString(handle->infoHash()).toLower();
    if (key.isEmpty()) return nullptr;
    if (auto existing = items_.find(key); existing != items_.end()) return existing->second;
    auto created = makeItem(handle);
    items_[key] = created;
    order_.append(key);
    storeOrder();
    Q_EMIT itemsChanged();
    Q_EMIT orderChanged();
    history_.record(key, created->name(), magnet);
    reevaluate();
    session_->postTorrentUpdates();
    return created;
}

std::shared_ptr<TorrentItem> TorrentEngine::makeItem(const std::shared_ptr<RTHandle>& handle) {
    auto item = std::make_shared<TorrentItem>(handle);
    QPointer<TorrentEngine> weak(this);
    const QString key = item->infoHash();
    // The watched file's completion shows first in its item's bitmap.
    connect(item.get(), &TorrentItem::haveBitmapChanged, this, [weak, key] {
        if (weak && weak->playbackFocus_ && weak->playbackFocus_->infoHash == key)
            weak->checkFocusedFile();
    });
    return item;
}

std::shared_ptr<TorrentItem> TorrentEngine::addMagnet(const QString& text) {
    if (shutDown_) return nullptr;
    return adopt(session_->addMagnet(text.toStdString()), text);
}

std::shared_ptr<TorrentItem> TorrentEngine::addTorrentData(const QByteArray& bytes) {
    if (shutDown_) return nullptr;
    return adopt(session_->addTorrentData(std::span<const char>(bytes.constData(), bytes.size())),
                 std::nullopt);
}

// Signals fire only for what was actually erased. The next-file fetch is forgotten without a
// scheduler call, because its torrent has just left the session.
void TorrentEngine::remove(const std::shared_ptr<TorrentItem>& target) {
    if (!target || shutDown_) return;
    const QString key = target->infoHash().toLower();
    session_->removeTorrent(target->handle());
    const bool removed = items_.erase(key) > 0;
    const qsizetype dropped = order_.removeAll(key);
    activeState_.erase(key);
    storeOrder();
    if (removed) Q_EMIT itemsChanged();
    if (dropped > 0) Q_EMIT orderChanged();
    if (nextFile_ && nextFile_->infoHash == key) nextFile_.reset();
    if (playbackFocus_ && playbackFocus_->infoHash == key) {
        playbackFocus_.reset();
        focusedFileIsComplete_ = false;
        Q_EMIT playbackFocusChanged();
    }
    reevaluate();
}

void TorrentEngine::promote(const std::shared_ptr<TorrentItem>& target) {
    if (!target) return;
    const QString key = target->infoHash().toLower();
    // Unknown items, and an item already at the end (newest), leave the order untouched.
    if (!items_.count(key) || (!order_.isEmpty() && order_.last() == key)) return;
    order_.removeAll(key);
    order_.append(key);
    storeOrder();
    Q_EMIT orderChanged();
}

// Setting the same focus again does nothing. Any next-file fetch is dropped before the focus
// changes, and completion is reset because it belongs to the old file.
void TorrentEngine::setPlaybackFocus(const std::optional<QString>& infoHash, int fileIndex) {
    std::optional<PlaybackFocus> focus;
    if (infoHash) focus = PlaybackFocus{infoHash->toLower(), fileIndex};
    if (focus == playbackFocus_) return;
    const std::optional<PlaybackFocus> old = playbackFocus_;
    dropNextFile();
    playbackFocus_ = focus;
    focusedFileIsComplete_ = false;
    // Watching a torrent held by an error tries it again (the disk may have room now).
    if (focus && (!old || old->infoHash != focus->infoHash)) {
        if (auto found = items_.find(focus->infoHash);
            found != items_.end() && found->second->lastError()) {
            found->second->clearLastError();
            found->second->handle()->handle().clear_error();
        }
    }
    Q_EMIT playbackFocusChanged();
    // Runs after the signal, and only when the torrent changed rather than just the file.
    if (old && (!focus || focus->infoHash != old->infoHash)) {
        // The torrent left behind gets every file back, whatever its readers held.
        if (auto previous = items_.find(old->infoHash); previous != items_.end())
            previous->second->handle()->scheduler().downloadAllFiles();
    }
    // checkFocusedFile may already re-evaluate when the new file is complete; the final reevaluate
    // covers every other case.
    focusScheduler();
    checkFocusedFile();
    reevaluate();
}

void TorrentEngine::setNextFile(const PlaybackFocus& watched, int fileIndex) {
    // Ignored unless `watched` is the current focus and the index names a different, non-negative
    // file; asking for the same next file again keeps its fetch.
    if (!playbackFocus_ || !(watched == *playbackFocus_) || fileIndex < 0 ||
        fileIndex == watched.fileIndex)
        return;
    if (nextFile_ && nextFile_->fileIndex == fileIndex) return;
    dropNextFile();
    const auto found = items_.find(watched.infoHash);
    if (found == items_.end() || !found->second->hasMetadata()) return;
    // The token returned by prefetchFile is kept so dropNextFile can withdraw exactly this
    // request.
    nextFile_ = NextFile{watched.infoHash, fileIndex,
                         found->second->handle()->scheduler().prefetchFile(fileIndex)};
}

// The scheduler request is withdrawn only while the torrent is still present.
void TorrentEngine::dropNextFile() {
    if (!nextFile_) return;
    if (const auto found = items_.find(nextFile_->infoHash); found != items_.end())
        found->second->handle()->scheduler().remove(nextFile_->want);
    nextFile_.reset();
}

void TorrentEngine::focusScheduler() {
    if (!playbackFocus_) return;
    const auto found = items_.find(playbackFocus_->infoHash);
    // Without metadata the scheduler has no files; handleEvent calls this again when the metadata
    // arrives.
    if (found == items_.end() || !found->second->hasMetadata()) return;
    // A claim without a file yet (-1) holds no file.
    const int file = playbackFocus_->fileIndex;
    found->second->handle()->scheduler().setFocusFile(file >= 0 ? std::optional<std::int64_t>(file)
                                                                : std::nullopt);
}

void TorrentEngine::handleEvent(const AlertEvent& event) {
    if (!event.infoHash) return;
    auto found = items_.find(event.infoHash->toLower());
    // Events for torrents no longer in the library are dropped.
    if (found == items_.end()) return;
    TorrentItem& target = *found->second;
    switch (event.type) {
        case RTAlertTypeTorrentAdded:
        case RTAlertTypeMetadataReceived:
            target.refresh();
            history_.rename(target.infoHash(), target.name());
            // A focus set before the metadata came now names a file the scheduler can hold.
            if (playbackFocus_ && playbackFocus_->infoHash == target.infoHash()) focusScheduler();
            reevaluate();
            break;
        case RTAlertTypeStatus:
            // The item took the figures from the kept status before this event arrived.
            // Status events come in bursts, one per torrent each second; one re-evaluation after
            // the burst decides the same as one per event at a fraction of the queries.
            scheduleReevaluation();
            break;
        case RTAlertTypeTorrentFinished: reevaluate(); break;
        case RTAlertTypeTorrentError:
        case RTAlertTypeFileError:
            // A file error (a full disk, a folder gone) holds the torrent until it is watched
            // again; whatever else runs goes on.
            if (event.errorMessage) target.setLastError(*event.errorMessage);
            reevaluate();
            break;
        default: break;
    }
}

// Coalesces: the first request queues one call, and later ones find the flag set until that call
// runs.
void TorrentEngine::scheduleReevaluation() {
    if (reevaluationPending_) return;
    reevaluationPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            reevaluationPending_ = false;
            reevaluate();
        },
        Qt::QueuedConnection);
}

// A seed counts as complete without checking the bitmap. A range not inside the bitmap counts as
// incomplete: a file ending at piece 5 with a five-byte bitmap gives false.
bool TorrentEngine::isFileComplete(const TorrentItem& target, int fileIndex) const {
    if (target.handle()->isSeed()) return true;
    if (!target.hasMetadata()) return false;
    const qint64 first = target.handle()->pieceIndexForFile(fileIndex, 0);
    const qint64 last = target.lastPieceIndex(fileIndex);
    const QByteArray& bitmap = target.haveBitmap();
    if (last < first || last >= bitmap.size()) return false;
    for (qint64 piece = first; piece <= last; ++piece)
        if (bitmap[piece] == 0) return false;
    return true;
}

void TorrentEngine::checkFocusedFile() {
    // The flag latches: once the file is complete, it is not checked again until the focus changes
    // or the torrent is removed.
    if (focusedFileIsComplete_ || !playbackFocus_) return;
    auto found = items_.find(playbackFocus_->infoHash);
    if (found == items_.end()) return;
    if (!isFileComplete(*found->second, playbackFocus_->fileIndex)) return;
    focusedFileIsComplete_ = true;
    reevaluate();
}

bool TorrentEngine::shouldRun(const TorrentItem& target) const {
    // An error overrides everything; a torrent without metadata always runs so the metadata can
    // arrive.
    if (target.lastError()) return false;
    if (!target.hasMetadata()) return true;  // so that the metadata can arrive
    if (target.handle()->isSeed())
        return seedSettings_.uploadEnabled() &&
               !seedSettings_.limitReached(target.allTimeUpload(), target.allTimeDownload(),
                                           target.seedingSeconds());
    const bool focused = playbackFocus_ && playbackFocus_->infoHash == target.infoHash();
    // With background downloads on and torrent A watched, an unfocused incomplete torrent B waits
    // until A's file is complete; with them off, only the watched torrent downloads.
    if (transferSettings_.backgroundDownloadsEnabled() && !focused)
        return !playbackFocus_ || focusedFileIsComplete_;
    return focused;
}

void TorrentEngine::reevaluate() {
    if (shutDown_) return;
    // All decisions are made first, so the session is resumed before any handle is resumed and
    // paused only after every handle has been paused.
    std::map<QString, bool> decisions;
    bool any = false;
    for (const auto& [key, target] : items_) {
        const bool run = shouldRun(*target);
        decisions[key] = run;
        any = any || run;
    }
    if (any) session_->resume();
    for (const auto& [key, run] : decisions) {
        auto state = activeState_.find(key);
        // Handles whose applied state already matches the decision are left untouched.
        if (state != activeState_.end() && state->second == run) continue;
        activeState_[key] = run;
        if (run)
            items_[key]->handle()->resume();
        else
            items_[key]->handle()->pause();
    }
    if (!any) session_->pause();
}

}  // namespace rillow
