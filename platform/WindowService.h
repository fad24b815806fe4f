#pragma once
// What the application model asks of the desktop's windows: visibility, ordering out, making a
// window key, minimised windows, frames and titles, the application's window list and its
// activation, and three notices (a window closes, loses or gains the keyboard).
//
// Windows are named by their QObject (the real service takes QWindows; a test's fake takes plain
// objects), so the model holds them weakly (QPointer) and is tested without a display.
// Geometry is in the desktop's logical pixels, the origin at the top left of the screen.
//
// Threads: main thread only; no call blocks. The notices are emitted on the main thread, for
// every window the service sees, watched or not; `watch` asks the service to report a window's
// closing (the other notices need no watching).
// Ownership: the owner of the application model owns the service; it outlives the model.

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

namespace rillow {

class WindowService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool isVisible(QObject* window) const = 0;
    // Hides the window without closing it.
    virtual void orderOut(QObject* window) = 0;
    virtual void close(QObject* window) = 0;
    // Shows the window, raises it and gives it the keyboard.
    virtual void makeKeyAndOrderFront(QObject* window) = 0;
    virtual bool isMiniaturized(QObject* window) const = 0;
    virtual void deminiaturize(QObject* window) = 0;
    // The frame, decorations included; an empty rectangle for a window it does not know.
    virtual QRect frame(QObject* window) const = 0;
    virtual void setContentSize(QObject* window, QSize size) = 0;
    // Moves the window so that its frame's top-left corner is at `topLeft`.
    virtual void setFrameTopLeftPoint(QObject* window, QPoint topLeft) = 0;
    virtual void setTitle(QObject* window, const QString& title) = 0;
    // Every top-level window of the application, visible or not.
    virtual QList<QObject*> windows() const = 0;
    // Brings the application to the front, whichever application was active.
    virtual void activateApplication() = 0;
    // From now on `windowWillClose` is reported for `window`.
    virtual void watch(QObject* window) = 0;

Q_SIGNALS:
    void windowWillClose(QObject* window);
    void windowDidResignKey(QObject* window);
    void windowDidBecomeKey(QObject* window);
};

}  // namespace rillow
