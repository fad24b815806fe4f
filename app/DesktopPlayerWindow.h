#pragma once
// The desktop's player windows for the application model: each is the player window controller
// of playback/ui (the window, the video surface, the controls, Picture in Picture) seen through
// the model's player window interface.
//
// Threads: main thread, inside a QGuiApplication prepared with `prepareQuickGL`. Ownership: the
// application model owns each window (and the player model, which outlives it); a window owns
// its controller. The factory's QML engine outlives every window it made.

#include "app/PlayerWindow.h"

#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QString>
#include <memory>
#include <utility>

class QQmlEngine;

namespace rillow {

class PlayerWindowController;

class DesktopPlayerWindow : public PlayerWindow {
    Q_OBJECT

public:
    DesktopPlayerWindow(PlayerModel& model, QQmlEngine& engine);
    ~DesktopPlayerWindow() override;

    QObject* window() const override;
    QList<QObject*> windows() const override;
    bool isPiPActive() const override;
    void endPiP() override;
    void show() override;
    void bringToFront() override;
    void close() override;
    void setBanner(MessageBanner* banner) override;

    PlayerWindowController& controller() const { return *controller_; }

    // The banner drawn over the window's content, once one was given (for tests).
    QQuickItem* bannerItem() const { return bannerItem_; }

private:
    QQmlEngine& engine_;
    std::unique_ptr<PlayerWindowController> controller_;
    // A child of the window's content item, which owns it.
    QPointer<QQuickItem> bannerItem_;
};

class DesktopPlayerWindows : public PlayerWindowFactory {
public:
    // `mpvOptions` follow mpv's fixed options in every player (an audio device, for example).
    explicit DesktopPlayerWindows(QQmlEngine& engine,
                                  QList<std::pair<QString, QString>> mpvOptions = {})
        : engine_(engine), mpvOptions_(std::move(mpvOptions)) {}

    std::unique_ptr<PlayerWindow> create(PlayerModel& model) override;

private:
    QQmlEngine& engine_;
    QList<std::pair<QString, QString>> mpvOptions_;
};

}  // namespace rillow
