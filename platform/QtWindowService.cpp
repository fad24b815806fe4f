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
    // Qt queues what it makes of X's events and delivers it later: the late loss may already be
    // queued when the keyboard's return is read here. So the return alone does not end the wait;
    // the first loss X reports after it does (from then on Qt's losses are real ones), and so does
    // Qt's own report of the return (in `focusMoved`).
    if (!refocusing_ || eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const auto type = event->response_type & ~0x80;
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) return false;
    // Focus-in and focus-out events share their layout.
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    // As Qt does, an event that only follows the pointer is not the keyboard's.
    if (focus->detail == XCB_NOTIFY_DETAIL_POINTER || focus->event != refocusing_->winId())
        return false;
    if (type == XCB_FOCUS_IN)
        keyboardBack_ = true;
    else if (keyboardBack_)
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
    if (readsX11Focus_ && !w->isVisible() && key_ == w) {
        refocusing_ = w;
        keyboardBack_ = false;
    }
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
