#pragma once
// The window service over Qt's windows (QWindow, and so every Qt Quick window): visibility,
// hiding, raising and activation, minimised state, frames and titles; the key window is Qt's
// focus window. Activation is a request to the window system (X11, Wayland), whose focus-stealing
// rules have the last word.
//
// Under X11, Qt reports a window's loss of the keyboard a moment late (it waits for a focus-in
// that may follow the focus-out). A window hidden while it had the keyboard and shown again at
// once can get that late report after its new showing, before the keyboard returns to it; it is
// the loss from the hiding, and no `windowDidResignKey` is reported for it. That report may even
// come after the keyboard's return, which Qt queues behind it.
//
// Threads: main thread, inside a QGuiApplication. Ownership: created by the application's entry
// before the application model, destroyed after it; it holds the windows weakly.

#include "platform/WindowService.h"

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWindow>

namespace rillow {

class QtWindowService : public WindowService, private QAbstractNativeEventFilter {
    Q_OBJECT

public:
    explicit QtWindowService(QObject* parent = nullptr);
    ~QtWindowService() override;

    bool isVisible(QObject* window) const override;
    void orderOut(QObject* window) override;
    void close(QObject* window) override;
    void makeKeyAndOrderFront(QObject* window) override;
    bool isMiniaturized(QObject* window) const override;
    void deminiaturize(QObject* window) override;
    QRect frame(QObject* window) const override;
    void setContentSize(QObject* window, QSize size) override;
    void setFrameTopLeftPoint(QObject* window, QPoint topLeft) override;
    void setTitle(QObject* window, const QString& title) override;
    QList<QObject*> windows() const override;
    void activateApplication() override;
    void watch(QObject* window) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusMoved(QWindow* now);
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    QPointer<QWindow> key_;
    // Whether the window system's own focus events are read (X11).
    bool readsX11Focus_ = false;
    // Shown again while Qt still named it the key window: its late loss from the hiding is not
    // reported; cleared once Qt reports the keyboard back in it, or X reports it gone again
    // after its return.
    QPointer<QWindow> refocusing_;
    // X has reported the keyboard back in `refocusing_`.
    bool keyboardBack_ = false;
};

}  // namespace rillow
