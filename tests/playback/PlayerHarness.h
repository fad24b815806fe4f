#pragma once
// Everything a PlayerModel needs, real and in a temporary home: the engine (a loopback
// session), the resume, track, favourites and subtitle stores, and a media control centre of
// its own. Players made here send audio and video to mpv's null outputs. Main thread.
#include "engine/TorrentEngine.h"
#include "platform/MediaControls.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerModel.h"
#include "stores/HistoryStore.h"
#include "stores/ResumeStore.h"
#include "stores/TrackPreferenceStore.h"
#include "subtitles/Languages.h"
#include "subtitles/SubtitleSettingsStore.h"
#include "subtitles/SubtitleStore.h"
#include "tests/support/TempHome.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace rillow::test {

class PlayerHarness : public TempHomeTest {
protected:
    PlayerHarness()
        : engine(home.path() + QStringLiteral("/Downloads"), seed, transfer, history),
          subtitleStore(home.path() + QStringLiteral("/Subtitles")) {
        // A player stays on its file at the end unless a test asks for the next episode.
        setAutoplay(false);
    }

    static void setAutoplay(bool on) {
        UserDefaults::standard().setBoolean(PlayerModel::autoplayDefaultsKey, on);
    }

    ~PlayerHarness() override {
        for (auto& player : players) finish(*player);
    }

    // A started player of `source`; `options` follow the null outputs.
    PlayerModel& open(PlayerModel::Source source, double metadataWaitSeconds = 60,
                      const QList<std::pair<QString, QString>>& options = {}) {
        players.push_back(std::make_unique<PlayerModel>(std::move(source), engine, resume, tracks,
                                                        favorites, subtitleStore, subtitleSettings,
                                                        &centre));
        PlayerModel& player = *players.back();
        QList<std::pair<QString, QString>> all = {{QStringLiteral("ao"), QStringLiteral("null")},
                                                  {QStringLiteral("vo"), QStringLiteral("null")}};
        player.setExtraMPVOptions(all + options);
        player.setMetadataWaitSeconds(metadataWaitSeconds);
        player.start();
        return player;
    }

    // A started player that draws its picture into `display` (mpv's own video output).
    PlayerModel& openWithPicture(PlayerModel::Source source,
                                 std::shared_ptr<VideoFrameSink> display) {
        players.push_back(std::make_unique<PlayerModel>(std::move(source), engine, resume, tracks,
                                                        favorites, subtitleStore, subtitleSettings,
                                                        &centre));
        PlayerModel& player = *players.back();
        player.setExtraMPVOptions({{QStringLiteral("ao"), QStringLiteral("null")}});
        player.start(std::move(display));
        return player;
    }

    // Shuts the player down and waits until its mpv handle is destroyed.
    void finish(PlayerModel& player) {
        player.shutdown();
        EXPECT_TRUE(waitUntil([&] { return player.teardownFinished().isFinished(); }, 10'000));
    }

    bool playing(PlayerModel& player, int timeoutMs = 30'000) {
        return waitUntil([&] { return player.isReady() && player.duration() > 0; }, timeoutMs);
    }

    QString downloads() const { return home.path() + QStringLiteral("/Downloads"); }

    HistoryStore history;
    FavoritesStore favorites;
    SeedSettingsStore seed;
    TransferSettingsStore transfer;
    TorrentEngine engine;
    ResumeStore resume;
    TrackPreferenceStore tracks{normalizedLanguage};
    SubtitleStore subtitleStore;
    SubtitleSettingsStore subtitleSettings;
    MediaControlCenter centre;
    std::vector<std::unique_ptr<PlayerModel>> players;
};

}  // namespace rillow::test
