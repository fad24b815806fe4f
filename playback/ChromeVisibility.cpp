/*
 * Shows and hides playback chrome and the pointer with a replaceable one-shot timer. Open menus,
 * active controls and hovered playlist areas, each kept as a set of names, hold the chrome
 * visible. Releasing any of them pokes, and the auto-hide delay starts only once none is left.
 * When the timer fires, chrome and pointer both hide, while hideNow hides only the chrome.
 * hidePending_ follows whether the timer is armed; arm, cancel and fire are its only setters.
 */
#include "playback/ChromeVisibility.h"

#include <QTimer>
#include <utility>

namespace rillow {

namespace {

class QtChromeTimer : public ChromeTimer {
public:
    QtChromeTimer() {
        timer_.setSingleShot(true);
        // A coarse timer may fire up to 5 % early; the delay is a promise to the viewer.
        timer_.setTimerType(Qt::PreciseTimer);
    }

    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        // Drops the previous callback, so a restart fires only the newest one, after the full
        // delay.
        timer_.disconnect();
        QObject::connect(&timer_, &QTimer::timeout, std::move(fire));
        timer_.start(delay);
    }

    void cancel() override {
        timer_.stop();
        timer_.disconnect();
    }

private:
    QTimer timer_;
};

}  // namespace

ChromeVisibility::ChromeVisibility(QObject* parent)
    : QObject(parent), timer_(std::make_unique<QtChromeTimer>()) {}

ChromeVisibility::~ChromeVisibility() {
    timer_->cancel();
}

void ChromeVisibility::setAutoHideDelay(int milliseconds) {
    // Negative delays clamp to zero; a running timer keeps its old delay until armed again.
    const std::chrono::milliseconds delay(std::max(milliseconds, 0));
    if (delay == autoHideDelay_) return;
    autoHideDelay_ = delay;
    Q_EMIT autoHideDelayChanged();
}

void ChromeVisibility::setTimer(std::unique_ptr<ChromeTimer> timer) {
    timer_->cancel();
    timer_ = std::move(timer);
    // A pending hide restarts on the new timer with the full delay.
    if (hidePending_) arm();
}

bool ChromeVisibility::heldUp() const {
    return !openMenus_.isEmpty() || !interactions_.isEmpty() || !playlistAreas_.isEmpty();
}

void ChromeVisibility::show() {
    setChromeVisible(true);
    setPointerHidden(false);
    cancel();
}

void ChromeVisibility::poke() {
    show();
    if (!heldUp()) arm();
}

void ChromeVisibility::hideNow() {
    // Refuses while held; unlike fire it leaves the pointer shown.
    if (heldUp()) return;
    cancel();
    setChromeVisible(false);
    setPointerHidden(false);
}

void ChromeVisibility::disappeared() {
    cancel();
    setPointerHidden(false);
}

void ChromeVisibility::setPlaylistHovered(const QString& area, bool hovered) {
    if (hovered) {
        playlistAreas_.insert(area);
        show();
    } else if (playlistAreas_.remove(area)) {
        poke();
    }
}

void ChromeVisibility::setInteracting(const QString& control, bool active) {
    if (active) {
        interactions_.insert(control);
        show();
    } else if (interactions_.remove(control)) {
        poke();
    }
}

void ChromeVisibility::setMenuOpen(const QString& menu, bool open) {
    // menuIsOpenChanged is emitted only when the state differs before an insert or after a
    // removal.
    const bool wasOpen = menuIsOpen();
    if (open) {
        openMenus_.insert(menu);
        if (!wasOpen) Q_EMIT menuIsOpenChanged();
        show();
    } else if (openMenus_.remove(menu)) {
        if (!menuIsOpen()) Q_EMIT menuIsOpenChanged();
        poke();
    }
}

void ChromeVisibility::setChromeVisible(bool visible) {
    if (visible == chromeVisible_) return;
    chromeVisible_ = visible;
    Q_EMIT chromeVisibleChanged();
    Q_EMIT visibilityChanged(visible);
}

void ChromeVisibility::setPointerHidden(bool hidden) {
    if (hidden == pointerHidden_) return;
    pointerHidden_ = hidden;
    Q_EMIT pointerHiddenChanged();
}

void ChromeVisibility::arm() {
    timer_->start(autoHideDelay_, [this] { fire(); });
    // Re-arming restarts the delay but emits only when the flag turns true.
    if (!std::exchange(hidePending_, true)) Q_EMIT hidePendingChanged();
}

void ChromeVisibility::cancel() {
    timer_->cancel();
    if (std::exchange(hidePending_, false)) Q_EMIT hidePendingChanged();
}

void ChromeVisibility::fire() {
    if (std::exchange(hidePending_, false)) Q_EMIT hidePendingChanged();
    setChromeVisible(false);
    setPointerHidden(true);
}

}  // namespace rillow
