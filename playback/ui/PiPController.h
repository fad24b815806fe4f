#pragma once
// PiPController: Picture in Picture as a small floating window of our own.
//
// The window is frameless and kept on top; it shows the renderer's mirror output (the model's
// Picture in Picture sink: one render, two views) fitted into it, and offers play, pause, stop,
// skip ∓15 s and close. It can be dragged anywhere and resized from its corner; it keeps the
// video's shape when it starts and when the video's shape changes (16:9 before the size is
// known); resized to another shape, it letterboxes the video. Its buttons reach the model as a
// system's Picture in Picture actions would: play → `setPlaying(true)`, pause and stop →
// `setPlaying(false)`, skip → `seekRelative`. Starting it tells `activeChanged(true)` (the
// player window then hides); closing it, from its button, the window manager or the player's
// `togglePiP`, tells `activeChanged(false)`.
//
// Threads: main thread. Ownership: the player window controller owns it (shared: the model holds
// it weakly); it owns its window. The model must outlive it.

#include "playback/PlayerModel.h"
#include "playback/ui/QuickFrameSink.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <memory>
#include <optional>

class QQmlEngine;

namespace rillow {

class PiPWindow;
class VideoFrameView;

class PiPController : public QObject, public PlayerPiPController {
    Q_OBJECT
    Q_PROPERTY(bool isShowing READ isShowing NOTIFY activeChanged)
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY playbackStateChanged)
    Q_PROPERTY(QString title READ title NOTIFY titleChanged)

public:
    static constexpr int kInitialWidth = 480;
    static constexpr double kSkipSeconds = 15;
    static constexpr QSize kMinimumSize{160, 90};

    PiPController(PlayerModel& model, QQmlEngine& engine, QObject* parent = nullptr);
    ~PiPController() override;

    // What the renderer mirrors into (the model's Picture in Picture sink).
    std::shared_ptr<QuickFrameSink> mirrorSink() const;
    QQuickWindow* window() const;
    VideoFrameView* view() const;

    // Width ÷ height of the video; 0 while unknown. A new value reshapes a showing window.
    void setVideoAspect(double aspect);
    double videoAspect() const { return videoAspect_; }

    bool isShowing() const override;
    void startPiP() override;
    void stopPiP() override;
    void refreshPlaybackState() override;

    bool isPlaying() const { return isPlaying_; }
    QString title() const;

    // The floating window's buttons.
    Q_INVOKABLE void play();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void skip(double seconds);
    Q_INVOKABLE void skipBackward() { skip(-kSkipSeconds); }
    Q_INVOKABLE void skipForward() { skip(kSkipSeconds); }
    Q_INVOKABLE void close();
    // Pressing on the video and moving: the window follows through the window manager; from
    // the corner grip it resizes. True when the window manager took over.
    Q_INVOKABLE bool startMove();
    Q_INVOKABLE bool startResize();

Q_SIGNALS:
    void activeChanged(bool active);
    void playbackStateChanged();
    void titleChanged();

private:
    friend class PiPWindow;
    void windowClosed();

    QPointer<PlayerModel> model_;
    std::unique_ptr<PiPWindow> window_;
    QPointer<VideoFrameView> view_;
    double videoAspect_ = 0;
    bool isPlaying_ = false;
    bool isShowing_ = false;
};

}  // namespace rillow
