#pragma once
// What the application model needs of one player window, and the factory that makes them: the
// desktop's player window (over the player window controller) in the application, a window-less
// player in the headless runner, a recording fake in tests.
//
// Threads: main thread only. Ownership: the application model owns each player model and its
// window; the model outlives the window. A window starts its model itself once it is shown (its
// video surface is ready then); it shuts the model down when it closes, then emits `closed`, and
// the application model lets go of both on a later turn of the event loop.

#include <QList>
#include <QObject>
#include <memory>

namespace rillow {

class MessageBanner;
class PlayerModel;

class PlayerWindow : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The player window itself, as the window service names it; null for a window-less player.
    virtual QObject* window() const = 0;
    // The player window and its Picture in Picture window (the ones that exist).
    virtual QList<QObject*> windows() const = 0;
    // Whether Picture in Picture is showing.
    virtual bool isPiPActive() const = 0;
    virtual void endPiP() = 0;
    // Shows the window for the first time; the model starts once it can draw.
    virtual void show() = 0;
    // Makes the window key and orders it front.
    virtual void bringToFront() = 0;
    // Closes the window as its close button would: the model shuts down, `closed` follows.
    virtual void close() = 0;
    // The banner this window shows over its content, or none; the window does not own it.
    virtual void setBanner(MessageBanner* banner) = 0;

Q_SIGNALS:
    // After the window closed and its model shut down.
    void closed();
    // Picture in Picture started (true) or ended (false).
    void pipActiveChanged(bool active);
};

class PlayerWindowFactory {
public:
    virtual ~PlayerWindowFactory() = default;
    // The window of a new player (not shown yet); the model is not started yet either, so the
    // factory may still configure it.
    virtual std::unique_ptr<PlayerWindow> create(PlayerModel& model) = 0;
};

}  // namespace rillow
