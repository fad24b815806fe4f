#pragma once
// The window service over Qt's windows (QWindow, and so every Qt Quick window): visibility,
// hiding, raising and activation, minimised state, frames and titles; the key window is Qt's
// focus window. Activation is a request to the window system (X11, Wayland), whose focus-stealing
// rules have the last word.
//
// Threads: main thread, inside a QGuiApplication. Ownership: created by the application's entry
// before the application model, destroyed after it; it holds the windows weakly.

#include "platform/WindowService.h"

#include <QPointer>
#include <QWindow>

namespace rillow {

class QtWindowService : public WindowService {
    Q_OBJECT

public:
    explicit QtWindowService(QObject* parent = nullptr);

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

    QPointer<QWindow> key_;
};

}  // namespace rillow
