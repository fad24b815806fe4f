#pragma once
// What the application builds to play one item from the command line, windowed or headless:
// the settings and state stores, the torrent engine, and the item added to it (a magnet link, a
// .torrent file, or a local media file or folder), classified with the application's messages.
//
// Threads: main thread. Ownership: the caller owns the session; the session owns the stores and
// the engine, which outlive any player made over them (the caller drops its player first).

#include "app/EntryMessages.h"
#include "playback/PlayerModel.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <variant>

namespace rillow {

class DownloadFolderStore;
class FavoritesStore;
class HistoryStore;
class ResumeStore;
class SeedSettingsStore;
class SubtitleSettingsStore;
class SubtitleStore;
class TorrentEngine;
class TorrentItem;
class TrackPreferenceStore;
class TransferSettingsStore;

// What the command line names, once sorted.
struct CommandLineInput {
    struct Magnet {
        QString text;
    };
    struct TorrentData {
        QByteArray bytes;
    };
    struct LocalFile {
        std::shared_ptr<LocalMediaItem> item;
        QString path;  // its first file
    };
    struct Failure {
        QString message;
    };
    std::variant<Failure, Magnet, TorrentData, LocalFile> value;

    // Trims `text`; a magnet link, an existing .torrent file (read here), or an existing media
    // file or folder (its first playable file); otherwise the application's message.
    static CommandLineInput classify(const QString& text);
};

class PlayerSession {
public:
    PlayerSession();
    ~PlayerSession();
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;

    // Classifies `input`, builds the stores and the engine, and adds the item; the
    // application's message when the input cannot be opened. Once.
    std::optional<QString> open(const QString& input);

    // What to play, once `open` succeeded: the torrent (promoted in the library) or the local
    // item.
    const PlayerModel::Source& source() const { return source_; }
    const std::shared_ptr<TorrentItem>& torrent() const { return torrent_; }
    // The first file of a local item; empty for a torrent.
    const QString& localPath() const { return localPath_; }
    // When the item was added.
    std::chrono::steady_clock::time_point addedAt() const { return addedAt_; }

    // "Rillow: playing <name> (<info hash>)" or "Rillow: playing <path>".
    QString playingLine() const;

    // A player model for the source over this session's engine and stores, not started.
    std::unique_ptr<PlayerModel> makePlayer() const;

    TorrentEngine* engine() const { return engine_.get(); }
    ResumeStore& resumeStore() const { return *resumeStore_; }
    TrackPreferenceStore& trackPreferences() const { return *trackPreferences_; }
    FavoritesStore& favorites() const { return *favorites_; }
    SubtitleStore& subtitleStore() const { return *subtitleStore_; }
    SubtitleSettingsStore& subtitleSettings() const { return *subtitleSettings_; }

    // After the player is gone: writes the stores, removes the torrent (with its data) when
    // asked, stops the engine (which saves resume data). Idempotent.
    void finish(bool removeTorrent);

private:
    std::unique_ptr<SeedSettingsStore> seedSettings_;
    std::unique_ptr<TransferSettingsStore> transferSettings_;
    std::unique_ptr<DownloadFolderStore> downloadFolder_;
    std::unique_ptr<HistoryStore> history_;
    std::unique_ptr<ResumeStore> resumeStore_;
    std::unique_ptr<TrackPreferenceStore> trackPreferences_;
    std::unique_ptr<FavoritesStore> favorites_;
    std::unique_ptr<SubtitleSettingsStore> subtitleSettings_;
    std::unique_ptr<SubtitleStore> subtitleStore_;
    std::unique_ptr<TorrentEngine> engine_;
    std::shared_ptr<TorrentItem> torrent_;
    PlayerModel::Source source_;
    QString localPath_;
    std::chrono::steady_clock::time_point addedAt_;
    bool finished_ = false;
};

}  // namespace rillow
