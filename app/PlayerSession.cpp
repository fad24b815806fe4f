/*
 * Sorts the command-line argument into a magnet link, .torrent bytes or a local media item, then
 * builds the stores, builds the torrent engine over them and adds the item. `finish` writes the
 * stores and stops the engine. `source`, `makePlayer` and `playingLine` rely on a successful
 * `open`. `finish` takes effect once, whether the owner or the destructor calls it.
 */
#include "app/PlayerSession.h"

#include "app/InputClassification.h"
#include "app/StrayTemporaries.h"
#include "engine/EngineSettings.h"
#include "engine/FileInfo.h"
#include "engine/TorrentEngine.h"
#include "engine/TorrentItem.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"

#include <QFileInfo>
#include <QUrl>

namespace rillow {

CommandLineInput CommandLineInput::classify(const QString& raw) {
    const CommandLineArgument argument = CommandLineArgument::classify(raw);
    // Failures and magnets come straight from the generic argument classification; anything else
    // is a location, read as a local path.
    if (const auto* failure = std::get_if<CommandLineArgument::Failure>(&argument.value))
        return {Failure{failure->message}};
    if (const auto* magnet = std::get_if<CommandLineArgument::Magnet>(&argument.value))
        return {Magnet{magnet->text}};
    const QString path = std::get<CommandLineArgument::Location>(argument.value).url.toLocalFile();
    const QFileInfo info(path);
    // Only an existing file with the .torrent extension is read as torrent data; a folder or any
    // other file falls through to the local media item.
    if (info.isFile() && lowerCaseExtension(path) == QLatin1String("torrent")) {
        TorrentFileRead read = readTorrentFile(info.absoluteFilePath());
        switch (read.failure) {
            case TorrentFileRead::Failure::none: return {TorrentData{std::move(read.bytes)}};
            case TorrentFileRead::Failure::unreadable:
                return {Failure{entryMessages::torrentUnreadable}};
            case TorrentFileRead::Failure::tooLarge:  // no torrent libtorrent would load
                return {Failure{entryMessages::torrentRefused}};
        }
    }
    // The media item's first listed file is the one named as played; an item with no files, or no
    // location for that file, gives the "nothing usable" message.
    const auto item = LocalMediaItem::make({QUrl::fromLocalFile(info.absoluteFilePath())});
    if (!item || item->files().isEmpty()) return {Failure{entryMessages::nothingUsable}};
    const auto location = item->location(item->files().first().fileIndex);
    if (!location) return {Failure{entryMessages::nothingUsable}};
    return {LocalFile{item, location->toLocalFile()}};
}

PlayerSession::PlayerSession() = default;

PlayerSession::~PlayerSession() {
    // Finishing without removing the torrent means a session dropped without `finish` still
    // flushes its stores and stops its engine.
    finish(false);
}

std::optional<QString> PlayerSession::open(const QString& input) {
    // A failed classification returns before any store or engine exists, so `finish` on such a
    // session does nothing because `engine_` stays null.
    CommandLineInput classified = CommandLineInput::classify(input);
    if (const auto* failure = std::get_if<CommandLineInput::Failure>(&classified.value))
        return failure->message;

    // The stores come first because the engine takes the download folder, the seed and transfer
    // settings and the history by reference; the folder store is loaded before `folderInUse` is
    // read.
    seedSettings_ = std::make_unique<SeedSettingsStore>();
    transferSettings_ = std::make_unique<TransferSettingsStore>();
    downloadFolder_ = std::make_unique<DownloadFolderStore>();
    downloadFolder_->load();
    history_ = std::make_unique<HistoryStore>();
    resumeStore_ = std::make_unique<ResumeStore>();
    trackPreferences_ = std::make_unique<TrackPreferenceStore>(normalizedLanguage);
    favorites_ = std::make_unique<FavoritesStore>();
    subtitleSettings_ = std::make_unique<SubtitleSettingsStore>();
    subtitleStore_ = std::make_unique<SubtitleStore>();
    // Writes cut short by a crash or a kill leave temporaries behind; nothing writes yet.
    removeStrayStateTemporaries(subtitleStore_->root());
    engine_ = std::make_unique<TorrentEngine>(downloadFolder_->folderInUse(), *seedSettings_,
                                              *transferSettings_, *history_);

    // Stamped just before the item is added, for every kind of input, local files included.
    addedAt_ = std::chrono::steady_clock::now();
    if (const auto* magnet = std::get_if<CommandLineInput::Magnet>(&classified.value)) {
        // The engine gets the link with its file selection removed; the selection read from the
        // original text goes to the resume store instead.
        torrent_ = engine_->addMagnet(magnetWithoutFileSelection(magnet->text));
        if (!torrent_) return entryMessages::magnetRefused;
        // A link that names its file (an addon's stream of one episode in a season pack) opens
        // that file: the player starts a multi-file torrent at its last played file, and the
        // stored choice also holds when the torrent is opened again after a restart.
        if (const auto file = magnetSelectedFile(magnet->text))
            resumeStore_->setLastPlayed(torrent_->infoHash(), *file);
    } else if (const auto* data = std::get_if<CommandLineInput::TorrentData>(&classified.value)) {
        torrent_ = engine_->addTorrentData(data->bytes);
        if (!torrent_) return entryMessages::torrentRefused;
    } else {
        const auto& local = std::get<CommandLineInput::LocalFile>(classified.value);
        localPath_ = local.path;
        source_ = local.item;
    }
    // Only torrents are promoted; a local item was already placed in `source_` above.
    if (torrent_) {
        engine_->promote(torrent_);
        source_ = torrent_;  // the player claims the engine's focus for it as it starts
    }
    return std::nullopt;
}

QString PlayerSession::playingLine() const {
    // A torrent named "Show" with hash h gives "Rillow: playing Show (h)"; an empty name puts the
    // hash in both places.
    if (!torrent_) return QStringLiteral("Rillow: playing %1").arg(localPath_);
    return QStringLiteral("Rillow: playing %1 (%2)")
        .arg(torrent_->name().isEmpty() ? torrent_->infoHash() : torrent_->name(),
             torrent_->infoHash());
}

std::unique_ptr<PlayerModel> PlayerSession::makePlayer() const {
    return std::make_unique<PlayerModel>(source_, *engine_, *resumeStore_, *trackPreferences_,
                                         *favorites_, *subtitleStore_, *subtitleSettings_);
}

void PlayerSession::finish(bool removeTorrent) {
    // `finished_` makes later calls no-ops. The stores are flushed before the engine shuts down,
    // and any removal happens while the engine still runs.
    if (finished_ || !engine_) return;
    finished_ = true;
    resumeStore_->flushNow();
    trackPreferences_->flushNow();
    history_->flushNow();
    favorites_->flushNow();
    if (removeTorrent && torrent_) engine_->remove(torrent_);
    engine_->shutdown();  // saves resume data of every changed torrent
}

}  // namespace rillow
