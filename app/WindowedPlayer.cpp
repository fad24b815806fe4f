/*
 * Plays one input in a player window. `start` opens the input through the session, builds the
 * model and gives it its mpv options, then makes the QML engine and a window over that model;
 * showing the window starts the model. Both model failure signals lead to `reportFailure`, which
 * prints each new message once and sets the exit code to 1. Closing the window, whether the user
 * does it or `stop` does, reaches `windowClosed`. That method waits for the model's teardown
 * future without blocking, then drops the window and the model, finishes the session and emits
 * `finished`.
 */
#include "app/WindowedPlayer.h"

#include "app/HeadlessPlayback.h"
#include "platform/DisplayText.h"
#include "playback/ui/PlayerWindowController.h"

#include <QFutureWatcher>
#include <QQmlEngine>
#include <cstdio>

namespace rillow {

WindowedPlayer::WindowedPlayer(WindowedOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      printProgress_([](const QString& line) { printDisplayLine(stdout, line); }),
      printFailure_([](const QString& line) { printDisplayLine(stderr, line); }) {}

WindowedPlayer::~WindowedPlayer() {
    // The window goes first: it holds the model only by reference.
    window_.reset();
    if (model_) {
        model_->shutdown();
        // Blocks until the model's teardown future completes, so the session below is finished
        // only after the player is gone.
        model_->teardownFinished().waitForFinished();
    }
    model_.reset();
    session_.finish(false);
}

bool WindowedPlayer::start() {
    if (const auto failure = session_.open(options_.input)) {
        printFailure_(*failure);
        exitCode_ = 1;
        return false;
    }
    model_ = session_.makePlayer();
    // Without a sound device the picture still plays.
    QList<std::pair<QString, QString>> mpvOptions{
        {QStringLiteral("audio-fallback-to-null"), QStringLiteral("yes")}};
    if (!options_.audioDevice.isEmpty())
        mpvOptions.append({QStringLiteral("audio-device"), options_.audioDevice});
    model_->setExtraMPVOptions(mpvOptions);
    for (const auto signal :
         {&PlayerModel::errorMessageChanged, &PlayerModel::noPlayableMediaChanged})
        connect(model_.get(), signal, this, &WindowedPlayer::reportFailure);

    qml_ = std::make_unique<QQmlEngine>();
    window_ = std::make_unique<PlayerWindowController>(*model_, *qml_);
    // Queued, so `windowClosed` runs only after the window's own close handling has returned.
    connect(window_.get(), &PlayerWindowController::closed, this, &WindowedPlayer::windowClosed,
            Qt::QueuedConnection);
    printProgress_(session_.playingLine());
    window_->show();  // the surface starts the model
    return true;
}

void WindowedPlayer::reportFailure() {
    QString failure = model_->errorMessageText();
    if (failure.isEmpty() && model_->noPlayableMedia())
        failure = HeadlessPlayback::noPlayableMediaText;
    // Both signals come here, so a message that comes again unchanged is printed only once.
    if (failure.isEmpty() || failure == lastFailure_) return;
    lastFailure_ = failure;
    exitCode_ = 1;
    printFailure_(failure);
}

void WindowedPlayer::stop(const QString& reason) {
    if (stopping_) return;
    stopping_ = true;
    printProgress_(QStringLiteral("Rillow: stopping (%1)").arg(reason));
    if (window_) window_->window()->close();  // `closed` follows
}

void WindowedPlayer::windowClosed() {
    // Set here as well, so a later `stop` does nothing when the user closed the window directly.
    stopping_ = true;
    // The model has shut down with the window; mpv goes on a background task.
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        window_.reset();
        model_.reset();
        session_.finish(options_.removeTorrentAtEnd);
        printProgress_(QStringLiteral("Rillow: stopped"));
        Q_EMIT finished(exitCode_);
    });
    watcher->setFuture(model_->teardownFinished());
}

}  // namespace rillow
