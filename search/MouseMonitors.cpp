/*
 * PointerTracker feeds window mouse moves and, while polling, cursor samples into observe, which
 * records the position and emits moved. MouseMonitors listens to moved only between arm and disarm
 * and measures each move against its anchor using clock_. Its single-shot timer only announces the
 * end of the grace period; inGracePeriod itself is always computed from the clock.
 */
#include "search/MouseMonitors.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QWindow>
#include <cmath>

namespace rillow {

PointerTracker::PointerTracker(QObject* parent) : QObject(parent) {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
    poll_.setInterval(kPollIntervalMs);
    connect(&poll_, &QTimer::timeout, this, &PointerTracker::sample);
}

PointerTracker::~PointerTracker() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

QPointF PointerTracker::position() const {
    // QCursor needs a GUI application, so under a core-only one with nothing observed yet the
    // origin is returned.
    if (last_) return *last_;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return QCursor::pos();
    return {};
}

void PointerTracker::setPolling(bool on) {
    if (on == poll_.isActive()) return;
    // Starting reseeds the last sample with the current cursor, so the first tick reports only
    // movement made since polling began.
    lastSampled_.reset();
    if (on && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        lastSampled_ = QPointF(QCursor::pos());
        poll_.start();
    } else {
        poll_.stop();
    }
}

void PointerTracker::observe(QPointF globalPosition) {
    last_ = globalPosition;
    Q_EMIT moved(globalPosition);
}

void PointerTracker::sample() {
    const QPointF now = QCursor::pos();
    if (lastSampled_ && *lastSampled_ == now) return;
    lastSampled_ = now;
    observe(now);
}

bool PointerTracker::eventFilter(QObject* watched, QEvent* event) {
    // Items see the same event after their window; one look per event is enough.
    if (event->type() == QEvent::MouseMove && watched->isWindowType())
        observe(static_cast<QMouseEvent*>(event)->globalPosition());
    // Returning false lets every event continue on to its receiver.
    return false;
}

MouseMonitors::MouseMonitors(PointerTracker& pointer, QObject* parent)
    : QObject(parent), pointer_(pointer) {
    monotonic_.start();
    clock_ = [this] { return monotonic_.elapsed(); };
    graceEnd_.setSingleShot(true);
    connect(&graceEnd_, &QTimer::timeout, this, &MouseMonitors::inGracePeriodChanged);
}

bool MouseMonitors::inGracePeriod() const {
    // Reading clock_ instead of the timer lets a replaced clock decide the period.
    return armed_ && clock_() - armedAt_ < kGracePeriodMs;
}

void MouseMonitors::arm(std::function<void()> callback) {
    if (armed_) return;
    callback_ = std::move(callback);
    anchor_ = pointer_.position();
    armedAt_ = clock_();
    armed_ = true;
    link_ = connect(&pointer_, &PointerTracker::moved, this, &MouseMonitors::onMoved);
    graceEnd_.start(kGracePeriodMs);
    if (fired_) {
        fired_ = false;
        Q_EMIT firedChanged();
    }
    Q_EMIT armedChanged();
    Q_EMIT inGracePeriodChanged();
}

void MouseMonitors::disarm() {
    if (!armed_) return;
    disconnect(link_);
    graceEnd_.stop();
    armed_ = false;
    Q_EMIT armedChanged();
    Q_EMIT inGracePeriodChanged();
}

void MouseMonitors::onMoved(QPointF position) {
    if (!armed_ || fired_) return;
    // E.g. armed at 1000 ms, a move at 1300 ms only re-anchors, while one at 1400 ms is measured.
    if (clock_() - armedAt_ < kGracePeriodMs) {
        anchor_ = position;
        return;
    }
    const QPointF delta = position - anchor_;
    // Euclidean distance: a move of (6, 6) is about 8.49 points and fires; (5, 6) is about 7.81
    // and does not.
    if (std::hypot(delta.x(), delta.y()) < kThreshold) return;
    fired_ = true;
    // The callback may arm again; take it before disarming.
    std::function<void()> callback = std::move(callback_);
    disarm();
    Q_EMIT firedChanged();
    if (callback) callback();
}

}  // namespace rillow
