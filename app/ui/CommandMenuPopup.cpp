#include "app/ui/CommandMenuPopup.h"

#include "platform/CommandMenu.h"
#include "platform/Log.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>
#include <algorithm>

namespace rillow {

CommandMenuPopup::CommandMenuPopup(QQmlEngine& engine, CommandMenu& commands, QObject* parent)
    : QObject(parent), engine_(engine), commands_(commands) {}

CommandMenuPopup::~CommandMenuPopup() {
    close();
    delete window_.data();
}

bool CommandMenuPopup::create() {
    if (window_) return true;
    QQmlComponent component(&engine_,
                            QUrl(QStringLiteral("qrc:/rillow/app/CommandMenuWindow.qml")));
    QObject* object = component.createWithInitialProperties(
        {{QStringLiteral("commands"), QVariant::fromValue(&commands_)}});
    window_ = qobject_cast<QQuickWindow*>(object);
    if (!window_) {
        log(QStringLiteral("the command menu failed: %1").arg(component.errorString()));
        delete object;
        return false;
    }
    connect(window_, SIGNAL(chosen(QString)), this, SLOT(choose(QString)));
    window_->installEventFilter(this);
    return true;
}

void CommandMenuPopup::popup(QPoint globalTopLeft, QWindow* owner) {
    if (!create()) return;
    if (owner != owner_) {
        disconnect(ownerHidden_);
        owner_ = owner;
        window_->setTransientParent(owner);
        if (owner)
            ownerHidden_ = connect(owner, &QWindow::visibleChanged, this, [this](bool visible) {
                if (!visible) close();
            });
    }
    // The whole menu on the screen of the point it was asked for.
    QScreen* screen = QGuiApplication::screenAt(globalTopLeft);
    if (!screen) screen = QGuiApplication::primaryScreen();
    QPoint topLeft = globalTopLeft;
    if (screen) {
        const QRect area = screen->availableGeometry();
        topLeft.setX(std::clamp(topLeft.x(), area.left(),
                                std::max(area.left(), area.right() + 1 - window_->width())));
        topLeft.setY(std::clamp(topLeft.y(), area.top(),
                                std::max(area.top(), area.bottom() + 1 - window_->height())));
        window_->setScreen(screen);
    }
    window_->setPosition(topLeft);
    if (window_->isVisible()) return;
    qGuiApp->installEventFilter(this);
    window_->show();
}

void CommandMenuPopup::close() {
    qGuiApp->removeEventFilter(this);
    pressedOutside_ = false;
    if (!window_) return;
    if (grabbed_) window_->setMouseGrabEnabled(false);
    grabbed_ = false;
    window_->hide();
}

void CommandMenuPopup::choose(const QString& command) {
    // After the click that chose it has been delivered (see the release outside); the menu is
    // gone before the command opens a window or ends the application.
    QMetaObject::invokeMethod(
        this,
        [this, command] {
            close();
            commands_.trigger(command);
        },
        Qt::QueuedConnection);
}

bool CommandMenuPopup::handleKey(const QKeyEvent& key) {
    switch (key.key()) {
        case Qt::Key_Escape: close(); return true;
        case Qt::Key_Up:
            QMetaObject::invokeMethod(window_, "moveHighlight", Q_ARG(QVariant, -1));
            return true;
        case Qt::Key_Down:
            QMetaObject::invokeMethod(window_, "moveHighlight", Q_ARG(QVariant, 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter: QMetaObject::invokeMethod(window_, "chooseHighlighted"); return true;
        default: break;
    }
    // The commands' shortcuts still work; the menu makes way for them.
    if (key.modifiers() & Qt::ControlModifier) {
        close();
        return false;
    }
    // Other keys are the menu's while it is open, not the field's below it.
    return true;
}

bool CommandMenuPopup::eventFilter(QObject* watched, QEvent* event) {
    // The pointer is taken once the menu is on screen (a grab needs a mapped window).
    if (watched == window_ && event->type() == QEvent::Expose && window_->isExposed() &&
        !grabbed_) {
        grabbed_ = window_->setMouseGrabEnabled(true);
        if (!grabbed_) logDebug(QStringLiteral("the command menu could not take the pointer"));
    }
    if (!isOpen() || !qobject_cast<QWindow*>(watched)) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick: {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            if (watched == window_ &&
                QRect(QPoint(), window_->size()).contains(mouse->position().toPoint()))
                break;
            // Closed on the release: the pointer is still taken, so the release comes here too
            // and the windows see the whole click.
            pressedOutside_ = true;
            break;
        }
        case QEvent::MouseButtonRelease:
            // Once the release has been delivered: a window hidden while its release is on the
            // way keeps the pointer's press, and Qt Quick drops the next one.
            if (pressedOutside_)
                QMetaObject::invokeMethod(this, &CommandMenuPopup::close, Qt::QueuedConnection);
            break;
        case QEvent::KeyPress: return handleKey(*static_cast<QKeyEvent*>(event));
        default: break;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace rillow
