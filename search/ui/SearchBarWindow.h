#pragma once
// The search bar's window: a frameless Qt Quick window showing the search bar view over its
// state, placed near the top of the screen under the pointer, growing downwards with its top edge
// fixed.
//
// Translucent where a compositor draws it (Wayland, or X11 with a compositing manager): the
// view paints the capsule and the side buttons on a clear background. Without one, the window
// is opaque and shaped to the capsule and the buttons, so it still looks like a rounded panel.
//
// Threads: main thread. Ownership: the caller owns the controller, the state (which must outlive
// it) and the QML engine; the controller owns the window.

#include "search/SearchBarState.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QRegion>

class QQmlEngine;
class QScreen;

namespace rillow {

class SearchBarWindow : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool translucent READ translucent CONSTANT)
    Q_PROPERTY(
        bool commandMenuAvailable READ commandMenuAvailable NOTIFY commandMenuAvailableChanged)

public:
    static constexpr int kWidth = 680;

    SearchBarWindow(SearchBarState& state, QQmlEngine& engine, QObject* parent = nullptr);
    ~SearchBarWindow() override;

    QQuickWindow* window() const { return window_; }
    SearchBarState& state() const { return state_; }
    bool translucent() const { return translucent_; }

    // Shows the window, raises it and gives it the keyboard. The window is placed on the screen
    // under the pointer when it is made, and again on its first showing (by any caller) if the
    // pointer has moved to another screen since.
    void show();

    // The window's top-left corner on a screen: horizontally centred, its top edge at
    // 0.2664 of the screen's height less 36 points below the screen's top, but never above the
    // available area (panels, docks).
    static QPoint initialTopLeft(const QRect& screen, const QRect& available);
    // New height, the top-left corner kept where it was (the window grows downwards).
    static void resizeKeepingTop(QWindow* window, int height);
    // Whether a compositor blends this application's windows with what lies below.
    static bool compositorAvailable();

    // Called by the view whenever its opaque shapes change (only used without a compositor).
    Q_INVOKABLE void setShape(const QRectF& capsule, qreal radius, const QList<QRectF>& circles);

    // The application's commands: with a menu available, the view shows its button and offers
    // the menu as its context menu. The menu is the application's to show, in a window of its
    // own (this window is only as high as the capsule): the view asks for it at a point on the
    // screen, where the menu's top-left corner goes.
    bool commandMenuAvailable() const { return commandMenuAvailable_; }
    void setCommandMenuAvailable(bool available);
    Q_INVOKABLE void requestCommandMenu(QPointF globalTopLeft);

Q_SIGNALS:
    void commandMenuAvailableChanged();
    void commandMenuRequested(QPoint globalTopLeft);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static QScreen* screenUnderPointer();
    void placeOn(QScreen* screen);

    SearchBarState& state_;
    QPointer<QQuickWindow> window_;
    bool translucent_ = false;
    bool shown_ = false;
    bool commandMenuAvailable_ = false;
};

}  // namespace rillow
