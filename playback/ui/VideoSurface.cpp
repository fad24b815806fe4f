/*
 * Turns mouse and key input into calls on the player model, builds the context menu from the
 * model's state, and starts the model rendering into this item's frame sink. A press records its
 * click count and screen position. A later move past kDragThreshold hands the window to the window
 * manager, and that press's release then does nothing. Otherwise the release acts on the recorded
 * count.
 */
#include "playback/ui/VideoSurface.h"

#include "playback/ui/QuickGL.h"

#include <QKeyEvent>
#include <QLineF>
#include <QMouseEvent>
#include <QQuickWindow>

namespace rillow {

QList<VideoSurface::MenuEntry> VideoSurface::menuFor(bool keptOnTop, bool aspectLocked,
                                                     bool favorite) {
    // Separators carry keepOnTop only as a placeholder, so only isSeparator tells them apart from
    // the real Keep on Top entry.
    return {
        {QStringLiteral("Keep on Top"), Action::keepOnTop, true, keptOnTop, false},
        {QStringLiteral("Fit to Aspect Ratio"), Action::fitAspectRatio, false, false, false},
        {QStringLiteral("Lock Aspect Ratio"), Action::lockAspectRatio, true, aspectLocked, false},
        {QString(), Action::keepOnTop, false, false, true},
        {favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"),
         Action::favorite, false, false, false},
        {QString(), Action::keepOnTop, false, false, true},
        {QStringLiteral("Picture in Picture"), Action::pictureInPicture, false, false, false},
    };
}

VideoSurface::VideoSurface(QQuickItem* parent) : VideoFrameView(parent) {
    // Right presses must be accepted here so that press can turn them into context-menu requests.
    setAcceptedMouseButtons(Qt::LeftButton | Qt::RightButton);
    setFlag(ItemAcceptsInputMethod, false);
    setActiveFocusOnTab(true);
}

void VideoSurface::setModel(PlayerModel* model) {
    // Setting the same model again emits nothing and does not retry the start.
    if (model == model_) return;
    model_ = model;
    Q_EMIT modelChanged();
    // Without a window this does nothing yet; itemChange retries on ItemSceneChange.
    startModelWhenReady();
}

void VideoSurface::itemChange(ItemChange change, const ItemChangeData& value) {
    VideoFrameView::itemChange(change, value);
    if (change == ItemSceneChange) startModelWhenReady();
}

void VideoSurface::startModelWhenReady() {
    // The model renders into this surface from its start on; it starts once, whoever asks.
    if (model_ && window()) model_->start(sink(), rendererShareContext());
}

QVariantList VideoSurface::menuEntries() const {
    QVariantList entries;
    // With no model every flag is false: all entries are unchecked and the entry reads Add to
    // Favorites.
    const bool favorite = model_ && model_->isFavorite();
    for (const MenuEntry& entry : menuFor(model_ && model_->isKeptOnTop(),
                                          model_ && model_->isAspectRatioLocked(), favorite))
        entries.append(QVariantMap{{QStringLiteral("text"), entry.text},
                                   {QStringLiteral("action"), QVariant::fromValue(entry.action)},
                                   {QStringLiteral("checkable"), entry.isCheckable},
                                   {QStringLiteral("checked"), entry.isChecked},
                                   {QStringLiteral("separator"), entry.isSeparator}});
    return entries;
}

void VideoSurface::trigger(Action action) {
    // Without a model every action is dropped.
    if (!model_) return;
    switch (action) {
        case Action::keepOnTop: model_->toggleKeepOnTop(); break;
        case Action::fitAspectRatio: model_->fitWindowToVideo(); break;
        case Action::lockAspectRatio: model_->toggleAspectRatioLock(); break;
        case Action::favorite: model_->toggleFavorite(); break;
        case Action::pictureInPicture: model_->togglePiP(); break;
    }
}

// --- mouse ---

void VideoSurface::press(QMouseEvent* event, int clickCount) {
    // A right press leaves the left-press state untouched, so it neither starts nor ends a click.
    if (event->button() == Qt::RightButton) {
        event->accept();
        Q_EMIT contextMenuRequested(event->position());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Focus follows the click so that keyPressEvent gets the shortcut keys afterwards.
    forceActiveFocus(Qt::MouseFocusReason);
    isPressed_ = true;
    didDragWindow_ = false;
    // A double-click press arrives after the first press and release of the pair, so its count of
    // 2 is what the second release sees.
    clickCount_ = clickCount;
    dragMouseStart_ = event->globalPosition();
    event->accept();
}

void VideoSurface::mousePressEvent(QMouseEvent* event) {
    press(event, 1);
}

void VideoSurface::mouseDoubleClickEvent(QMouseEvent* event) {
    press(event, 2);
}

void VideoSurface::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!isPressed_ || didDragWindow_ || !window()) return;
    if (model_ && model_->isFullscreen()) return;
    // Example: from (100,100), a move to (102,102) is about 2.83 px, under 3, so the press stays a
    // click; a move to (103,100) is exactly 3 and starts the drag.
    if (QLineF(dragMouseStart_, event->globalPosition()).length() < kDragThreshold) return;
    // Set before startSystemMove, so later moves of this press are ignored even when the window
    // manager declines the move (false is then emitted).
    didDragWindow_ = true;
    Q_EMIT windowDragStarted(window()->startSystemMove());
}

void VideoSurface::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isPressed_) {
        event->ignore();
        return;
    }
    event->accept();
    isPressed_ = false;
    // std::exchange resets the drag flag for the next press while reporting whether this one
    // dragged; a dragged press toggles nothing.
    if (std::exchange(didDragWindow_, false) || !model_) return;
    if (clickCount_ == 1) {
        model_->togglePause();
    } else if (clickCount_ == 2) {
        // The first click of the pair already toggled: this one toggles back.
        model_->togglePause();
        model_->toggleFullscreen();
    }
}

// --- keys ---

void VideoSurface::keyPressEvent(QKeyEvent* event) {
    // Any modifier but the keypad one, such as Ctrl with Left, passes the key on; arrows on the
    // keypad still work.
    if (!model_ || event->modifiers() & ~Qt::KeypadModifier) {
        event->ignore();
        return;
    }
    switch (event->key()) {
        case Qt::Key_Space: model_->togglePause(); break;
        case Qt::Key_Left: model_->seekRelative(-kSeekStep); break;
        case Qt::Key_Right: model_->seekRelative(kSeekStep); break;
        // No clamping here: at volume 2, Down asks setVolume for -3.
        case Qt::Key_Down: model_->setVolume(model_->volume() - kVolumeStep); break;
        case Qt::Key_Up: model_->setVolume(model_->volume() + kVolumeStep); break;
        // Unhandled keys return before accept, so they stay ignored and pass on to parent items.
        default: event->ignore(); return;
    }
    event->accept();
}

}  // namespace rillow
