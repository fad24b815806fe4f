#pragma once
// PlayerWindowController: the window of one title, built around its player model.
//
// A dark window decorated by the desktop, whose content is the video surface with the control
// layer over it (qrc:/rillow/player/PlayerWindow.qml), and a Picture in Picture controller with
// its own floating window. It serves the model's window requests:
// - full screen in and out, the window's frame restored afterwards;
// - keep on top (`Qt::WindowStaysOnTopHint`; window managers of X11 that follow EWMH honour it,
//   Wayland compositors ignore it);
// - fit to the video (keeping the top-left corner, shortened to fit the screen) and the aspect
//   lock: while it is on and the video size is known, every resize is corrected to the video's
//   shape; the first video size of a window snaps it to that shape once when the lock was on;
// - without the lock, windows narrower than 500 px are never shorter than the video's shape at
//   their width; no window gets smaller than 300 × 120;
// - Escape (when no item of the window, such as an open menu, took it): cancels the "Next"
//   notice of the next episode, else leaves full screen, or
//   closes the window; a key window of ours in front gets the key instead, as keys go to it;
// - closing: the model shuts down, then `closed` (the application lets go of the controller).
// The title follows the model's `displayName`. The first size is 1280 × 720, or the size the
// last player window had (remembered under "playerWindowFrame" in the user defaults), centred
// on the screen.
//
// Threads: main thread. Ownership: the caller owns the controller and the model (which must
// outlive the controller); the controller owns the windows and the Picture in Picture
// controller, which the model holds weakly.

#include "playback/PlayerModel.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>
#include <memory>
#include <optional>

class QQmlEngine;

namespace rillow {

class PiPController;
class PlayerQuickWindow;
class VideoSurface;

class PlayerWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(rillow::PlayerModel* model READ model CONSTANT)

public:
    static inline const QString frameDefaultsKey = QStringLiteral("playerWindowFrame");

    // Builds the window (not shown yet) and the Picture in Picture window, and gives the model
    // its Picture in Picture controller and mirror; the surface starts the model once shown.
    PlayerWindowController(PlayerModel& model, QQmlEngine& engine, QObject* parent = nullptr);
    ~PlayerWindowController() override;

    PlayerModel* model() const { return model_; }
    QQuickWindow* window() const;
    VideoSurface* surface() const;
    PiPController* pipController() const { return pip_.get(); }
    // The player window and the Picture in Picture window.
    QList<QWindow*> windows() const;

    // Shows the window at its first size, centred, and gives it the keyboard.
    void show();
    void bringToFront();

Q_SIGNALS:
    // After the window closed and the model shut down.
    void closed();
    // Picture in Picture started (true) or ended (false).
    void pipActiveChanged(bool active);

private:
    friend class PlayerQuickWindow;
    void toggleFullscreen();
    void toggleKeepOnTop();
    void fitToVideo();
    void applyAspectConstraint();
    void videoSizeReported();
    void aspectLockChanged();
    void pipStateChanged(bool active);
    void windowStateChanged(Qt::WindowState state);
    // From the window.
    bool escape();
    void resized(QSize from, QSize to);
    void moved();
    void windowClosed();

    std::optional<QSize> videoSize() const;
    void resizeTo(QSize size);
    void setGeometryTo(QRect geometry);
    void scheduleFrameSave();
    void saveFrame();

    QPointer<PlayerModel> model_;
    std::unique_ptr<PlayerQuickWindow> window_;
    QPointer<VideoSurface> surface_;
    std::shared_ptr<PiPController> pip_;
    bool didInitialAspectSnap_ = false;
    bool isClosed_ = false;
    QRect frameBeforeFullScreen_;
    // A size this controller asked for: its resize event is not the user's.
    std::optional<QSize> ownResize_;
    QTimer frameSaveTimer_;
};

}  // namespace rillow
