/*
 * Builds and drives one player window: the constructor sets up the window, the Picture in Picture
 * controller, the QML content and the links to the model's requests, and the window subclass hands
 * key, resize, move and close events back to the controller. Every resize passes through
 * `resized`, which corrects the user's resizes to the video's shape but skips the ones the
 * controller asked for itself, marked in `ownResize_`. Moves and resizes restart a half-second
 * timer that stores the frame in the user defaults, which `show` reads back. Closing runs once: it
 * saves a pending frame, stops Picture in Picture, takes the sinks off screen and shuts the model
 * down before `closed`.
 */
#include "playback/ui/PlayerWindowController.h"

#include "platform/UserDefaults.h"
#include "playback/WindowGeometry.h"
#include "playback/ui/PiPController.h"
#include "playback/ui/PlayerQml.h"
#include "playback/ui/QuickGL.h"
#include "playback/ui/VideoFrameView.h"
#include "playback/ui/VideoSurface.h"
#include "playback/ui/X11AspectHint.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QScreen>

namespace rillow {

namespace geometry = windowgeometry;

// The window itself: it hands its controller the events the controller acts on.
class PlayerQuickWindow : public QQuickWindow {
public:
    explicit PlayerQuickWindow(PlayerWindowController& controller) : controller_(controller) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Items first: an open menu closes on Escape, and the surface takes its keys.
        event->ignore();
        QQuickWindow::keyPressEvent(event);
        // After the base delivery, an accepted event means an item used the key; any key other
        // than a bare Escape is left as the items left it.
        if (event->isAccepted() || event->key() != Qt::Key_Escape ||
            event->modifiers() != Qt::NoModifier)
            return;
        if (controller_.escape()) event->accept();
    }
    void resizeEvent(QResizeEvent* event) override {
        QQuickWindow::resizeEvent(event);
        controller_.resized(event->oldSize(), event->size());
    }
    void moveEvent(QMoveEvent* event) override {
        QQuickWindow::moveEvent(event);
        controller_.moved();
    }
    void closeEvent(QCloseEvent* event) override {
        // A close that the base handler left unaccepted keeps the window, and only an accepted
        // close tears the player down.
        QQuickWindow::closeEvent(event);
        if (event->isAccepted()) controller_.windowClosed();
    }

private:
    PlayerWindowController& controller_;
};

PlayerWindowController::PlayerWindowController(PlayerModel& model, QQmlEngine& engine,
                                               QObject* parent)
    : QObject(parent), model_(&model), window_(std::make_unique<PlayerQuickWindow>(*this)) {
    registerPlayerQmlTypes();
    window_->setFormat(videoWindowFormat());
    window_->setColor(Qt::black);
    window_->setMinimumSize(geometry::kMinimumSize);
    window_->setTitle(model.displayName());

    // `pip_` keeps the controller alive; the model reaches it through `setPiPController`, and
    // `setPiPSourceLayer` gives it the sink that the renderer mirrors into.
    pip_ = std::make_shared<PiPController>(model, engine);
    model.setPiPController(pip_);
    model.setPiPSourceLayer(pip_->mirrorSink());
    connect(pip_.get(), &PiPController::activeChanged, this,
            &PlayerWindowController::pipStateChanged);

    // When the QML cannot be built, the window stays empty and `surface_` stays null, so the
    // methods here check it before use.
    if (QQuickItem* root =
            createWindowContent(engine, QStringLiteral("PlayerWindow.qml"),
                                {{QStringLiteral("player"), QVariant::fromValue(&model)},
                                 {QStringLiteral("controller"), QVariant::fromValue(this)}},
                                *window_))
        surface_ = root->findChild<VideoSurface*>(QStringLiteral("videoSurface"));

    connect(&model, &PlayerModel::displayNameChanged, this,
            [this] { window_->setTitle(model_->displayName()); });
    connect(&model, &PlayerModel::fullscreenToggleRequested, this,
            &PlayerWindowController::toggleFullscreen);
    connect(&model, &PlayerModel::keepOnTopToggleRequested, this,
            &PlayerWindowController::toggleKeepOnTop);
    connect(&model, &PlayerModel::fitWindowToVideoRequested, this,
            &PlayerWindowController::fitToVideo);
    connect(&model, &PlayerModel::isAspectRatioLockedChanged, this,
            &PlayerWindowController::aspectLockChanged);
    // A close the model requests takes the same path as the user's: `closeEvent`, then
    // `windowClosed`.
    connect(&model, &PlayerModel::closeRequested, window_.get(), &QWindow::close);
    connect(&model, &PlayerModel::videoPixelSizeChanged, this,
            &PlayerWindowController::videoSizeReported);
    connect(window_.get(), &QWindow::windowStateChanged, this,
            &PlayerWindowController::windowStateChanged);

    // This coalesces bursts of moves and resizes: each one restarts the 500 ms single-shot timer,
    // so the frame is written once the window has been still for half a second.
    frameSaveTimer_.setSingleShot(true);
    frameSaveTimer_.setInterval(500);
    connect(&frameSaveTimer_, &QTimer::timeout, this, &PlayerWindowController::saveFrame);
}

