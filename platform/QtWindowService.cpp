#include "platform/QtWindowService.h"

#include "platform/Log.h"

#include <xcb/xcb.h>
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
    readsX11Focus_ = QGuiApplication::platformName() == QLatin1String("xcb");
    if (readsX11Focus_) qGuiApp->installNativeEventFilter(this);
}

QtWindowService::~QtWindowService() {
    if (readsX11Focus_ && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

void QtWindowService::focusMoved(QWindow* now) {
    QPointer<QWindow> before = std::exchange(key_, now);
    if (now && now == refocusing_) refocusing_.clear();
    const bool lateLossFromHiding = before && before == refocusing_;
    if (lateLossFromHiding && before != now)
        logDebug(QStringLiteral("\"%1\" lost the keyboard by hiding, reported after its showing")
                     .arg(before->title()));
    else if (before && before != now)
        Q_EMIT windowDidResignKey(before);
    if (now && before != now) Q_EMIT windowDidBecomeKey(now);
}

bool QtWindowService::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    // The keyboard is back in a window shown again: Qt may report nothing (to Qt it never left),
    // so from here on its losses count again.
    if (!refocusing_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & ~0x80) != XCB_FOCUS_IN) return false;
    const auto* focusIn = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    // As Qt does, a focus-in that only follows the pointer is not the keyboard's.
    if (focusIn->detail != XCB_NOTIFY_DETAIL_POINTER && focusIn->event == refocusing_->winId())
        refocusing_.clear();
    return false;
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
    if (readsX11Focus_ && !w->isVisible() && key_ == w) refocusing_ = w;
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
