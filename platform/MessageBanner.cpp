/*
 * Keeps the banner's text and visibility: a single-shot timer hides it displayMs after the latest
 * show, and dismiss stops that timer before hiding.
 */
#include "platform/MessageBanner.h"

namespace rillow {

MessageBanner::MessageBanner(int displayMs, QObject* parent) : QObject(parent) {
    expiry_.setSingleShot(true);
    expiry_.setInterval(displayMs);
    connect(&expiry_, &QTimer::timeout, this, [this] { setVisible(false); });
}

void MessageBanner::show(const QString& text) {
    if (text_ != text) {
        text_ = text;
        Q_EMIT textChanged();
    }
    setVisible(true);
    // Restarting an active timer resets its countdown, so a repeated show extends the display.
    expiry_.start();
    Q_EMIT shown();
}

void MessageBanner::dismiss() {
    expiry_.stop();
    setVisible(false);
}

void MessageBanner::setVisible(bool visible) {
    if (visible_ == visible) return;
    visible_ = visible;
    Q_EMIT visibleChanged();
}

}  // namespace rillow
