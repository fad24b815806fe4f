#pragma once
// When the player's controls (title line, control bar, playlist button) and the pointer show.
//
// Three actions drive it:
// - show: the controls appear, the pointer is unhidden, a pending hide is cancelled;
// - poke: show, then hide controls and pointer together `autoHideDelay` later unless something
//   shows or pokes first;
// - hide now: cancel the pending hide, hide the controls, unhide the pointer.
// The view reports what the viewer does: the pointer moving over the video pokes, leaving it
// hides now; entering the playlist (its button or panel) shows, leaving it pokes; starting to
// work a control shows, finishing pokes; a menu opening shows, closing pokes.
// While something holds the controls up (a menu of the window is open, a control is being
// worked, the pointer rests on the playlist) a poke only shows and no hide is armed, and "hide
// now" does nothing, so the controls stay however long that lasts (a drag may carry the pointer
// out of the window; the pointer may enter the playlist before it is reported leaving the video).
//
// Threads: main thread. Ownership: owns its timer; the view owns this object (QML creates it).
// The timer is injectable so that tests drive the delay instead of waiting it out.

#include <QObject>
#include <QSet>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>

namespace rillow {

// The one-shot timer behind the automatic hide. Main thread.
class ChromeTimer {
public:
    virtual ~ChromeTimer() = default;
    // Arms the timer, replacing any earlier arming: `fire` runs once, `delay` from now, unless
    // cancelled or re-armed first.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

class ChromeVisibility : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool chromeVisible READ chromeVisible NOTIFY chromeVisibleChanged)
    Q_PROPERTY(bool pointerHidden READ pointerHidden NOTIFY pointerHiddenChanged)
    Q_PROPERTY(bool menuIsOpen READ menuIsOpen NOTIFY menuIsOpenChanged)
    // A hide is armed.
    Q_PROPERTY(bool hidePending READ hidePending NOTIFY hidePendingChanged)
    Q_PROPERTY(
        int autoHideDelay READ autoHideDelay WRITE setAutoHideDelay NOTIFY autoHideDelayChanged)

public:
    static constexpr std::chrono::milliseconds kDefaultAutoHideDelay{2500};

    explicit ChromeVisibility(QObject* parent = nullptr);
    ~ChromeVisibility() override;

    bool chromeVisible() const { return chromeVisible_; }
    bool pointerHidden() const { return pointerHidden_; }
    bool menuIsOpen() const { return !openMenus_.isEmpty(); }
    bool hidePending() const { return hidePending_; }
    // Milliseconds.
    int autoHideDelay() const { return static_cast<int>(autoHideDelay_.count()); }
    void setAutoHideDelay(int milliseconds);

    // Replaces the timer (tests give a manual one); a pending hide is re-armed on the new timer.
    void setTimer(std::unique_ptr<ChromeTimer> timer);

    // The three actions.
    Q_INVOKABLE void show();
    Q_INVOKABLE void poke();
    Q_INVOKABLE void hideNow();

    // What the view reports.
    Q_INVOKABLE void appeared() { poke(); }
    // Cancels the pending hide and unhides the pointer.
    Q_INVOKABLE void disappeared();
    Q_INVOKABLE void pointerMoved() { poke(); }
    Q_INVOKABLE void pointerLeft() { hideNow(); }
    // `area` names a part of the playlist (button, panel) the pointer entered or left.
    Q_INVOKABLE void setPlaylistHovered(const QString& area, bool hovered);
    // `control` names a control the viewer started (true) or finished (false) working.
    Q_INVOKABLE void setInteracting(const QString& control, bool active);
    // `menu` names a menu of the window that opened (true) or closed (false).
    Q_INVOKABLE void setMenuOpen(const QString& menu, bool open);

Q_SIGNALS:
    void chromeVisibleChanged();
    void pointerHiddenChanged();
    void menuIsOpenChanged();
    void hidePendingChanged();
    void autoHideDelayChanged();
    // The controls appeared (true) or hid (false); the model's owner is told.
    void visibilityChanged(bool visible);

private:
    bool heldUp() const;
    void setChromeVisible(bool visible);
    void setPointerHidden(bool hidden);
    void arm();
    void cancel();
    void fire();

    std::unique_ptr<ChromeTimer> timer_;
    std::chrono::milliseconds autoHideDelay_ = kDefaultAutoHideDelay;
    bool chromeVisible_ = true;
    bool pointerHidden_ = false;
    bool hidePending_ = false;
    QSet<QString> openMenus_;
    QSet<QString> interactions_;
    QSet<QString> playlistAreas_;
};

}  // namespace rillow
