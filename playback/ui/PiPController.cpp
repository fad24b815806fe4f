/*
 * Runs the Picture in Picture window: a frameless, always-on-top Quick window whose content comes
 * from PiPWindow.qml with this controller exposed as pip, and whose pipVideo item supplies the
 * mirror sink. Showing sizes the window from the video's aspect and places it bottom-right on its
 * screen. Closing, whether by the controller or by the user, goes through the window's close event
 * into windowClosed, which alone clears the showing state and emits activeChanged(false). Playback
 * commands pass through to the player model, each one checking model_ first.
 */
#include "playback/ui/PiPController.h"

#include "playback/WindowGeometry.h"
#include "playback/ui/PlayerQml.h"
#include "playback/ui/QuickGL.h"
#include "playback/ui/VideoFrameView.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QScreen>

namespace rillow {

// The floating window: it tells its controller when it is closed.
class PiPWindow : public QQuickWindow {
public:
    // The window keeps a reference to its controller, which owns it through window_.
    explicit PiPWindow(PiPController& controller) : controller_(controller) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        // Qt handles the close first and then the controller is told, so a user's close and
        // stopPiP reach the same path.
        QQuickWindow::closeEvent(event);
        controller_.windowClosed();
    }

private:
    PiPController& controller_;
};

PiPController::PiPController(PlayerModel& model, QQmlEngine& engine, QObject* parent)
    : QObject(parent), model_(&model), window_(std::make_unique<PiPWindow>(*this)) {
    registerPlayerQmlTypes();
    window_->setFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window_->setFormat(videoWindowFormat());
    window_->setColor(Qt::black);
    window_->setMinimumSize(kMinimumSize);
    window_->setTitle(title());

    // view_ stays null when the QML does not load or has no item named pipVideo, and mirrorSink
    // then returns null.
    if (QQuickItem* root =
            createWindowContent(engine, QStringLiteral("PiPWindow.qml"),
                                {{QStringLiteral("pip"), QVariant::fromValue(this)}}, *window_))
        view_ = root->findChild<VideoFrameView*>(QStringLiteral("pipVideo"));

    connect(&model, &PlayerModel::displayNameChanged, this, [this] {
        window_->setTitle(title());
        Q_EMIT titleChanged();
    });
    refreshPlaybackState();
}

PiPController::~PiPController() = default;

std::shared_ptr<QuickFrameSink> PiPController::mirrorSink() const {
    return view_ ? view_->sink() : nullptr;
}

QQuickWindow* PiPController::window() const {
    return window_.get();
}

VideoFrameView* PiPController::view() const {
    return view_;
}

QString PiPController::title() const {
    return model_ ? model_->displayName() : QString();
}

bool PiPController::isShowing() const {
    return isShowing_;
}

void PiPController::setVideoAspect(double aspect) {
    // The aspect is remembered even while hidden, so the next start uses it; a non-positive aspect
    // never resizes.
    if (aspect == videoAspect_) return;
    videoAspect_ = aspect;
    if (!isShowing_ || aspect <= 0) return;
    // Keeps its width and takes the new shape.
    window_->resize(windowgeometry::pipSize(window_->width(), aspect));
}

void PiPController::startPiP() {
    if (isShowing_ || !model_) return;
    // Takes the aspect from the model's video size when both sides are at least 1; otherwise the
    // last aspect set stays.
    if (const auto video = model_->videoSize(); video && video->first >= 1 && video->second >= 1)
        videoAspect_ = double(video->first) / double(video->second);
    const QSize size = windowgeometry::pipSize(kInitialWidth, videoAspect_);
    // Bottom right of the screen the player is on, clear of the edges.
    QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        const int margin = 24;
        // right() + 1 is the exclusive edge: a 1920-wide area at x 0 and a 400-wide window give x
        // = 1920 − 24 − 400 = 1496.
        window_->setGeometry(QRect(available.right() + 1 - margin - size.width(),
                                   available.bottom() + 1 - margin - size.height(), size.width(),
                                   size.height()));
    } else {
        window_->resize(size);
    }
    window_->setTitle(title());
    isShowing_ = true;
    window_->show();
    window_->raise();
    Q_EMIT activeChanged(true);
    refreshPlaybackState();
}

void PiPController::stopPiP() {
    // Only closes the window; isShowing_ and activeChanged change in windowClosed, called from the
    // close event.
    if (isShowing_) window_->close();
}

void PiPController::close() {
    stopPiP();
}

void PiPController::windowClosed() {
    if (!isShowing_) return;
    isShowing_ = false;
    Q_EMIT activeChanged(false);
}

void PiPController::refreshPlaybackState() {
    const bool playing = model_ && !model_->isPaused();
    // Signals only when the playing state actually flips.
    if (playing == isPlaying_) return;
    isPlaying_ = playing;
    Q_EMIT playbackStateChanged();
}

void PiPController::play() {
    if (model_) model_->setPlaying(true);
}

void PiPController::pause() {
    if (model_) model_->setPlaying(false);
}

void PiPController::stop() {
    if (model_) model_->setPlaying(false);
}

void PiPController::skip(double seconds) {
    if (model_) model_->seekRelative(seconds);
}

bool PiPController::startMove() {
    return window_->startSystemMove();
}

bool PiPController::startResize() {
    return window_->startSystemResize(Qt::BottomEdge | Qt::RightEdge);
}

}  // namespace rillow
