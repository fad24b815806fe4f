#pragma once
// The windowed player: `rillow [--audio-device NAME] <magnet | .torrent file | media file or
// folder>` and `rillow --demo`.
//
// It opens the item as the headless player does (the same classification and messages, the
// user's stores and engine), then plays it in a player window with sound on the default audio
// device (or the one named). Failures the window cannot show yet (no controls draw the model's
// error) also go to the error output. It ends when the window closes, or on `stop` (SIGINT,
// SIGTERM), in order: the model shuts down (mpv silenced and destroyed off the main thread),
// then the stores are written and the engine stops.
//
// Threads: main thread, inside a QGuiApplication prepared with `prepareQuickGL`. Ownership: the
// caller owns the player; it owns the session, the QML engine, the model and the window.

#include "app/PlayerSession.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QQmlEngine;

namespace rillow {

class PlayerModel;
class PlayerWindowController;

struct WindowedOptions {
    QString input;
    // mpv's audio device; empty: the default one.
    QString audioDevice;
    // Remove the torrent (and its downloaded data) from the library at the end (the demo).
    bool removeTorrentAtEnd = false;
};

class WindowedPlayer : public QObject {
    Q_OBJECT

public:
    using Printer = std::function<void(const QString& line)>;

    explicit WindowedPlayer(WindowedOptions options, QObject* parent = nullptr);
    ~WindowedPlayer() override;

    // Opens the input and shows its window. False (after printing the message, `exitCode` set)
    // when the input cannot be opened; `finished` is then not emitted.
    bool start();
    // Closes the window, which ends the player; `finished` follows. Idempotent.
    void stop(const QString& reason);

    int exitCode() const { return exitCode_; }
    PlayerModel* model() const { return model_.get(); }
    PlayerWindowController* window() const { return window_.get(); }

Q_SIGNALS:
    void finished(int exitCode);

private:
    void reportFailure();
    void windowClosed();

    WindowedOptions options_;
    Printer printProgress_;
    Printer printFailure_;
    PlayerSession session_;
    std::unique_ptr<QQmlEngine> qml_;
    std::unique_ptr<PlayerModel> model_;
    std::unique_ptr<PlayerWindowController> window_;
    QString lastFailure_;
    bool stopping_ = false;
    int exitCode_ = 0;
};

}  // namespace rillow
