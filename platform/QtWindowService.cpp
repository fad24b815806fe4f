#include "platform/QtWindowService.h"

#include <QEvent>
#include <QGuiApplication>

namespace rillow {

namespace {

QWindow* asWindow(QObject* window) {
    return qobject_cast<QWindow*>(window);
}

}  // namespace

QtWindowService::QtWindowService(QObject* parent)
    : WindowService(parent), key_(QGuiApplication::focusWindow()) {
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &QtWindowService::focusMoved);
}

void QtWindowService::focusMoved(QWindow* now) {
    QPointer<QWindow> before = std::exchange(key_, now);
    if (before && before != now) Q_EMIT windowDidResignKey(before);
    if (now && before != now) Q_EMIT windowDidBecomeKey(now);
}

bool QtWindowService::isVisible(QObject* window) const {
    const QWindow* w = asWindow(window);
    return w && w->isVisible();
}

void QtWindowService::orderOut(QObject* window) {
    if (QWindow* w = asWindow(window)) w->hide();
}

void QtWindowService::close(QObject* window) {
    if (QWindow* w = asWindow(window)) w->close();
}

void QtWindowService::makeKeyAndOrderFront(QObject* window) {
    QWindow* w = asWindow(window);
    if (!w) return;
    if (w->windowStates() & Qt::WindowMinimized)
        w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
    w->requestActivate();
}

bool QtWindowService::isMiniaturized(QObject* window) const {
    const QWindow* w = asWindow(window);
    return w && (w->windowStates() & Qt::WindowMinimized);
}

void QtWindowService::deminiaturize(QObject* window) {
    QWindow* w = asWindow(window);
    if (!w) return;
    w->setWindowStates(w->windowStates() & ~Qt::WindowMinimized);
    if (w->isVisible()) w->showNormal();
}

QRect QtWindowService::frame(QObject* window) const {
    const QWindow* w = asWindow(window);
    return w ? w->frameGeometry() : QRect();
}

void QtWindowService::setContentSize(QObject* window, QSize size) {
    if (QWindow* w = asWindow(window)) w->resize(size);
}

void QtWindowService::setFrameTopLeftPoint(QObject* window, QPoint topLeft) {
    if (QWindow* w = asWindow(window)) w->setFramePosition(topLeft);
}

void QtWindowService::setTitle(QObject* window, const QString& title) {
    if (QWindow* w = asWindow(window)) w->setTitle(title);
}

QList<QObject*> QtWindowService::windows() const {
    QList<QObject*> list;
    for (QWindow* w : QGuiApplication::topLevelWindows()) list.append(w);
    return list;
}

void QtWindowService::activateApplication() {
    // The application comes forward with its key window (or its first visible one).
    QWindow* target = key_ ? key_.data() : nullptr;
    if (!target)
        for (QWindow* w : QGuiApplication::topLevelWindows())
            if (w->isVisible()) {
                target = w;
                break;
            }
    if (!target) return;
    target->raise();
    target->requestActivate();
}

void QtWindowService::watch(QObject* window) {
    QWindow* w = asWindow(window);
    if (!w) return;
    w->removeEventFilter(this);
    w->installEventFilter(this);
}

bool QtWindowService::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) Q_EMIT windowWillClose(watched);
    return false;
}

}  // namespace rillow
