#include "app/DesktopPlayerWindow.h"

#include "platform/MessageBanner.h"
#include "playback/PlayerModel.h"
#include "playback/ui/PiPController.h"
#include "playback/ui/PlayerWindowController.h"

#include <QQuickWindow>

namespace rillow {

DesktopPlayerWindow::DesktopPlayerWindow(PlayerModel& model, QQmlEngine& engine)
    : controller_(std::make_unique<PlayerWindowController>(model, engine)) {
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
    for (QWindow* w : controller_->windows())
        if (w) list.append(w);
    return list;
}

bool DesktopPlayerWindow::isPiPActive() const {
    const PiPController* pip = controller_->pipController();
    return pip && pip->isShowing();
}

void DesktopPlayerWindow::endPiP() {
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
    controller_->setBanner(banner);
}

std::unique_ptr<PlayerWindow> DesktopPlayerWindows::create(PlayerModel& model) {
    model.setExtraMPVOptions(mpvOptions_);
    return std::make_unique<DesktopPlayerWindow>(model, engine_);
}

}  // namespace rillow
