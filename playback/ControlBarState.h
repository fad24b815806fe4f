#pragma once
// The control bar's state for views, from the player and the width of the video area: which
// items show (and the title line), the volume slider's width, the time texts, the symbols and
// tooltips of the buttons, the audio menu's checked row. The slider arithmetic is offered as
// invokables so that views compute nothing themselves.
//
// Threads: main thread. Ownership: the view owns it (QML creates it); the player is held weakly.

#include "playback/ControlRules.h"
#include "playback/PlayerModel.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace rillow {

class ControlBarState : public QObject {
    Q_OBJECT
    Q_PROPERTY(rillow::PlayerModel* player READ player WRITE setPlayer NOTIFY playerChanged)
    Q_PROPERTY(double availableWidth READ availableWidth WRITE setAvailableWidth NOTIFY
                   availableWidthChanged)

    Q_PROPERTY(bool showsTitle READ showsTitle NOTIFY itemsChanged)
    Q_PROPERTY(bool showsElapsed READ showsElapsed NOTIFY itemsChanged)
    Q_PROPERTY(bool showsRemaining READ showsRemaining NOTIFY itemsChanged)
    Q_PROPERTY(bool showsVolumeGroup READ showsVolumeGroup NOTIFY itemsChanged)
    Q_PROPERTY(bool showsAudioMenu READ showsAudioMenu NOTIFY itemsChanged)
    Q_PROPERTY(bool showsSubtitleMenu READ showsSubtitleMenu NOTIFY itemsChanged)
    Q_PROPERTY(bool showsPictureInPicture READ showsPictureInPicture NOTIFY itemsChanged)
    Q_PROPERTY(bool showsFullScreen READ showsFullScreen NOTIFY itemsChanged)
    Q_PROPERTY(bool volumeSliderExists READ volumeSliderExists NOTIFY itemsChanged)
    Q_PROPERTY(bool volumeSliderShown READ volumeSliderShown NOTIFY itemsChanged)
    Q_PROPERTY(double volumeSliderWidth READ volumeSliderWidth NOTIFY itemsChanged)

    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY timesChanged)
    Q_PROPERTY(QString remainingText READ remainingText NOTIFY timesChanged)
    Q_PROPERTY(QString playSymbol READ playSymbol NOTIFY buttonsChanged)
    Q_PROPERTY(QString playTooltip READ playTooltip NOTIFY buttonsChanged)
    Q_PROPERTY(QString muteSymbol READ muteSymbol NOTIFY buttonsChanged)
    Q_PROPERTY(QString muteTooltip READ muteTooltip NOTIFY buttonsChanged)
    Q_PROPERTY(QString pipSymbol READ pipSymbol NOTIFY buttonsChanged)
    Q_PROPERTY(QString pipTooltip READ pipTooltip NOTIFY buttonsChanged)
    // The volume slider's fraction (volumes above 100 show a full slider).
    Q_PROPERTY(double volumeFraction READ volumeFraction NOTIFY buttonsChanged)
    // A track id, or undefined when no audio track is selected.
    Q_PROPERTY(QVariant checkedAudioTrackID READ checkedAudioTrackID NOTIFY audioChanged)

public:
    explicit ControlBarState(QObject* parent = nullptr);

    PlayerModel* player() const { return player_; }
    void setPlayer(PlayerModel* player);
    double availableWidth() const { return availableWidth_; }
    void setAvailableWidth(double width);

    bool showsTitle() const { return items_.title; }
    bool showsElapsed() const { return items_.elapsed; }
    bool showsRemaining() const { return items_.remaining; }
    bool showsVolumeGroup() const { return items_.volumeGroup; }
    bool showsAudioMenu() const { return items_.audioMenu; }
    bool showsSubtitleMenu() const { return items_.subtitleMenu; }
    bool showsPictureInPicture() const { return items_.pictureInPicture; }
    bool showsFullScreen() const { return items_.fullScreen; }
    bool volumeSliderExists() const { return volumeSlider_.exists; }
    bool volumeSliderShown() const { return volumeSlider_.shown; }
    double volumeSliderWidth() const { return volumeSlider_.width; }

    QString elapsedText() const;
    QString remainingText() const;
    QString playSymbol() const;
    QString playTooltip() const;
    QString muteSymbol() const;
    QString muteTooltip() const;
    QString pipSymbol() const;
    QString pipTooltip() const;
    double volumeFraction() const;
    QVariant checkedAudioTrackID() const;

    // The audio menu's pick: selects the track when it is still listed, else nothing.
    Q_INVOKABLE void pickAudio(qint64 trackID);
    // The volume slider's scrub.
    Q_INVOKABLE void scrubVolume(double fraction);

    // The seek bar's tooltip at `fraction`: "timeText" and "notDownloaded" (a stretch of a
    // torrent that is not on disk yet).
    Q_INVOKABLE QVariantMap previewAt(double fraction) const;

    // What a drop of these locations and texts hands to the application.
    Q_INVOKABLE QList<QUrl> dropLocations(const QList<QUrl>& locations,
                                          const QStringList& texts) const {
        return controlrules::dropLocations(locations, texts);
    }

    // Slider arithmetic (see ControlRules.h).
    Q_INVOKABLE QString formatTime(double seconds) const {
        return controlrules::formatTime(seconds);
    }
    Q_INVOKABLE double fractionAt(double pointer, double left, double width) const {
        return controlrules::fractionAt(pointer, left, width);
    }
    Q_INVOKABLE double knobX(double fraction, double width) const {
        return controlrules::knobX(fraction, width);
    }
    Q_INVOKABLE QPointF tooltipCentre(double hoverX, double width, double tipWidth,
                                      double tipHeight) const {
        return controlrules::tooltipCentre(hoverX, width, {tipWidth, tipHeight});
    }

Q_SIGNALS:
    void playerChanged();
    void availableWidthChanged();
    void itemsChanged();
    void timesChanged();
    void buttonsChanged();
    void audioChanged();

private:
    QPointer<PlayerModel> player_;
    QList<QMetaObject::Connection> connections_;
    double availableWidth_ = 1000;
    controlrules::BarItems items_;
    controlrules::VolumeSlider volumeSlider_;
};

}  // namespace rillow