PlayerWindowController::~PlayerWindowController() {
    // The model may outlive this controller: it must not reach a Picture in Picture controller
    // that is gone (it holds it weakly) nor a surface that is gone (the sink detaches itself).
    if (model_) model_->setPiPController({});
}

QQuickWindow* PlayerWindowController::window() const {
    return window_.get();
}

VideoSurface* PlayerWindowController::surface() const {
    return surface_;
}

QList<QWindow*> PlayerWindowController::windows() const {
    return {window_.get(), pip_->window()};
}

void PlayerWindowController::show() {
    QSize size = geometry::kInitialSize;
    // The saved string is "x y width height", and only the size is used. With a minimum of 300 ×
    // 120, a saved "10 20 200 400" is ignored because 200 < 300.
    if (const auto saved = UserDefaults::standard().string(frameDefaultsKey)) {
        const QStringList parts = saved->split(QLatin1Char(' '));
        if (parts.size() == 4) {
            const QSize remembered(parts[2].toInt(), parts[3].toInt());
            if (remembered.width() >= geometry::kMinimumSize.width() &&
                remembered.height() >= geometry::kMinimumSize.height())
                size = remembered;
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect placed(QPoint(0, 0), size);
    if (screen) {
        const QRect available = screen->availableGeometry();
        // The size is first shrunk to the available area, then raised back to the minimum. With
        // 1340 × 740 available, a saved 1600 × 900 becomes 1340 × 740. Without a screen, the
        // window sits at 0,0.
        placed.setSize(size.boundedTo(available.size()).expandedTo(geometry::kMinimumSize));
        placed.moveCenter(available.center());
    }
    window_->setGeometry(placed);
    window_->show();
    bringToFront();
}

void PlayerWindowController::bringToFront() {
    window_->show();
    window_->raise();
    window_->requestActivate();
    if (surface_) surface_->forceActiveFocus();
}

// --- full screen, keep on top ---

void PlayerWindowController::toggleFullscreen() {
    if (window_->windowStates() & Qt::WindowFullScreen) {
        window_->showNormal();
    } else {
        // This frame is remembered so that `windowStateChanged` can put it back once the window
        // returns to the normal state.
        frameBeforeFullScreen_ = window_->geometry();
        window_->showFullScreen();
    }
}

void PlayerWindowController::windowStateChanged(Qt::WindowState state) {
    const bool fullScreen = state == Qt::WindowFullScreen;
    // This value is read before `setFullscreen` overwrites it. The frame is restored only on a
    // change out of full screen into the normal state, so leaving full screen into maximised keeps
    // the maximised frame.
    const bool wasFullScreen = model_ && model_->isFullscreen();
    if (model_) model_->setFullscreen(fullScreen);
    if (wasFullScreen && !fullScreen && frameBeforeFullScreen_.isValid() &&
        state == Qt::WindowNoState)
        setGeometryTo(frameBeforeFullScreen_);
}

void PlayerWindowController::toggleKeepOnTop() {
    const bool onTop = !(window_->flags() & Qt::WindowStaysOnTopHint);
    window_->setFlag(Qt::WindowStaysOnTopHint, onTop);
    if (model_) model_->setKeptOnTop(onTop);
}

// --- the video's shape ---

std::optional<QSize> PlayerWindowController::videoSize() const {
    if (!model_) return std::nullopt;
    const QSize reported = model_->videoPixelSize();
    // The model's reported pixel size wins; a zero or negative side falls back to `videoSize`,
    // whose values are truncated to int.
    if (reported.width() > 0 && reported.height() > 0) return reported;
    if (const auto size = model_->videoSize())
        return QSize(static_cast<int>(size->first), static_cast<int>(size->second));
    return std::nullopt;
}

void PlayerWindowController::fitToVideo() {
    // In full screen the window is left alone, and so it is when no size is known or
    // `geometry::fitToVideo` gives nothing.
    if (window_->windowStates() & Qt::WindowFullScreen) return;
    const auto video = videoSize();
    if (!video) return;
    QScreen* screen = window_->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (const auto fitted =
            geometry::fitToVideo(window_->geometry(), window_->frameMargins(), *video, available))
        setGeometryTo(*fitted);
}

void PlayerWindowController::applyAspectConstraint() {
    // The window manager keeps the shape while it resizes the window (on X11); a resize that
    // still ends off the shape is corrected (see `resized`). The window's current shape stays
    // until then: fitting it is `fitToVideo`'s.
    const auto video = videoSize();
    // With the lock off or no known size, the hint is cleared, so the window manager resizes
    // freely.
    const bool locked = model_ && model_->isAspectRatioLocked() && video;
    setX11AspectHint(*window_, locked ? video : std::nullopt);
}

void PlayerWindowController::aspectLockChanged() {
    applyAspectConstraint();
    // Turning the lock on also fits the window at once; turning it off only clears the hint.
    if (model_ && model_->isAspectRatioLocked()) fitToVideo();
}

void PlayerWindowController::videoSizeReported() {
    const auto video = videoSize();
    if (!video) return;
    pip_->setVideoAspect(geometry::aspectOf(*video));
    applyAspectConstraint();
    // The snap happens once per controller. Later size changes under the lock only update the
    // hint, and the user's next resize is corrected in `resized`.
    if (model_ && model_->isAspectRatioLocked() && !didInitialAspectSnap_) {
        didInitialAspectSnap_ = true;
        fitToVideo();
    }
}

void PlayerWindowController::resized(QSize from, QSize to) {
    scheduleFrameSave();
    // Qt has just rewritten the window manager's hints without the aspect.
    if (model_ && model_->isAspectRatioLocked()) setX11AspectHint(*window_, videoSize());
    // A requested resize is known by its exact target size and consumed once; without this, the
    // correction would act on its own result. If a different size arrives, the marker stays until
    // a matching resize comes or the next request replaces it.
    if (ownResize_ && *ownResize_ == to) {
        ownResize_.reset();
        return;
    }
    // Hidden windows, the first resize (with no valid old size), and full-screen or maximised
    // windows keep the size they were given.
    if (!window_->isVisible() || !from.isValid() ||
        window_->windowStates() & (Qt::WindowFullScreen | Qt::WindowMaximized))
        return;
    const auto video = videoSize();
    const bool locked = model_ && model_->isAspectRatioLocked() && video;
    // When locked with a known size, `lockedResize` picks a size of the video's shape from the new
    // and old sizes. Otherwise `liveResize` applies the unlocked limits. A correction goes through
    // `resizeTo`, so its own event stops at the check above.
    const QSize wanted = locked ? geometry::lockedResize(to, from, geometry::aspectOf(*video))
                                : geometry::liveResize(to, false, video);
    if (wanted != to) resizeTo(wanted);
}

void PlayerWindowController::resizeTo(QSize size) {
    // An equal size brings no resize event that would clear `ownResize_`, so the marker is not
    // set.
    if (size == window_->size()) return;
    ownResize_ = size;
    window_->resize(size);
}

void PlayerWindowController::setGeometryTo(QRect geometry) {
    // A pure move brings no resize event, so it is not marked.
    if (geometry.size() != window_->size()) ownResize_ = geometry.size();
    window_->setGeometry(geometry);
}

// --- placement memory ---

void PlayerWindowController::moved() {
    scheduleFrameSave();
}

void PlayerWindowController::scheduleFrameSave() {
    // Only a visible window in the normal state is remembered. `saveFrame` checks the state again,
    // since it may change during the 500 ms.
    if (window_->isVisible() && window_->windowStates() == Qt::WindowNoState)
        frameSaveTimer_.start();
}

void PlayerWindowController::saveFrame() {
    // `windowClosed` also calls this directly while the timer runs, so the timer is stopped to
    // avoid a second write.
    frameSaveTimer_.stop();
    if (window_->windowStates() != Qt::WindowNoState) return;
    const QRect frame = window_->geometry();
    UserDefaults::standard().setString(frameDefaultsKey, QStringLiteral("%1 %2 %3 %4")
                                                             .arg(frame.x())
                                                             .arg(frame.y())
                                                             .arg(frame.width())
                                                             .arg(frame.height()));
}

// --- Picture in Picture, Escape, closing ---

void PlayerWindowController::pipStateChanged(bool active) {
    if (model_) model_->setPiPActive(active);
    // After closing, the player window is neither hidden nor shown again; Picture in Picture
    // stopping during `windowClosed` must not bring back a closing window.
    if (!isClosed_) {
        if (active)
            window_->hide();
        else
            bringToFront();
    }
    Q_EMIT pipActiveChanged(active);
}

bool PlayerWindowController::escape() {
    // A hidden window, such as during Picture in Picture, refuses the key. Otherwise Escape is
    // always consumed: first by cancelling the next-episode notice if the model has one, then by
    // leaving full screen, else by closing.
    if (!window_->isVisible()) return false;
    if (model_ && model_->cancelNextEpisode()) return true;
    if (window_->windowStates() & Qt::WindowFullScreen)
        window_->showNormal();
    else
        window_->close();
    return true;
}

void PlayerWindowController::windowClosed() {
    // A second close returns here, so the model is shut down and `closed` is emitted only once.
    if (std::exchange(isClosed_, true)) return;
    if (frameSaveTimer_.isActive()) saveFrame();
    // `isClosed_` is already set, so any `pipStateChanged(false)` this causes only informs the
    // model and emits, without showing the window.
    pip_->stopPiP();
    // Nothing draws the video any more: the renderer's last flush must not wait for a frame.
    if (surface_) surface_->sink()->setLive(false);
    if (pip_->view()) pip_->view()->sink()->setLive(false);
    // Shutdown comes after the sinks stop being live; a flush on a sink that is not live completes
    // at once instead of waiting for a sync.
    if (model_) model_->shutdown();
    Q_EMIT closed();
}

}  // namespace rillow
