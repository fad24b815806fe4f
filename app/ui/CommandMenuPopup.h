#pragma once
// The command menu in a popup window of its own, for windows too small to hold it (the search
// bar's window is as high as its capsule and shaped to it).
//
// The popup never takes the keyboard focus: the window that asked keeps it, so the search bar,
// which hides when it loses the focus, stays. While the menu is open it takes the pointer, so
// that a click anywhere else (another Rillow window, another application, the desktop) closes it
// without doing anything more, and it reads the keys that reach any Rillow window: Escape closes
// it, Up and Down move the highlight, Return runs the highlighted command. Choosing a command
// closes the menu before the command runs. The menu also closes when the window that asked for
// it hides.
//
// Main thread only; nothing blocks. Ownership: the shell owns this; it owns its window. The QML
// engine and the command menu must outlive it.

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QQuickWindow>

class QKeyEvent;
class QQmlEngine;

namespace rillow {

class CommandMenu;

class CommandMenuPopup : public QObject {
    Q_OBJECT

public:
    CommandMenuPopup(QQmlEngine& engine, CommandMenu& commands, QObject* parent = nullptr);
    ~CommandMenuPopup() override;

    // Opens the menu with its top-left corner at `globalTopLeft` (moved to stay on that point's
    // screen), for `owner` (may be null), or moves it there when it is open already.
    void popup(QPoint globalTopLeft, QWindow* owner = nullptr);
    void close();

    bool isOpen() const { return window_ && window_->isVisible(); }
    // Null until the menu first opens (or when its QML failed to load).
    QQuickWindow* window() const { return qobject_cast<QQuickWindow*>(window_.data()); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    void choose(const QString& command);

private:
    bool create();
    bool handleKey(const QKeyEvent& key);

    QQmlEngine& engine_;
    CommandMenu& commands_;
    // Held as a QWindow: its destructor still sends events when it is no more than that, and the
    // filter compares against it then.
    QPointer<QWindow> window_;
    QPointer<QWindow> owner_;
    QMetaObject::Connection ownerHidden_;
    bool grabbed_ = false;
    bool pressedOutside_ = false;
};

}  // namespace rillow
