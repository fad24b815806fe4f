/*
 * Turns a weakly held PlayerModel and the video area's width into the control bar's view
 * properties. setPlayer wires the player's change signals onto four coarse notify signals
 * (playerChanged, timesChanged, buttonsChanged, audioChanged), and views re-read every getter
 * grouped under the signal that fired. setAvailableWidth re-runs the controlrules layout and emits
 * itemsChanged only when the shown items or the slider actually differ. Every getter has a
 * fallback for a missing player (zero times, play symbol, crossed speaker, no checked track), so
 * views can bind before a player is set or after it is destroyed.
 */
#include "playback/ControlBarState.h"

#include <algorithm>

namespace rillow {

// availableWidth_ is declared before items_ and volumeSlider_, so it already holds its default of
// 1000 when these initialisers read it; the layout is valid before any width is set.
ControlBarState::ControlBarState(QObject* parent)
    : QObject(parent),
      items_(controlrules::barItemsAt(availableWidth_)),
      volumeSlider_(controlrules::volumeSliderAt(availableWidth_)) {}

void ControlBarState::setPlayer(PlayerModel* player) {
    if (player == player_) return;
    // Drops the links to the previous player first, so its signals stop reaching this object once
    // it is replaced or cleared.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    player_ = player;
    if (player) {
        // Several player signals share one notify signal: a new display fraction and a new
        // duration both change the elapsed and remaining texts.
        const auto times = [this] { Q_EMIT timesChanged(); };
        const auto buttons = [this] { Q_EMIT buttonsChanged(); };
        connections_ = {
            connect(player, &PlayerModel::displayFractionChanged, this, times),
            connect(player, &PlayerModel::durationChanged, this, times),
            connect(player, &PlayerModel::isPausedChanged, this, buttons),
            connect(player, &PlayerModel::volumeChanged, this, buttons),
            connect(player, &PlayerModel::isPiPActiveChanged, this, buttons),
            connect(player, &PlayerModel::audioTracksChanged, this,
                    [this] { Q_EMIT audioChanged(); }),
        };
    }
    // All four groups are announced even for a null player, so views switch to the fallback texts
    // and symbols.
    Q_EMIT playerChanged();
    Q_EMIT timesChanged();
    Q_EMIT buttonsChanged();
    Q_EMIT audioChanged();
}

void ControlBarState::setAvailableWidth(double width) {
    // An exact repeat of the width does nothing, not even availableWidthChanged.
    if (width == availableWidth_) return;
    availableWidth_ = width;
    Q_EMIT availableWidthChanged();
    const auto items = controlrules::barItemsAt(width);
    const auto slider = controlrules::volumeSliderAt(width);
    // Going from 700 to 800, for example, every item is already shown and the slider is at its
    // full 80, so only availableWidthChanged fires.
    if (items == items_ && slider == volumeSlider_) return;
    items_ = items;
    volumeSlider_ = slider;
    Q_EMIT itemsChanged();
}

QString ControlBarState::elapsedText() const {
    if (!player_) return controlrules::formatTime(0);
    // Elapsed seconds are the display fraction times the duration: 0.25 of a 3600 s video gives
    // 900 s, shown as "15:00".
    return controlrules::formatTime(player_->displayFraction() * player_->duration());
}

QString ControlBarState::remainingText() const {
    if (!player_) return controlrules::remainingText(0, 0);
    return controlrules::remainingText(player_->duration(), player_->displayFraction());
}

QString ControlBarState::playSymbol() const {
    return player_ && !player_->isPaused() ? QStringLiteral("pause.fill")
                                           : QStringLiteral("play.fill");
}

QString ControlBarState::playTooltip() const {
    return player_ && !player_->isPaused() ? QStringLiteral("Pause") : QStringLiteral("Play");
}

QString ControlBarState::muteSymbol() const {
    return controlrules::muteSymbol(player_ ? player_->volume() : 0);
}

QString ControlBarState::muteTooltip() const {
    return controlrules::muteTooltip(player_ ? player_->volume() : 0);
}

QString ControlBarState::pipSymbol() const {
    return player_ && player_->isPiPActive() ? QStringLiteral("pip.exit")
                                             : QStringLiteral("pip.enter");
}

QString ControlBarState::pipTooltip() const {
    return player_ && player_->isPiPActive() ? QStringLiteral("Exit Picture in Picture")
                                             : QStringLiteral("Picture in Picture");
}

double ControlBarState::volumeFraction() const {
    // Volume 50 gives 0.5; 150 gives 1.0 after the clamp.
    return player_ ? std::clamp(player_->volume() / 100, 0.0, 1.0) : 0;
}

QVariant ControlBarState::checkedAudioTrackID() const {
    if (!player_) return {};
    const auto checked = controlrules::checkedAudioTrack(player_->audioTracks());
    // A selected track comes out as a qint64 QVariant; no selection gives an invalid QVariant.
    return checked ? QVariant::fromValue(static_cast<qint64>(*checked)) : QVariant();
}

QVariantMap ControlBarState::previewAt(double fraction) const {
    // Without a player the preview is a default SeekPreview, and notDownloaded is forced false by
    // the player check.
    const SeekPreview preview = player_ ? player_->seekPreview(fraction) : SeekPreview{};
    return {{QStringLiteral("timeText"), controlrules::formatTime(preview.time)},
            {QStringLiteral("notDownloaded"),
             player_ && preview.availability == SeekPreview::Availability::notDownloaded}};
}

void ControlBarState::pickAudio(qint64 trackID) {
    // The id is looked up in the player's audio track model first, so a pick from a menu built
    // before the track list changed selects nothing.
    if (player_ && player_->audioTrackModel()->find(trackID))
        player_->selectAudio(static_cast<int>(trackID));
}

void ControlBarState::scrubVolume(double fraction) {
    // Maps the slider's 0…1 back to the player's volume scale: 0.5 sets 50.
    if (player_) player_->setVolume(fraction * 100);
}

}  // namespace rillow
