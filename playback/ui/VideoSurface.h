#pragma once
// VideoSurface: the video of a player window and what the viewer does to it.
//
// It shows the renderer's frames (VideoFrameView) and starts its player model with its frame
// sink as the display once it is in a window (the model is started once, by the first surface
// it is given to). Input, with the usual keys of this platform:
// - a click toggles pause; a double-click toggles full screen and leaves pause as it was (its
//   first click toggles, its second toggles back);
// - a press that moves `kDragThreshold` pixels or more (straight-line distance, screen
//   coordinates) before its release moves the window through the window manager and is no
//   click; less than that it is still a click (not in full screen: there it stays a click);
// - space toggles pause, left and right arrows seek by ∓5 s, down and up arrows change the
//   volume by ∓5; other keys pass on;
// - a right press asks for the context menu (`contextMenuRequested`); its entries come from
//   `menuEntries` and come back through `trigger`.
//
// Threads: main thread (a QQuickItem). Ownership: the model is not owned; the item forgets it
// when it is destroyed.

#include "playback/PlayerModel.h"
#include "playback/ui/VideoFrameView.h"

#include <QPointF>
#include <QPointer>
#include <QVariantList>

namespace rillow {

class VideoSurface : public VideoFrameView {
    Q_OBJECT
    Q_PROPERTY(rillow::PlayerModel* model READ model WRITE setModel NOTIFY modelChanged)

public:
    static constexpr double kSeekStep = 5.0;
    static constexpr double kVolumeStep = 5.0;
    static constexpr double kDragThreshold = 3.0;

    // What the context menu's entries do.
    enum class Action { keepOnTop, fitAspectRatio, lockAspectRatio, favorite, pictureInPicture };
    Q_ENUM(Action)

    // One entry of the context menu; a separator has no text.
    struct MenuEntry {
        QString text;
        Action action = Action::keepOnTop;
        bool isCheckable = false;
        bool isChecked = false;
        bool isSeparator = false;
        bool operator==(const MenuEntry&) const = default;
    };
    // The menu for these states, top to bottom.
    static QList<MenuEntry> menuFor(bool keptOnTop, bool aspectLocked, bool favorite);

    explicit VideoSurface(QQuickItem* parent = nullptr);

    PlayerModel* model() const { return model_; }
    void setModel(PlayerModel* model);

    // The menu for the model's current state, as a list of maps (text, action, checkable,
    // checked, separator) for a view to draw. Built anew every time it is asked for.
    Q_INVOKABLE QVariantList menuEntries() const;
    Q_INVOKABLE void trigger(rillow::VideoSurface::Action action);

Q_SIGNALS:
    void modelChanged();
    // A right press at `position` (item coordinates).
    void contextMenuRequested(QPointF position);
    // A press moved far enough to move the window; `systemMove` tells whether the window manager
    // took the move over.
    void windowDragStarted(bool systemMove);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void startModelWhenReady();
    void press(QMouseEvent* event, int clickCount);

    QPointer<PlayerModel> model_;
    QPointF dragMouseStart_;
    bool didDragWindow_ = false;
    bool isPressed_ = false;
    int clickCount_ = 0;
};

}  // namespace rillow
