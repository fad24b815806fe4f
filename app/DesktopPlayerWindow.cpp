/*
 * Adapts the playback UI's window controller to the model's player window interface. Most calls
 * are forwarded to the controller, and its close and Picture in Picture signals are relayed as the
 * interface's own. A message banner is built from QML over the window's content when a banner is
 * first given. The factory hands each new player model the configured mpv options before it wraps
 * that model in a window.
 */
#include "app/DesktopPlayerWindow.h"

#include "platform/MessageBanner.h"
#include "playback/PlayerModel.h"
#include "playback/ui/PiPController.h"
#include "playback/ui/PlayerWindowController.h"

#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace rillow {

DesktopPlayerWindow::DesktopPlayerWindow(PlayerModel& model, QQmlEngine& engine)
    : engine_(engine), controller_(std::make_unique<PlayerWindowController>(model, engine)) {
    connect(controller_.get(), &PlayerWindowController::closed, this, &PlayerWindow::closed);
    connect(controller_.get(), &PlayerWindowController::pipActiveChanged, this,
            &PlayerWindow::pipActiveChanged);
}

DesktopPlayerWindow::~DesktopPlayerWindow() = default;

QObject* DesktopPlayerWindow::window() const {
    return controller_->window();
}

QList<QObject*> DesktopPlayerWindow::windows() const {
    QList<QObject*> list;
    // Null entries from the controller are dropped, so callers get only live windows.
    for (QWindow* w : controller_->windows())
        if (w) list.append(w);
    return list;
}

bool DesktopPlayerWindow::isPiPActive() const {
    const PiPController* pip = controller_->pipController();
    return pip && pip->isShowing();
}

void DesktopPlayerWindow::endPiP() {
    // Stopping only while it shows makes a repeated call, or a call with no PiP controller, do
    // nothing.
    if (PiPController* pip = controller_->pipController(); pip && pip->isShowing()) pip->stopPiP();
}

void DesktopPlayerWindow::show() {
    controller_->show();
}

void DesktopPlayerWindow::bringToFront() {
    controller_->bringToFront();
}

void DesktopPlayerWindow::close() {
    controller_->window()->close();
}

void DesktopPlayerWindow::setBanner(MessageBanner* banner) {
    if (!bannerItem_) {
        // Clearing a banner that was never made does nothing; once the item exists, a null banner
        // is passed to it as an empty property instead.
        if (!banner) return;
        // Made on first use and kept: most windows never carry a message.
        QQmlComponent component(&engine_,
                                QUrl(QStringLiteral("qrc:/rillow/app/MessageBanner.qml")));
        QQuickWindow* window = controller_->window();
        // Placed before its bindings run: they anchor it to its parent.
        QObject* made = window ? component.beginCreate(engine_.rootContext()) : nullptr;
        bannerItem_ = qobject_cast<QQuickItem*>(made);
        // A missing window or a root that is no QQuickItem both land here: the failure is logged,
        // the object made is deleted, and the next call tries again.
        if (!bannerItem_) {
            qWarning("rillow: the message banner could not be made: %s",
                     qPrintable(component.errorString()));
            delete made;
            return;
        }
        // The QObject parent gives ownership to the content item; setParentItem alone would only
        // place it in the scene.
        bannerItem_->setParent(window->contentItem());
        bannerItem_->setParentItem(window->contentItem());
        bannerItem_->setZ(1000);  // over the video and the controls
        // Bindings are evaluated here, now that the parent item is set.
        component.completeCreate();
    }
    bannerItem_->setProperty("banner", QVariant::fromValue(static_cast<QObject*>(banner)));
}

std::unique_ptr<PlayerWindow> DesktopPlayerWindows::create(PlayerModel& model) {
    // Set on the model before the controller is built from it.
    model.setExtraMPVOptions(mpvOptions_);
    return std::make_unique<DesktopPlayerWindow>(model, engine_);
}

}  // namespace rillow
